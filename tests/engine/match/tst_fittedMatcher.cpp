// SPDX-License-Identifier: MPL-2.0
// The match with M0 fitted: every fast way (the scan kernels, the tree of the
// curves' directions, blocks resumed one after another) against the plain
// loop of its definition, pixel by pixel and bit for bit, on data made to
// trip them: scaled copies that tie, permutations that tie, pixels and
// entries of zero samples, curves pointing away from the pixel, scales many
// orders of magnitude apart, subnormal and huge samples, NaN and infinity.
#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "match/dictionaryMatcher.h"
#include "match/fittedMatch.h"
#include "match/orderedMatches.h"
#include "match/sampleTree.h"
#include "support/matchDataset.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

using matchdata::curveInto;
using matchdata::same;
using matchdata::sameBits;

struct Dataset : matchdata::MatchDataset {
    bool treeHolds = true;  // a tree can be built over the entries' directions
};

// A smooth family of magnitude curves of two parameters, like a relaxation
// model's, every curve at each of the given M0 levels (the simulator's
// innermost loop), and pixels on the family at M0 levels from `low` to
// `high` with noise.
Dataset curveFamily(std::size_t side, const std::vector<double> &levels, std::size_t pixels, double low,
                    double high, double noise, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g(0.0, noise);
    Dataset d;
    double x[kSamples];
    for (std::size_t i = 0; i < side; ++i)
        for (std::size_t j = 0; j < side; ++j)
            for (double m0 : levels) {
                curveInto(double(i) / double(side), double(j) / double(side), m0, x);
                addEntry(d, x, double(d.dictionary.size()));
            }
    for (std::size_t k = 0; k < pixels; ++k) {
        const double m0 = low * std::pow(high / low, u(random));
        curveInto(u(random), u(random), m0, x);
        for (double &v : x)
            v += m0 * g(random);
        addPixel(d, x);
    }
    return d;
}

// Uniform samples in [low, high), entries and pixels alike.
Dataset cloud(std::size_t entries, std::size_t pixels, double low, double high, unsigned seed)
{
    return matchdata::cloud<Dataset>(entries, pixels, low, high, seed);
}

// Each curve also at twice, half and four times its size, the copies far
// apart in the dictionary: a copy by a power of two has the very key of its
// original (m halves or doubles exactly), so the last copy wins, wherever
// the tree keeps it.
Dataset powerOfTwoCopies(unsigned seed)
{
    Dataset base = curveFamily(40, {1.0}, 300, 0.05, 20.0, 0.01, seed);
    Dataset d;
    d.pixels = base.pixels;
    for (double factor : {1.0, 2.0, 0.5, 4.0})
        for (std::size_t e = 0; e < entriesOf(base); ++e) {
            double x[kSamples];
            for (std::size_t i = 0; i < kSamples; ++i)
                x[i] = factor * base.dictionary[e * kEntrySize + i];
            addEntry(d, x, double(d.dictionary.size()));
        }
    return d;
}

// Entries whose samples are permutations of each other, in sixteenths, and
// pixels of equal samples or of sixteenths too: every product and sum is
// exact, so the permutations tie exactly against a pixel of equal samples.
Dataset permutationTies(unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> sixteenth(0, 31);
    Dataset d;
    for (int family = 0; family < 30; ++family) {
        std::vector<double> x(kSamples);
        for (double &v : x)
            v = sixteenth(random) / 16.0;
        for (int p = 0; p < 20; ++p) {
            std::shuffle(x.begin(), x.end(), random);
            addEntry(d, x.data(), double(d.dictionary.size()));
        }
    }
    for (int k = 0; k < 60; ++k) {
        double p[kSamples];
        for (std::size_t i = 0; i < kSamples; ++i)
            p[i] = k % 3 == 0 ? 0.75 * (1 + k % 5) : sixteenth(random) / 16.0;
        addPixel(d, p);
    }
    return d;
}

