// Test helper: an error sentence without the " at line L column C" that
// readers of text add.
#pragma once

#include <string>

#include <re2/re2.h>

inline std::string without_position(std::string message) {
    static const RE2 kPosition(R"( at line \d+ column \d+$)");
    RE2::Replace(&message, kPosition, "");
    return message;
}
