#pragma once

#include "base/numberSequence.h"

#include <string>

// Reads the dictionary at path and checks that it is one relaxogram can
// match against: whole entries of 16 numbers (eleven samples, T1, T2,
// rozptyl, off-resonance, M0), at least one. Its numbers go into numbers
// when given; without, they are only counted, in little memory. False with
// error naming the file and what is wrong.
bool checkDictionary(const std::string &path, NumberSequence *numbers, std::string &error);
