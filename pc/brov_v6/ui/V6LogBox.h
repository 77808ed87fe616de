// A V6 log box on the screen: a read-only text box that mirrors a CEditInfo
// (each appended line, and its clearing) and keeps its last line in view.
#pragma once

#include "EditInfo.h"

#include <QPlainTextEdit>

namespace brov6ui {

class V6LogBox : public QPlainTextEdit {
public:
    explicit V6LogBox(QWidget* parent = nullptr);
    // Shows box's text and follows it until Detach (or this goes).
    void Attach(CEditInfo& box);
    void Detach();
    ~V6LogBox() override;

private:
    void Append(const std::string& line);
    void ScrollToEnd();
    CEditInfo* box_ = nullptr;
};

}  // namespace brov6ui
