// SPDX-License-Identifier: MPL-2.0
#include "simulate/progressBar.h"

#include <unistd.h>

// Redraws one terminal line in place. The constructor decides once whether to draw at all,
// update() writes only when the whole percentage changes, and finish() ends the line if something
// was drawn.
ProgressBar::ProgressBar(std::FILE *stream, const char *label)
    : stream_(stream), label_(label), active_(stream && isatty(fileno(stream)) != 0)
{
}

void ProgressBar::update(std::size_t done, std::size_t total)
{
    if (!active_ || total == 0)
        return;
    const int percent = int(100.0 * double(done) / double(total));
    if (percent == shownPercent_)
        return;
    shownPercent_ = percent;
    constexpr int width = 40;
    char bar[width + 1];
    // Integer division rounds down: 50 % fills 20 cells, 1 % none.
    for (int i = 0; i < width; ++i)
        bar[i] = i < percent * width / 100 ? '#' : '.';
    bar[width] = '\0';
    std::fprintf(stream_, "\r%s [%s] %3d %%", label_, bar, percent);
    std::fflush(stream_);
}

void ProgressBar::finish()
{
    if (active_ && shownPercent_ >= 0) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
}
