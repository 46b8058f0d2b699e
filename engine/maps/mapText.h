#pragma once

#include <string>

// Appends value as a standard stream writes a double by default: general
// notation, six significant digits, classic locale whatever the user's.
void appendDefaultDouble(std::string &text, double value);