// Zero pixels (+0 and -0 samples) and zero entries among others: a zero
// entry fits nothing, a zero pixel takes the last entry.
Dataset zeroPixelsAndEntries()
{
    Dataset d = curveFamily(30, {0.8, 1.0}, 100, 0.5, 2.0, 0.01, 21);
    const double zero[kSamples] = {};
    Dataset z;
    for (std::size_t e = 0; e < entriesOf(d); ++e) {
        if (e % 97 == 5)
            addEntry(z, zero, -1.0);
        z.dictionary.insert(z.dictionary.end(), d.dictionary.begin() + std::ptrdiff_t(e * kEntrySize),
                            d.dictionary.begin() + std::ptrdiff_t((e + 1) * kEntrySize));
    }
    z.pixels = d.pixels;
    for (std::size_t k = 0; k < pixelsOf(z); k += 7)
        for (std::size_t i = 0; i < kSamples; ++i)
            z.pixels[k * kRecordSize + i] = k % 2 ? -0.0 : 0.0;
    return z;
}

// A dictionary of zero entries alone: every key is the pixel's energy, and
// the last entry wins.
Dataset onlyZeroEntries()
{
    Dataset d = cloud(40, 30, 0.0, 1.0, 22);
    std::fill(d.dictionary.begin(), d.dictionary.end(), 0.0);
    return d;
}

// Samples of both signs: many curves point away from a pixel (xd <= 0, key
// xx), and some pixels point away from all of them.
Dataset negativeDotProducts()
{
    Dataset d = cloud(6000, 100, -1.0, 1.0, 23);
    for (std::size_t e = 0; e < entriesOf(d); ++e)
        d.dictionary[e * kEntrySize] = std::fabs(d.dictionary[e * kEntrySize]) + 0.5;
    for (std::size_t k = 0; k < pixelsOf(d); k += 4)
        d.pixels[k * kRecordSize] = -3.0 - double(k);  // against every entry's first sample
    return d;
}

// Curves of a family at sizes up to 10^entryDecades either way, pixels up
// to 10^pixelDecades: the scale must not matter to the match, only to the
// factor. The tree takes samples up to 1e30.
Dataset scalesFarApart(double entryDecades, double pixelDecades, unsigned seed)
{
    Dataset d = curveFamily(30, {1.0}, 200, 1.0, 1.0, 0.005, seed);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> exponent(-1.0, 1.0);
    for (std::size_t e = 0; e < entriesOf(d); ++e) {
        const double s = std::pow(10.0, entryDecades * exponent(random));
        for (std::size_t i = 0; i < kSamples; ++i)
            d.dictionary[e * kEntrySize + i] *= s;
    }
    for (std::size_t k = 0; k < pixelsOf(d); ++k) {
        const double s = std::pow(10.0, pixelDecades * exponent(random));
        for (std::size_t i = 0; i < kSamples; ++i)
            d.pixels[k * kRecordSize + i] *= s;
    }
    d.treeHolds = entryDecades < 29.0;
    return d;
}

// Entries so small that their energy is subnormal or zero: the tree cannot
// hold them, the scan and the plain loop agree anyway.
Dataset subnormalEnergies()
{
    Dataset d = curveFamily(25, {1.0}, 80, 0.5, 2.0, 0.01, 26);
    for (std::size_t e = 0; e < entriesOf(d); e += 3)
        for (std::size_t i = 0; i < kSamples; ++i)
            d.dictionary[e * kEntrySize + i] *= e % 2 ? 1e-160 : 1e-170;
    d.treeHolds = false;
    return d;
}

// Samples whose products overflow, infinite and NaN samples: keys that are
// not numbers or are infinite, which never win, among finite ones.
Dataset keysBeyondTheDoubles()
{
    Dataset d = curveFamily(25, {1.0}, 90, 0.5, 2.0, 0.01, 27);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t e = 1; e < entriesOf(d); e += 11)
        d.dictionary[e * kEntrySize + e % kSamples] = e % 3 == 0 ? 1e200 : e % 3 == 1 ? inf : nan;
    for (std::size_t k = 0; k < pixelsOf(d); k += 5)
        d.pixels[k * kRecordSize + k % kSamples] = k % 3 == 0 ? 1e200 : k % 3 == 1 ? -inf : nan;
    d.treeHolds = false;
    return d;
}

// Every entry's key NaN or +inf for some pixels: nothing is taken, entry 0 stands.
Dataset nothingFits()
{
    Dataset d = cloud(50, 20, 0.1, 1.0, 28);
    for (std::size_t e = 0; e < entriesOf(d); ++e)
        d.dictionary[e * kEntrySize] = std::numeric_limits<double>::quiet_NaN();
    d.treeHolds = false;
    return d;
}

