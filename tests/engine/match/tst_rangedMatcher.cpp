// SPDX-License-Identifier: MPL-2.0
// Each pixel matched only against the entries of its own B1 range: every
// fast way (the tree and the SIMD brute force over each range, the automatic
// choice per range, the ordered parallel run, parts of the dictionary
// matched one after another as the streamed run and the ranks' shards do,
// a share of the pixels as a rank holds it) against a plain loop that picks
// each pixel's range from its B1 by the definition and searches that range
// alone, bit for bit, exact and with M0 fitted. The blocks are made to catch
// a search that leaves a pixel's range: identical blocks at several B1
// values (a search over two takes the later one's entry), ties, sums that
// overflow in a whole block, blocks of one entry and a B1 value no pixel has.
#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "match/fittedMatch.h"
#include "match/orderedMatches.h"
#include "match/pixelMatch.h"
#include "match/rangedMatcher.h"
#include "support/matchDataset.h"
#include "read/dictionaryInfo.h"
#include "run/b1Matching.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

using matchdata::curve;
using matchdata::firstDifference;
using matchdata::same;

// The dictionary holds the blocks one after another.
struct Dataset : matchdata::MatchDataset {
    std::vector<double> values;      // the blocks' B1 values, increasing
    std::vector<std::size_t> sizes;  // entries per block
    std::vector<double> pixelB1;     // one per pixel
};

// A block of side x side curves (at each level of m0s), the same in every
// block when `shift` is 0, else each block's curves a little apart.
void addCurveBlock(Dataset &d, std::size_t side, const std::vector<double> &m0s, double shift)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < side; ++i)
        for (std::size_t j = 0; j < side; ++j)
            for (double m0 : m0s) {
                addEntry(d, curve((double(i) + shift) / double(side), double(j) / double(side), m0),
                         double(entriesOf(d)));
                ++n;
            }
    d.sizes.push_back(n);
}

// B1 values of the pixels: the first half in runs of `run`, the rest
// scattered, from values on the dictionary's, half way between two, near
// them and beyond both ends.
void assignB1(Dataset &d, std::size_t run)
{
    std::vector<double> choices = d.values;
    for (std::size_t n = 0; n + 1 < d.values.size(); ++n)
        choices.push_back((d.values[n] + d.values[n + 1]) / 2);  // exact: binary fractions
    choices.push_back(d.values.front() / 2);
    choices.push_back(d.values.back() * 2);
    choices.push_back(std::nextafter(d.values.back(), 0.0));
    const std::size_t count = pixelsOf(d);
    std::mt19937 random{unsigned(count)};
    d.pixelB1.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        d.pixelB1[k] = k < count / 2 ? choices[(k / run) % choices.size()]
                                     : choices[random() % choices.size()];
}

void addNoisyPixels(Dataset &d, std::size_t count, double low, double high, double noise, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g(0.0, noise);
    for (std::size_t k = 0; k < count; ++k) {
        const double m0 = low * std::pow(high / low, u(random));
        std::vector<double> x = curve(u(random), u(random), m0);
        for (double &v : x)
            v += m0 * g(random);
        addPixel(d, x);
    }
}

// Four identical blocks of a curve family: a search that strays out of a
// pixel's range finds the same sum in another block.
Dataset identicalBlocks(const std::vector<double> &m0s, double low, double high)
{
    Dataset d;
    d.values = {0.75, 1, 1.25, 1.5};
    for (std::size_t b = 0; b < d.values.size(); ++b)
        addCurveBlock(d, 40, m0s, 0.0);
    addNoisyPixels(d, 500, low, high, 0.01, 1);
    assignB1(d, 37);
    return d;
}

// Blocks of different sizes and curves, one of a single entry, and a B1
// value that no pixel lies nearest to (the pixels' values skip it).
Dataset unevenBlocks(const std::vector<double> &m0s)
{
    Dataset d;
    d.values = {0.5, 0.75, 1, 1.25, 1.5};
    addCurveBlock(d, 30, m0s, 0.25);
    addCurveBlock(d, 1, {1.0}, 0.5);
    addCurveBlock(d, 55, m0s, 0.0);
    addCurveBlock(d, 12, m0s, 0.75);
    addCurveBlock(d, 35, m0s, 0.1);
    addNoisyPixels(d, 400, 0.5, 2.0, 0.02, 2);
    assignB1(d, 11);
    for (double &b1 : d.pixelB1)
        if (b1 > 1.1 && b1 <= 1.375)
            b1 = 0.875;  // half way between 0.75 and 1: 1's
    return d;
}

