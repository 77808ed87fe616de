// Questions and notices for the user. The window answers them with message
// boxes; tests script the answers.
#pragma once

#include <string>

enum class BrovPromptIcon { Error, Question };
enum class BrovPromptButtons { Ok, OkCancel };
enum class BrovPromptAnswer { Ok, Cancel };

class IBrovPrompt {
public:
    virtual ~IBrovPrompt() = default;
    // May be called from a worker thread.
    virtual BrovPromptAnswer Show(const std::string& text, BrovPromptIcon icon,
                                  BrovPromptButtons buttons) = 0;
};
