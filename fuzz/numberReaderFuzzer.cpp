// SPDX-License-Identifier: MPL-2.0
// Differential fuzzing of the line reader: every input is read as the lines of
// a file and also as one single line, by parseLine and by the plain reference
// reader; any difference in the numbers (bit for bit), in where a line is cut
// or in why, aborts with both readings printed. Then the input is read as a
// file by the block-parallel reader, in small blocks and chunks, and compared
// with the reference reading of its lines.
//
// So that tokens around the longest that is read as a number (4096
// characters) come up in inputs of a few bytes, the bytes 0x01 k c stand
// for the character c written 4088 + k % 16 times.
#include "fileComparison.h"
#include "lineComparison.h"

#include <cstdint>
#include <string>

namespace {

std::string expanded(const std::uint8_t *data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01 && i + 2 < size) {
            text.append(4088 + data[i + 1] % 16, char(data[i + 2]));
            i += 2;
        } else {
            text += char(data[i]);
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text = expanded(data, size);
    compareLine(text);  // line feeds inside a line are white space

    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', start);
        compareLine(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    compareFile(text);
    return 0;
}
