#include "Display.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A name that is not [protocol/][host]:number[.screen], with a number a TCP
// port can carry, is refused before anything is connected.
TEST(XDisplayName, WhatIsNotADisplayNameIsRefusedBeforeConnecting) {
    for (const std::string name : {"", "0", ":", ":abc", ":1x", ": 1", ":-1", ":59536",
                                   ":99999999999999999999", "host:", "unix/:"}) {
        SCOPED_TRACE(name);
        std::string why;
        EXPECT_FALSE(nvui::XDisplayAnswers(name, 100, &why));
        EXPECT_NE(why.find("not a display name"), std::string::npos) << why;
    }
}

}  // namespace