Dataset singleEntry() { return cloud(1, 25, 0.0, 1.0, 29); }

QString describe(const PixelMatch &m)
{
    return QString("entry %1, key %2%3")
        .arg(m.entry)
        .arg(m.bestSum, 0, 'g', 17)
        .arg(m.found ? "" : ", none taken");
}

std::vector<PixelMatch> plainMatches(const Dataset &d)
{
    std::vector<PixelMatch> plain(pixelsOf(d));
    for (std::size_t k = 0; k < plain.size(); ++k)
        plain[k] = matchPixelFitted(d.dictionary.data(), entriesOf(d), d.pixels.data() + k * kRecordSize);
    return plain;
}

MatcherOptions fittedOptions(ScanKernel kernel, MatchStrategy strategy)
{
    MatcherOptions options;
    options.mode = MatchMode::FittedM0;
    options.kernel = kernel;
    options.strategy = strategy;
    options.threads = 3;
    return options;
}

}  // namespace

Q_DECLARE_METATYPE(std::function<Dataset()>)

class TestFittedMatcher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void definition_data();
    void definition();
    void sameAsPlain_data();
    void sameAsPlain();
    void resumedBlockByBlock_data();
    void resumedBlockByBlock();
    void orderedRunKeepsPixelOrder();
    void treeOfDirectionsPrunes();
    void exactMisfitIsTheBestSum();
};

// The definition on cases worked by hand: the factor, the key, its ties.
void TestFittedMatcher::definition_data()
{
    QTest::addColumn<QVector<double>>("pixel");
    QTest::addColumn<QVector<double>>("entry");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("key");
    const QVector<double> ones(11, 1.0);
    QTest::newRow("the entry itself") << ones << ones << 1.0 << 0.0;
    QTest::newRow("three times the entry") << QVector<double>(11, 3.0) << ones << 3.0 << 0.0;
    QTest::newRow("a zero entry fits nothing")
        << QVector<double>(11, 2.0) << QVector<double>(11, 0.0) << 0.0 << 44.0;
    QTest::newRow("an entry pointing away fits nothing")
        << QVector<double>(11, 2.0) << QVector<double>(11, -1.0) << 0.0 << 44.0;
    QTest::newRow("a zero pixel fits with key zero") << QVector<double>(11, 0.0) << ones << 0.0 << 0.0;
    QVector<double> half = ones;
    half[0] = 0.0;  // xd = 10, dd = 10, xx = 11: m = 1, key 1
    QTest::newRow("one sample off") << ones << half << 1.0 << 1.0;
}

void TestFittedMatcher::definition()
{
    QFETCH(QVector<double>, pixel);
    QFETCH(QVector<double>, entry);
    QFETCH(double, scale);
    QFETCH(double, key);
    const double xx = sampleEnergy(pixel.data());
    QCOMPARE(fittedScaleOf(pixel.data(), entry.data()), scale);
    QCOMPARE(fittedKey(pixel.data(), xx, entry.data(), sampleEnergy(entry.data())), key);
    QCOMPARE(misfitAt(pixel.data(), entry.data(), scale), key);
}

