// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/messageSink.h"
#include "base/vocabulary.h"
#include "match/matchMode.h"
#include "match/pixelMatch.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the maps' values take from the pixels beside the winners: with the
// pixel records, each pixel's misfit against its winner, |x - m d|^2 with m
// its M0 factor (1 in the exact match; fittedMatch.h), and its energy, which
// are handed out block by block and not kept; with M0 fitted, the M0 map's
// value is m times the winner's M0.
struct PixelValues {
    MatchMode mode = MatchMode::Exact;
    const double *records = nullptr;  // the pixel records, kRecordSize apart; null: neither misfit nor residual
    bool residual = false;            // also the text of the residual map: the misfit over the energy
};

// A block's pixels' misfits and energies, `count` of each, as the block is
// handed out (with the pixel records).
using BlockValuesOut = std::function<void(const double *misfits, const double *energies, std::size_t count)>;

// The residual map's value: the misfit over the energy, 0 for a pixel
// without energy (every sample zero, as outside a mask).
double residualOf(double misfit, double energy);

// The text a run of the matcher produces for its pixels, made block by block
// on the threads that matched them and given out by the calling thread in
// pixel order: each map's values (a space after each, a line end after the
// last pixel of every image row) and each pixel's percentage line.
class PixelTexts {
public:

    // parameterOfMap: the index in a dictionary entry of each map's value.
    // pixels = columns * rows, cut into blocks of blockSize.
    PixelTexts(const double *dictionary, std::array<std::size_t, kMapCount> parameterOfMap,
               std::int32_t columns, std::int32_t rows, std::size_t blockSize, PixelValues values = {});

    // Formats a block from its matches; any thread, each block once.
    void format(std::size_t block, std::size_t first, std::size_t count, const PixelMatch *matches);

    // Hands out pixel k: its percentage line is due on out's standard output.
    // The lines go out a block at a time, after the block's last pixel,
    // without a flush, together with the block's map text, which is appended
    // to maps; then the block is let go.
    // The block must have been formatted; call for k = 0, 1, ... in order.
    // The residual map's text goes to `residual` the same way, and the
    // block's misfits and energies to valuesOut.
    void writePixel(std::size_t k, MessageSink &out, std::array<std::string, kMapCount> &maps,
                    std::string *residual = nullptr, const BlockValuesOut &valuesOut = {});
    // The M0 factor of pixel k (1 but with M0 fitted and the pixel records),
    // from its block formatted and not yet let go: before writePixel(k).
    double scaleOf(std::size_t k) const;
    // Writes the lines of the pixels handed out so far that are still due:
    // for a run that stops before the end of a block.
    void flushLines(MessageSink &out);

private:
    struct Block {
        std::array<std::string, kMapCount> maps;
        std::string residual;
        std::string progress;                // the percentage lines, one after the other
        std::vector<std::uint32_t> lineEnd;  // where each pixel's line ends in progress
        // With the pixel records, each pixel's misfit, energy and M0 factor.
        std::vector<double> misfits;
        std::vector<double> energies;
        std::vector<double> scales;
    };

    const double *dictionary_;
    std::array<std::size_t, kMapCount> parameterOfMap_;
    PixelValues values_;
    std::size_t columns_;
    std::size_t pixels_;
    double pixelTotal_;
    std::size_t blockSize_;
    std::vector<Block> blocks_;
    std::size_t handedOut_ = 0;  // pixels given to writePixel
    std::size_t written_ = 0;    // bytes of the current block's lines already written
    bool pending_ = false;       // some pixel handed out has its line still due
};
