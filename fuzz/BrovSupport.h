// What the downloader harnesses share: a notice that shows nothing.
#pragma once

#include <string>

#include "BrovNotice.h"

namespace nvfuzz {

class QuietNotice : public BrovNotice {
public:
    void ShowNotice(BrovNoticeKind, const std::string&, const std::string&) override {}
};

}  // namespace nvfuzz