void TestFittedMatcher::sameAsPlain_data()
{
    QTest::addColumn<std::function<Dataset()>>("make");
    QTest::newRow("a curve family at four M0, pixels at M0 0.1 to 10") << std::function<Dataset()>([] {
        return curveFamily(60, {0.7, 0.9, 1.1, 1.3}, 400, 0.1, 10.0, 0.01, 1);
    });
    QTest::newRow("noise-free pixels on a family of one M0")
        << std::function<Dataset()>([] { return curveFamily(70, {1.0}, 200, 0.2, 5.0, 0.0, 2); });
    QTest::newRow("large enough for the threads to cut the tree's top together")
        << std::function<Dataset()>([] { return curveFamily(200, {1.0}, 150, 0.3, 3.0, 0.005, 3); });
    QTest::newRow("random points without structure")
        << std::function<Dataset()>([] { return cloud(5000, 120, 0.0, 1.0, 4); });
    QTest::newRow("entries not a multiple of the kernels' group")
        << std::function<Dataset()>([] { return cloud(1037, 50, 0.0, 1.0, 5); });
    QTest::newRow("copies at powers of two tie exactly, the last wins")
        << std::function<Dataset()>([] { return powerOfTwoCopies(6); });
    QTest::newRow("permutations in sixteenths tie exactly")
        << std::function<Dataset()>([] { return permutationTies(7); });
    QTest::newRow("zero pixels and zero entries") << std::function<Dataset()>(zeroPixelsAndEntries);
    QTest::newRow("zero entries alone") << std::function<Dataset()>(onlyZeroEntries);
    QTest::newRow("negative dot products") << std::function<Dataset()>(negativeDotProducts);
    QTest::newRow("entries 1e-25 to 1e25 in size, pixels 1e-20 to 1e20")
        << std::function<Dataset()>([] { return scalesFarApart(25.0, 20.0, 24); });
    QTest::newRow("entries 1e-60 to 1e60 in size, beyond the tree")
        << std::function<Dataset()>([] { return scalesFarApart(60.0, 50.0, 25); });
    QTest::newRow("entries of subnormal or zero energy") << std::function<Dataset()>(subnormalEnergies);
    QTest::newRow("keys overflowing, infinite and NaN") << std::function<Dataset()>(keysBeyondTheDoubles);
    QTest::newRow("every key NaN: entry 0 stands") << std::function<Dataset()>(nothingFits);
    QTest::newRow("a single entry") << std::function<Dataset()>(singleEntry);
}

void TestFittedMatcher::sameAsPlain()
{
    QFETCH(std::function<Dataset()>, make);
    const Dataset d = make();
    const std::size_t count = pixelsOf(d);
    const std::vector<PixelMatch> plain = plainMatches(d);

    for (ScanKernel kernel : {ScanKernel::Scalar, ScanKernel::Sse2, ScanKernel::Avx2, ScanKernel::Avx512}) {
        if (!scanKernelAvailable(kernel)) {
            qWarning("the %s kernel does not run on this processor", scanKernelName(kernel));
            continue;
        }
        for (MatchStrategy strategy :
             {MatchStrategy::BruteForce, MatchStrategy::Tree, MatchStrategy::Automatic}) {
            const DictionaryMatcher matcher(d.dictionary.data(), entriesOf(d),
                                            fittedOptions(kernel, strategy), d.pixels.data(), kRecordSize,
                                            count);
            if (strategy == MatchStrategy::Tree)
                QCOMPARE(matcher.usesTree(), d.treeHolds);
            std::vector<PixelMatch> ranged(count);
            matcher.matchRange(d.pixels.data(), kRecordSize, count, ranged.data());
            for (std::size_t k = 0; k < count; ++k) {
                const PixelMatch single = matcher.match(d.pixels.data() + k * kRecordSize);
                for (const PixelMatch &fast : {single, ranged[k]})
                    if (!same(fast, plain[k]))
                        QFAIL(qPrintable(QString("%1 kernel, %2, pixel %3: %4, the plain loop: %5")
                                             .arg(scanKernelName(kernel))
                                             .arg(matcher.usesTree() ? "tree" : "brute force")
                                             .arg(k)
                                             .arg(describe(fast), describe(plain[k]))));
            }
        }
    }
}

void TestFittedMatcher::resumedBlockByBlock_data() { sameAsPlain_data(); }

