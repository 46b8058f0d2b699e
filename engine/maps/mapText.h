// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Appends value as a standard stream writes a double by default: general
// notation, six significant digits, classic locale whatever the user's.
void appendDefaultDouble(std::string &text, double value);

// appendDefaultDouble for a run of values that repeat (a map's values come
// from a few dictionary parameters, and neighbouring pixels share them):
// the text of the last values seen, by their bits, is copied instead of
// made again. Gives exactly appendDefaultDouble's text.
class DefaultDoubleTexts {
public:
    void append(std::string &text, double value);

private:
    static constexpr std::size_t kSlots = 32;
    struct Slot {
        std::uint64_t bits = 0;
        bool used = false;
        unsigned char length = 0;
        char text[30];
    };
    Slot slots_[kSlots];
};
