// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/messageSink.h"

#include <mutex>
#include <string>

// The window's engine messages: every one goes to the console as in a
// console run, and the lines of standard error are kept as well, so that the
// window can show the engine's own reason for a failure. Any thread may
// write.
class WindowSink : public MessageSink {
public:
    void out(std::string_view text) override;
    void outLine(std::string_view line) override;
    void errLine(std::string_view line) override;

    // The lines of standard error kept since the last call, each with its
    // line end; they are no longer kept.
    std::string takeErrors();

private:
    std::mutex mutex_;
    std::string errors_;
};