// The dictionary cut into blocks at random entries, each block's matcher
// continuing every pixel from the state the blocks before left, with global
// entry numbers: the plain loop over the whole dictionary, ties across the
// blocks' boundaries included.
void TestFittedMatcher::resumedBlockByBlock()
{
    QFETCH(std::function<Dataset()>, make);
    const Dataset d = make();
    const std::size_t entries = entriesOf(d);
    const std::size_t count = pixelsOf(d);
    const std::vector<PixelMatch> plain = plainMatches(d);

    std::mt19937 random{unsigned(entries)};
    for (int cutting = 0; cutting < 3; ++cutting) {
        std::vector<std::size_t> starts{0};
        while (starts.back() < entries)
            starts.push_back(
                std::min(entries, starts.back() + 1 + random() % std::max<std::size_t>(1, entries / 3)));
        for (MatchStrategy strategy : {MatchStrategy::BruteForce, MatchStrategy::Tree}) {
            std::vector<PixelMatch> ranged(count), single(count), plainResumed(count);
            for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
                const double *block = d.dictionary.data() + starts[b] * kEntrySize;
                const std::size_t n = starts[b + 1] - starts[b];
                const DictionaryMatcher matcher(block, n, fittedOptions(bestScanKernel(), strategy));
                matcher.matchRange(d.pixels.data(), kRecordSize, count, ranged.data(), starts[b]);
                for (std::size_t k = 0; k < count; ++k) {
                    const double *pixel = d.pixels.data() + k * kRecordSize;
                    single[k] = matcher.match(pixel, single[k], starts[b]);
                    plainResumed[k] = resumePixelFitted(block, n, pixel, plainResumed[k], starts[b]);
                }
            }
            for (std::size_t k = 0; k < count; ++k)
                for (const PixelMatch &fast : {ranged[k], single[k], plainResumed[k]})
                    if (!same(fast, plain[k]))
                        QFAIL(qPrintable(QString("%1 blocks, %2, pixel %3: %4, the plain loop: %5")
                                             .arg(starts.size() - 1)
                                             .arg(strategy == MatchStrategy::Tree ? "tree" : "brute force")
                                             .arg(k)
                                             .arg(describe(fast), describe(plain[k]))));
        }
    }
}

void TestFittedMatcher::orderedRunKeepsPixelOrder()
{
    const Dataset d = curveFamily(50, {0.5, 1.0}, 777, 0.1, 10.0, 0.01, 31);
    const std::vector<PixelMatch> plain = plainMatches(d);
    for (MatchStrategy strategy : {MatchStrategy::BruteForce, MatchStrategy::Tree}) {
        const DictionaryMatcher matcher(d.dictionary.data(), entriesOf(d),
                                        fittedOptions(bestScanKernel(), strategy));
        for (unsigned threads : {1u, 2u, 7u, 64u}) {
            OrderedMatches run(matcher, d.pixels.data(), kRecordSize, pixelsOf(d), threads);
            for (std::size_t k = 0; k < pixelsOf(d); ++k)
                QVERIFY2(same(run.next(), plain[k]),
                         qPrintable(QString("%1 threads, pixel %2").arg(threads).arg(k)));
        }
    }
}

// On a smooth family the tree of the directions looks at a small share of
// the entries, whatever the pixels' M0, and its boxes hold the directions.
void TestFittedMatcher::treeOfDirectionsPrunes()
{
    const Dataset d = curveFamily(220, {1.0}, 64, 0.1, 10.0, 0.005, 32);
    const std::size_t entries = entriesOf(d);
    const DictionaryMatcher matcher(d.dictionary.data(), entries,
                                    fittedOptions(bestScanKernel(), MatchStrategy::Automatic),
                                    d.pixels.data(), kRecordSize, pixelsOf(d));
    QVERIFY(matcher.usesTree());
    QVERIFY2(matcher.probeExamined() < pixelsOf(d) * entries / 20,
             qPrintable(QString("the probes looked at %1 entries").arg(matcher.probeExamined())));

    WorkerPool pool(4);
    const SampleTree tree(d.dictionary.data(), entries, pool, true);
    QVERIFY(tree.built());
    QVERIFY(tree.boxesHoldTheirEntries());
}

// The misfit the maps report, with m = 1, is the exact match's best sum bit
// for bit: the residual map means the same in both matches.
void TestFittedMatcher::exactMisfitIsTheBestSum()
{
    const Dataset d = curveFamily(40, {0.8, 1.2}, 300, 0.5, 2.0, 0.02, 33);
    for (std::size_t k = 0; k < pixelsOf(d); ++k) {
        const double *pixel = d.pixels.data() + k * kRecordSize;
        const PixelMatch plain = matchPixelPlain(d.dictionary.data(), entriesOf(d), pixel);
        QVERIFY(
            sameBits(misfitAt(pixel, d.dictionary.data() + plain.entry * kEntrySize, 1.0), plain.bestSum));
    }
}

QTEST_GUILESS_MAIN(TestFittedMatcher)
#include "tst_fittedMatcher.moc"
