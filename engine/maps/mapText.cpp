#include "mapText.h"

#include <charconv>
#include <cstring>

void appendDefaultDouble(std::string &text, double value)
{
    // to_chars in general form with precision 6 is printf's %g, which is what
    // an ostream's default double output is made of.
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    text.append(buf, result.ptr);
}

void DefaultDoubleTexts::append(std::string &text, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Slot &slot = slots_[(bits ^ (bits >> 29) ^ (bits >> 47)) % kSlots];
    if (!slot.used || slot.bits != bits) {
        const auto result =
            std::to_chars(slot.text, slot.text + sizeof slot.text, value, std::chars_format::general, 6);
        slot.bits = bits;
        slot.used = true;
        slot.length = static_cast<unsigned char>(result.ptr - slot.text);
    }
    text.append(slot.text, slot.length);
}
