// Differential fuzzing of the line reader: every input is read as the lines of
// a file and also as one single line, by parseLine and by the plain reference
// reader; any difference in the numbers (bit for bit), in where a line is cut
// or in why, aborts with both readings printed. Then the input is read as a
// file by the block-parallel reader, in small blocks and chunks, and compared
// with the reference reading of its lines.
#include "fileComparison.h"
#include "lineComparison.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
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