// A block whose every sum overflows (its pixels keep the block's first
// entry), beside blocks of exact ties and later duplicates.
Dataset overflowsAndTies()
{
    Dataset d;
    d.values = {0.8, 1, 1.2};
    const std::vector<double> base = curve(0.4, 0.3, 1.0);
    for (int b = 0; b < 3; ++b) {
        for (int pair = 0; pair < 300; ++pair) {
            std::vector<double> a = base, c = base;
            for (std::size_t i = 0; i < kSamples; ++i)
                a[i] = c[i] = 0.125 * double(pair % 40) + 0.0625 * double(i % 3);
            c[std::size_t(pair) % kSamples] += 0.5;
            if (b == 1)
                a.assign(kSamples, pair % 2 ? 1e300 : -1.5e200), c = a;
            addEntry(d, a, double(entriesOf(d)));
            addEntry(d, c, double(entriesOf(d)));
            addEntry(d, a, double(entriesOf(d)));  // a later duplicate
        }
        d.sizes.push_back(900);
    }
    for (int k = 0; k < 200; ++k) {
        std::vector<double> p(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i)
            p[i] = 0.125 * double(k % 40) + 0.0625 * double(i % 3);
        p[std::size_t(k) % kSamples] += 0.25;  // half way between a pair
        addPixel(d, p);
    }
    assignB1(d, 5);
    return d;
}

// The range of a pixel of B1 b1, by the definition: the value of least
// distance, half way the higher one, beyond the ends the end's.
std::size_t nearestBlock(const std::vector<double> &values, double b1)
{
    std::size_t best = 0;
    for (std::size_t n = 1; n < values.size(); ++n)
        if (std::fabs(values[n] - b1) <= std::fabs(values[best] - b1))
            best = n;
    return best;
}

// The plain loop: each pixel against its block alone, entry numbers of the
// whole dictionary; a pixel of which no entry is taken keeps the block's
// first.
std::vector<PixelMatch> plainMatches(const Dataset &d, MatchMode mode)
{
    std::vector<std::size_t> firsts{0};
    for (std::size_t n : d.sizes)
        firsts.push_back(firsts.back() + n);
    std::vector<PixelMatch> plain(pixelsOf(d));
    for (std::size_t k = 0; k < plain.size(); ++k) {
        const std::size_t b = nearestBlock(d.values, d.pixelB1[k]);
        const double *block = d.dictionary.data() + firsts[b] * kEntrySize;
        const double *pixel = d.pixels.data() + k * kRecordSize;
        plain[k] = mode == MatchMode::FittedM0 ? matchPixelFitted(block, d.sizes[b], pixel)
                                               : matchPixelPlain(block, d.sizes[b], pixel);
        plain[k].entry += firsts[b];
    }
    return plain;
}

// The ranges a run takes from the dataset's description and B1 map.
PixelRanges rangesOf(const Dataset &d)
{
    DictionaryInfo info;
    std::size_t first = 0;
    for (std::size_t b = 0; b < d.values.size(); ++b) {
        info.b1.push_back({d.values[b], first, d.sizes[b]});
        first += d.sizes[b];
    }
    info.entries = first;
    return b1PixelRanges(info, d.pixelB1);
}

MatcherOptions optionsFor(MatchMode mode, MatchStrategy strategy, ScanKernel kernel = bestScanKernel())
{
    MatcherOptions options;
    options.mode = mode;
    options.strategy = strategy;
    options.kernel = kernel;
    options.threads = 2;
    return options;
}

const char *strategyName(MatchStrategy s)
{
    return s == MatchStrategy::Tree ? "tree" : s == MatchStrategy::BruteForce ? "brute force" : "automatic";
}

}  // namespace

Q_DECLARE_METATYPE(std::function<Dataset()>)
Q_DECLARE_METATYPE(MatchMode)

namespace {

// The row's dataset and mode, the plain loop's matches and the run's ranges.
struct Case {
    Dataset d;
    MatchMode mode;
    std::vector<PixelMatch> plain;
    PixelRanges ranges;
};

Case fetchCase()
{
    QFETCH(std::function<Dataset()>, make);
    QFETCH(MatchMode, mode);
    Case c{make(), mode, {}, {}};
    c.plain = plainMatches(c.d, mode);
    c.ranges = rangesOf(c.d);
    return c;
}

}  // namespace

