#include "maps/pixelTexts.h"

#include "base/vocabulary.h"
#include "maps/mapText.h"

#include <algorithm>

namespace {

// A map value at its longest, with its space: "-1.23457e+308 "; a percentage
// line at its longest: "99.9999 % done \r".
constexpr std::size_t kLongestValue = 14;
constexpr std::size_t kLongestLine = 20;

}  // namespace

PixelTexts::PixelTexts(const double *dictionary, std::array<std::size_t, kMapCount> parameterOfMap,
                       std::int32_t columns, std::int32_t rows, std::size_t blockSize)
    : dictionary_(dictionary),
      parameterOfMap_(parameterOfMap),
      columns_(columns > 0 ? std::size_t(columns) : 0),
      pixels_(columns > 0 && rows > 0 ? std::size_t(columns) * std::size_t(rows) : 0),
      pixelTotal_(double(columns) * double(rows)),
      blockSize_(std::max<std::size_t>(blockSize, 1)),
      blocks_((pixels_ + blockSize_ - 1) / blockSize_)
{
}

void PixelTexts::format(std::size_t block, std::size_t first, std::size_t count,
                        const PixelMatch *matches)
{
    Block &b = blocks_[block];
    for (std::string &map : b.maps)
        map.reserve(count * kLongestValue + count / columns_ + 1);
    b.progress.reserve(count * kLongestLine);
    b.lineEnd.resize(count);
    std::array<DefaultDoubleTexts, kMapCount> values;
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t k = first + j;
        const double *winner = dictionary_ + matches[j].entry * kEntrySize;
        const bool rowEnds = (k + 1) % columns_ == 0;
        for (std::size_t m = 0; m < kMapCount; ++m) {
            values[m].append(b.maps[m], winner[parameterOfMap_[m]]);
            b.maps[m] += ' ';
            if (rowEnds)
                b.maps[m] += '\n';
        }
        // The pixel index is a 32-bit integer, as the image size is.
        appendDefaultDouble(b.progress, double(std::int32_t(k)) / pixelTotal_ * 100.0);
        b.progress += " % done \r";
        b.lineEnd[j] = std::uint32_t(b.progress.size());
    }
}

void PixelTexts::writePixel(std::size_t k, MessageSink &out, std::array<std::string, kMapCount> &maps)
{
    handedOut_ = k + 1;
    pending_ = true;
    Block &b = blocks_[k / blockSize_];
    if (k % blockSize_ + 1 < b.lineEnd.size())
        return;
    out.out(std::string_view(b.progress).substr(written_));
    written_ = 0;
    pending_ = false;
    for (std::size_t m = 0; m < kMapCount; ++m)
        maps[m] += b.maps[m];
    b = Block();
}

void PixelTexts::flushLines(MessageSink &out)
{
    if (!pending_)
        return;
    const std::size_t last = handedOut_ - 1;
    const Block &b = blocks_[last / blockSize_];
    const std::size_t end = b.lineEnd[last % blockSize_];
    out.out(std::string_view(b.progress).substr(written_, end - written_));
    written_ = end;
    pending_ = false;
}
