// SPDX-License-Identifier: MPL-2.0
#include "maps/mapText.h"

#include <charconv>
#include <cstring>

namespace {

// Writes value into [first, last) and returns the end of its text. to_chars
// in general form with precision 6 is printf's %g, which is what an
// ostream's default double output is made of.
char *formatDefaultDouble(char *first, char *last, double value)
{
    return std::to_chars(first, last, value, std::chars_format::general, 6).ptr;
}

}  // namespace

void appendDefaultDouble(std::string &text, double value)
{
    char buf[32];
    text.append(buf, formatDefaultDouble(buf, buf + sizeof buf, value));
}

void DefaultDoubleTexts::append(std::string &text, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Slot &slot = slots_[(bits ^ (bits >> 29) ^ (bits >> 47)) % kSlots];
    if (!slot.used || slot.bits != bits) {
        const char *end = formatDefaultDouble(slot.text, slot.text + sizeof slot.text, value);
        slot.bits = bits;
        slot.used = true;
        slot.length = static_cast<unsigned char>(end - slot.text);
    }
    text.append(slot.text, slot.length);
}