class TestRangedMatcher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nearestRangeIsTheDefinitions();
    void sameAsPlain_data();
    void sameAsPlain();
    void orderedRunKeepsPixelOrder_data() { sameAsPlain_data(); }
    void orderedRunKeepsPixelOrder();
    void partByPart_data() { sameAsPlain_data(); }
    void partByPart();
    void aShareOfThePixels_data() { sameAsPlain_data(); }
    void aShareOfThePixels();
    void oneMatcherPerRangeThatAPixelHas();
    void withoutRangesTheWholeDictionary();
};

// b1PixelRanges against the definition on values at, between, just off and
// beyond the B1 values, including exact half-way points.
void TestRangedMatcher::nearestRangeIsTheDefinitions()
{
    DictionaryInfo info;
    const std::vector<double> values = {0.7, 0.725, 0.75, 1, 1.025, 1.3};
    for (std::size_t b = 0; b < values.size(); ++b)
        info.b1.push_back({values[b], b * 10, 10});
    std::vector<double> b1 = {0.1, 0.7, 0.7125, 0.7375, 0.875, 1.0125, 1.1625, 1.3, 7, 1e300};
    for (double v : values)
        for (double x : {std::nextafter(v, 0.0), std::nextafter(v, 2.0)})
            b1.push_back(x);
    for (std::size_t b = 0; b + 1 < values.size(); ++b) {
        const double mid = values[b] + (values[b + 1] - values[b]) / 2;
        for (double x : {mid, std::nextafter(mid, 0.0), std::nextafter(mid, 2.0)})
            b1.push_back(x);
    }
    const PixelRanges ranges = b1PixelRanges(info, b1);
    QCOMPARE(ranges.rangeOf.size(), b1.size());
    for (std::size_t k = 0; k < b1.size(); ++k)
        QVERIFY2(ranges.rangeOf[k] == nearestBlock(values, b1[k]),
                 qPrintable(QString("B1 %1: range %2, the definition: %3")
                                .arg(b1[k], 0, 'g', 17)
                                .arg(ranges.rangeOf[k])
                                .arg(nearestBlock(values, b1[k]))));
    QCOMPARE(beyondB1Range(info, b1), std::size_t(5));  // 0.1, 7, 1e300, below 0.7, above 1.3
}

void TestRangedMatcher::sameAsPlain_data()
{
    QTest::addColumn<std::function<Dataset()>>("make");
    QTest::addColumn<MatchMode>("mode");
    const std::vector<double> fourM0 = {0.7, 0.9, 1.1, 1.3};
    QTest::newRow("identical blocks, exact")
        << std::function<Dataset()>([fourM0] { return identicalBlocks(fourM0, 0.7, 1.3); })
        << MatchMode::Exact;
    QTest::newRow("identical blocks, M0 fitted")
        << std::function<Dataset()>([] { return identicalBlocks({1.0}, 0.1, 10.0); }) << MatchMode::FittedM0;
    QTest::newRow("uneven blocks, a block of one entry, a B1 no pixel has, exact")
        << std::function<Dataset()>([] {
               return unevenBlocks({0.8, 1.2});
           })
        << MatchMode::Exact;
    QTest::newRow("uneven blocks, a block of one entry, a B1 no pixel has, M0 fitted")
        << std::function<Dataset()>([] { return unevenBlocks({1.0}); }) << MatchMode::FittedM0;
    QTest::newRow("a block of overflowing sums, exact ties, exact")
        << std::function<Dataset()>(overflowsAndTies) << MatchMode::Exact;
    QTest::newRow("a block of overflowing sums, exact ties, M0 fitted")
        << std::function<Dataset()>(overflowsAndTies) << MatchMode::FittedM0;
}

