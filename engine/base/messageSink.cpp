// SPDX-License-Identifier: MPL-2.0
#include "base/messageSink.h"

#include <iostream>
#include <string>

namespace {

// A line and its end in one write, so that lines of two threads never mix.
void writeLine(std::ostream &stream, std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    stream.write(text.data(), std::streamsize(text.size()));
    stream.flush();
}

class ConsoleMessages : public MessageSink {
public:
    void out(std::string_view text) override { std::cout.write(text.data(), std::streamsize(text.size())); }
    void outLine(std::string_view line) override { writeLine(std::cout, line); }
    void errLine(std::string_view line) override { writeLine(std::cerr, line); }
};

}  // namespace

MessageSink &consoleMessages()
{
    static ConsoleMessages console;
    return console;
}
