// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <string_view>

// Where the engine's messages go. The engine never writes to the console
// itself: it hands its standard output and its standard error, line by line,
// to a sink it is given, and to the console's (consoleMessages) where it is
// given none. The console's sink writes the bytes the program has always
// written; the window's shows them in the window as well.
class MessageSink {
public:
    virtual ~MessageSink() = default;

    // Text for standard output as it comes, without a flush: the percentage
    // lines, which go out a block at a time and end in "\r".
    virtual void out(std::string_view text) = 0;
    // A line of standard output: the text, a line end and a flush.
    virtual void outLine(std::string_view line) = 0;
    // A line of standard error: the text, a line end and a flush.
    virtual void errLine(std::string_view line) = 0;
};

// std::cout and std::cerr, as a console run writes them: any thread may
// write, a line at a time.
MessageSink &consoleMessages();