void TestRangedMatcher::sameAsPlain()
{
    const Case c = fetchCase();
    const Dataset &d = c.d;
    const MatchMode mode = c.mode;
    const std::vector<PixelMatch> &plain = c.plain;
    const PixelRanges &ranges = c.ranges;
    const std::size_t count = pixelsOf(d);
    for (ScanKernel kernel : {ScanKernel::Scalar, ScanKernel::Sse2, ScanKernel::Avx2, ScanKernel::Avx512}) {
        if (!scanKernelAvailable(kernel))
            continue;
        for (MatchStrategy strategy :
             {MatchStrategy::BruteForce, MatchStrategy::Tree, MatchStrategy::Automatic}) {
            const RangedMatcher matcher(d.dictionary.data(), 0, entriesOf(d), ranges, d.pixels.data(),
                                        kRecordSize, count, optionsFor(mode, strategy, kernel));
            std::vector<PixelMatch> fast(count);
            matcher.matchFromStart(0, count, fast.data());
            // In blocks of 7 that cross the runs of one range.
            std::vector<PixelMatch> blocks(count);
            for (std::size_t first = 0; first < count; first += 7)
                matcher.matchFromStart(first, std::min<std::size_t>(7, count - first), blocks.data() + first);
            for (const std::vector<PixelMatch> *run : {&fast, &blocks}) {
                const QString difference = firstDifference(*run, plain);
                QVERIFY2(difference.isEmpty(), qPrintable(QString("%1 kernel, %2, %3")
                                                              .arg(scanKernelName(kernel))
                                                              .arg(strategyName(strategy))
                                                              .arg(difference)));
            }
        }
    }
}

void TestRangedMatcher::orderedRunKeepsPixelOrder()
{
    const Case c = fetchCase();
    const Dataset &d = c.d;
    const MatchMode mode = c.mode;
    const std::vector<PixelMatch> &plain = c.plain;
    const PixelRanges &ranges = c.ranges;
    // Two threads: fewer than the ranges, each range's matcher prepared on
    // one; six: more, the ranges prepared one after the other on all.
    for (unsigned threads : {2u, 6u}) {
        WorkerPool pool(threads);
        MatcherOptions options = optionsFor(mode, MatchStrategy::Automatic);
        options.pool = &pool;
        const RangedMatcher matcher(d.dictionary.data(), 0, entriesOf(d), ranges, d.pixels.data(),
                                    kRecordSize, pixelsOf(d), options);
        std::vector<int> formatted(pixelsOf(d), 0);
        OrderedMatches matches(matcher, pool, pixelsOf(d),
                               [&](std::size_t, std::size_t first, std::size_t n, const PixelMatch *) {
                                   for (std::size_t k = first; k < first + n; ++k)
                                       ++formatted[k];
                               });
        std::vector<PixelMatch> got;
        for (std::size_t k = 0; k < pixelsOf(d); ++k)
            got.push_back(matches.next());
        const QString difference = firstDifference(got, plain);
        QVERIFY2(difference.isEmpty(), qPrintable(QString("%1 threads, %2").arg(threads).arg(difference)));
        QVERIFY(std::all_of(formatted.begin(), formatted.end(), [](int n) { return n == 1; }));
    }
}

// The dictionary in parts cut at random entries, inside ranges and at their
// ends, each part's matcher continuing every pixel's state from its
// searchStart: as the streamed run matches block after block and a rank its
// shard, with global entry numbers.
void TestRangedMatcher::partByPart()
{
    const Case c = fetchCase();
    const Dataset &d = c.d;
    const MatchMode mode = c.mode;
    const std::vector<PixelMatch> &plain = c.plain;
    const PixelRanges &ranges = c.ranges;
    const std::size_t entries = entriesOf(d), count = pixelsOf(d);
    WorkerPool pool(2);
    std::mt19937 random{unsigned(entries)};
    for (int cutting = 0; cutting < 4; ++cutting) {
        std::vector<std::size_t> starts{0};
        const std::size_t largest = cutting == 0 ? 3 : std::max<std::size_t>(1, entries / (2 + cutting * 3));
        while (starts.back() < entries)
            starts.push_back(std::min(entries, starts.back() + 1 + random() % largest));
        for (MatchStrategy strategy :
             {MatchStrategy::BruteForce, MatchStrategy::Tree, MatchStrategy::Automatic}) {
            std::vector<PixelMatch> states(count);
            for (std::size_t k = 0; k < count; ++k)
                states[k] = searchStart(ranges, k);
            for (std::size_t p = 0; p + 1 < starts.size(); ++p) {
                MatcherOptions options = optionsFor(mode, strategy);
                options.pool = &pool;
                const RangedMatcher matcher(d.dictionary.data() + starts[p] * kEntrySize, starts[p],
                                            starts[p + 1] - starts[p], ranges, d.pixels.data(), kRecordSize,
                                            count, options);
                matcher.matchPixels(0, count, states.data());
            }
            const QString difference = firstDifference(states, plain);
            QVERIFY2(difference.isEmpty(), qPrintable(QString("%1 parts, %2, %3")
                                                          .arg(starts.size() - 1)
                                                          .arg(strategyName(strategy))
                                                          .arg(difference)));
        }
    }
}

