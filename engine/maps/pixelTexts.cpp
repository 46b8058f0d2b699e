// SPDX-License-Identifier: MPL-2.0
#include "maps/pixelTexts.h"

#include "base/vocabulary.h"
#include "maps/mapText.h"
#include "match/fittedMatch.h"

#include <algorithm>

namespace {

// A map value at its longest, with its space: "-1.23457e+308 "; a percentage
// line at its longest: "99.9999 % done \r".
constexpr std::size_t kLongestValue = 14;
// Small percentages take the most room: pixel 1 of 1024 x 1024 gives 9.53674e-05, 11 characters,
// and the ending adds 9.
constexpr std::size_t kLongestLine = 20;

}  // namespace

// A NaN energy fails the comparison too and gives 0.
double residualOf(double misfit, double energy) { return energy > 0.0 ? misfit / energy : 0.0; }

// The dictionary and the records are kept as pointers, so they must stay valid while blocks are
// formatted. Ten columns by 7 rows in blocks of 32 make (70 + 31) / 32 = 3 blocks, the last of 6
// pixels; a size of zero or less makes none.
PixelTexts::PixelTexts(const double *dictionary, std::array<std::size_t, kMapCount> parameterOfMap,
                       std::int32_t columns, std::int32_t rows, std::size_t blockSize, PixelValues values)
    : dictionary_(dictionary),
      parameterOfMap_(parameterOfMap),
      values_(values),
      columns_(columns > 0 ? std::size_t(columns) : 0),
      pixels_(columns > 0 && rows > 0 ? std::size_t(columns) * std::size_t(rows) : 0),
      pixelTotal_(double(columns) * double(rows)),
      blockSize_(std::max<std::size_t>(blockSize, 1)),
      blocks_((pixels_ + blockSize_ - 1) / blockSize_)
{
}

// Writes to its own block alone, so threads formatting different blocks need no lock. first must
// be block times the block size, since writePixel and scaleOf find a pixel's block by dividing its
// index.
void PixelTexts::format(std::size_t block, std::size_t first, std::size_t count,
                        const PixelMatch *matches)
{
    Block &b = blocks_[block];
    for (std::string &map : b.maps)
        map.reserve(count * kLongestValue + count / columns_ + 1);
    if (values_.residual)
        b.residual.reserve(count * kLongestValue + count / columns_ + 1);
    b.progress.reserve(count * kLongestLine);
    b.lineEnd.resize(count);
    const bool fitted = values_.mode == MatchMode::FittedM0;
    if (values_.records) {
        b.misfits.resize(count);
        b.energies.resize(count);
        if (fitted)
            b.scales.resize(count);
    }
    // One cache per map, local to the call: threads share none, and one map's values do not push
    // out another's.
    std::array<DefaultDoubleTexts, kMapCount> values;
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t k = first + j;
        const double *winner = dictionary_ + matches[j].entry * kEntrySize;
        const bool rowEnds = (k + 1) % columns_ == 0;
        // The M0 factor, found again from the winner by the match's own
        // definition: the searches need not carry it.
        const double *pixel = values_.records ? values_.records + k * kRecordSize : nullptr;
        // Without the records there is no pixel to fit, so the factor stays 1 even with M0 fitted.
        const double scale = fitted && pixel ? fittedScaleOf(pixel, winner) : 1.0;
        for (std::size_t m = 0; m < kMapCount; ++m) {
            const double value = winner[parameterOfMap_[m]];
            values[m].append(b.maps[m], m == M0Map && fitted ? scale * value : value);
            b.maps[m] += ' ';
            if (rowEnds)
                b.maps[m] += '\n';
        }
        if (pixel) {
            const double misfit = misfitAt(pixel, winner, scale);
            const double energy = sampleEnergy(pixel);
            b.misfits[j] = misfit;
            b.energies[j] = energy;
            if (fitted)
                b.scales[j] = scale;
            if (values_.residual) {
                appendDefaultDouble(b.residual, residualOf(misfit, energy));
                b.residual += rowEnds ? " \n" : " ";
            }
        }
        // The pixel index is a 32-bit integer, as the image size is.
        appendDefaultDouble(b.progress, double(std::int32_t(k)) / pixelTotal_ * 100.0);
        b.progress += " % done \r";
        b.lineEnd[j] = std::uint32_t(b.progress.size());
    }
}

// A block that was let go has no scales left and would answer 1 as well, so the factor must be
// read before that.
double PixelTexts::scaleOf(std::size_t k) const
{
    const Block &b = blocks_[k / blockSize_];
    return b.scales.empty() ? 1.0 : b.scales[k % blockSize_];
}

void PixelTexts::writePixel(std::size_t k, MessageSink &out, std::array<std::string, kMapCount> &maps,
                            std::string *residual, const BlockValuesOut &valuesOut)
{
    handedOut_ = k + 1;
    pending_ = true;
    Block &b = blocks_[k / blockSize_];
    // lineEnd has one element per pixel of the block, so a short last block is complete in time:
    // of 70 pixels in blocks of 32, pixel 69 gives 5 + 1 = 6, which is not below 6.
    if (k % blockSize_ + 1 < b.lineEnd.size())
        return;
    // flushLines may have written the front of these lines already; written_ skips that part.
    out.out(std::string_view(b.progress).substr(written_));
    written_ = 0;
    pending_ = false;
    for (std::size_t m = 0; m < kMapCount; ++m)
        maps[m] += b.maps[m];
    if (residual)
        *residual += b.residual;
    // The pointers hold only during the call, as the block is freed right after it.
    if (valuesOut && !b.misfits.empty())
        valuesOut(b.misfits.data(), b.energies.data(), b.misfits.size());
    // Moved out to be freed: assigning an empty block would keep the
    // strings' memory, since a string assigned a short one keeps its buffer.
    { const Block done = std::move(b); }
}

void PixelTexts::flushLines(MessageSink &out)
{
    if (!pending_)
        return;
    // A pending line means that a pixel was handed out and its block is not yet let go, so the
    // subtraction cannot wrap and the line ends are still there.
    const std::size_t last = handedOut_ - 1;
    const Block &b = blocks_[last / blockSize_];
    const std::size_t end = b.lineEnd[last % blockSize_];
    out.out(std::string_view(b.progress).substr(written_, end - written_));
    // Whatever is written next from this block, here or in writePixel, continues from this byte,
    // so no line goes out twice.
    written_ = end;
    pending_ = false;
}
