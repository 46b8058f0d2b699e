// SPDX-License-Identifier: MPL-2.0
#include "ui/windowSink.h"

// Passes each message on to the console and keeps error lines until takeErrors collects them.
void WindowSink::out(std::string_view text) { consoleMessages().out(text); }

void WindowSink::outLine(std::string_view line) { consoleMessages().outLine(line); }

void WindowSink::errLine(std::string_view line)
{
    consoleMessages().errLine(line);
    const std::lock_guard<std::mutex> guard(mutex_);
    errors_.append(line);
    errors_ += '\n';
}

std::string WindowSink::takeErrors()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    std::string taken;
    // Swapping under the lock empties errors_, so no line is lost or returned twice.
    taken.swap(errors_);
    return taken;
}
