#include "mapText.h"

#include <charconv>

void appendDefaultDouble(std::string &text, double value)
{
    // to_chars in general form with precision 6 is printf's %g, which is what
    // an ostream's default double output is made of.
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    text.append(buf, result.ptr);
}