// A rank's share: pixels [first, first + n) with their slice of the ranges,
// their own records, from the start.
void TestRangedMatcher::aShareOfThePixels()
{
    const Case c = fetchCase();
    const Dataset &d = c.d;
    const MatchMode mode = c.mode;
    const std::vector<PixelMatch> &plain = c.plain;
    const PixelRanges &ranges = c.ranges;
    const std::size_t count = pixelsOf(d);
    for (std::size_t shares : {1, 2, 5}) {
        std::vector<PixelMatch> joined;
        for (std::size_t s = 0; s < shares; ++s) {
            const std::size_t first = count * s / shares, n = count * (s + 1) / shares - first;
            const PixelRanges share = ranges.slice(first, n);
            QCOMPARE(share.rangeOf.size(), n);
            const RangedMatcher matcher(d.dictionary.data(), 0, entriesOf(d), share,
                                        d.pixels.data() + first * kRecordSize, kRecordSize, n,
                                        optionsFor(mode, MatchStrategy::Automatic));
            std::vector<PixelMatch> out(n);
            matcher.matchFromStart(0, n, out.data());
            joined.insert(joined.end(), out.begin(), out.end());
        }
        const QString difference = firstDifference(joined, plain);
        QVERIFY2(difference.isEmpty(), qPrintable(QString("%1 shares, %2").arg(shares).arg(difference)));
    }
}

// The matchers are over each range's own entries, and only for ranges some
// pixel has; the tree prunes in each.
void TestRangedMatcher::oneMatcherPerRangeThatAPixelHas()
{
    const Dataset d = unevenBlocks({0.8, 1.2});
    const PixelRanges ranges = rangesOf(d);
    const RangedMatcher matcher(d.dictionary.data(), 0, entriesOf(d), ranges, d.pixels.data(), kRecordSize,
                                pixelsOf(d), optionsFor(MatchMode::Exact, MatchStrategy::Tree));
    std::vector<std::size_t> seen;
    for (const RangedMatcher::Matcher &m : matcher.matchers()) {
        seen.push_back(m.range);
        QCOMPARE(m.first, ranges.ranges[m.range].first);
    }
    QCOMPARE(seen, (std::vector<std::size_t>{0, 1, 2, 4}));  // no pixel lies nearest to 1.25
    // A part that ends inside range 2 and begins inside range 0 holds only those two.
    const std::size_t from = d.sizes[0] / 2, to = d.sizes[0] + d.sizes[1] + d.sizes[2] / 2;
    const RangedMatcher part(d.dictionary.data() + from * kEntrySize, from, to - from, ranges,
                             d.pixels.data(), kRecordSize, pixelsOf(d),
                             optionsFor(MatchMode::Exact, MatchStrategy::Tree));
    QCOMPARE(part.matchers().size(), std::size_t(3));
    QCOMPARE(part.matchers()[0].first, from);
    QCOMPARE(part.matchers()[2].first, d.sizes[0] + d.sizes[1]);
}

// No ranges: one matcher over every entry, the plain search over the whole.
void TestRangedMatcher::withoutRangesTheWholeDictionary()
{
    const Dataset d = identicalBlocks({1.0}, 0.5, 2.0);
    const PixelRanges none;
    const RangedMatcher matcher(d.dictionary.data(), 0, entriesOf(d), none, d.pixels.data(), kRecordSize,
                                pixelsOf(d), optionsFor(MatchMode::Exact, MatchStrategy::Automatic));
    QCOMPARE(matcher.matchers().size(), std::size_t(1));
    std::vector<PixelMatch> fast(pixelsOf(d));
    matcher.matchFromStart(0, fast.size(), fast.data());
    for (std::size_t k = 0; k < fast.size(); ++k) {
        const PixelMatch whole = matchPixelPlain(d.dictionary.data(), entriesOf(d),
                                                 d.pixels.data() + k * kRecordSize);
        QVERIFY2(same(fast[k], whole), qPrintable(QString("pixel %1").arg(k)));
        QVERIFY(fast[k].entry >= 3 * d.sizes[0]);  // identical blocks: the last one's entry wins
    }
}

QTEST_GUILESS_MAIN(TestRangedMatcher)
#include "tst_rangedMatcher.moc"
