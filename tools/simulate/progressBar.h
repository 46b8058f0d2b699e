// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <cstdio>

// A one-line progress bar on a terminal, redrawn in place. Does nothing when
// the stream is not a terminal, so logs and pipes stay clean.
class ProgressBar {
public:
    // A null stream shows nothing.
    ProgressBar(std::FILE *stream, const char *label);
    void update(std::size_t done, std::size_t total);
    void finish();

private:
    std::FILE *stream_;
    const char *label_;
    bool active_;
    int shownPercent_ = -1;
};
