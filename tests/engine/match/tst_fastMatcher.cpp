// SPDX-License-Identifier: MPL-2.0
// The fast matcher against the reference search, pixel by pixel, on data made
// to trip it: near-ties in the last bits, exact ties, duplicates, sums that
// overflow, NaN and infinite samples, tiny dictionaries and images.
#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "match/dictionaryMatcher.h"
#include "match/orderedMatches.h"
#include "match/pixelMatch.h"
#include "match/sampleTree.h"
#include "support/matchDataset.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

using matchdata::sameBits;

struct Dataset : matchdata::MatchDataset {
    std::vector<std::size_t> cuts;  // entries where a blockwise search must cut, if any
};

// Every pixel's winner by the plain search: what each fast way must give.
std::vector<PixelMatch> plainMatches(const Dataset &d)
{
    const std::size_t entries = d.dictionary.size() / kEntrySize;
    std::vector<PixelMatch> plain(d.pixels.size() / kRecordSize);
    for (std::size_t k = 0; k < plain.size(); ++k)
        plain[k] = matchPixelPlain(d.dictionary.data(), entries, d.pixels.data() + k * kRecordSize);
    return plain;
}

Dataset randomCloud(std::size_t entries, std::size_t pixels, unsigned seed)
{
    return matchdata::cloud<Dataset>(entries, pixels, 0.0, 1.0, seed);
}

// Curves of two parameters, like a signal model's, and noisy pixels near them.
Dataset curveSurface(std::size_t side, std::size_t pixels, double noise, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g(0.0, noise);
    const auto curve = [](double a, double b, double *x) {
        for (std::size_t i = 0; i < kSamples; ++i)
            x[i] = (0.5 + a) * std::exp(-double(i) * b * 0.3) * std::cos(0.7 * double(i) * a + b);
    };
    Dataset d;
    double x[kSamples];
    for (std::size_t i = 0; i < side; ++i)
        for (std::size_t j = 0; j < side; ++j) {
            curve(double(i) / double(side), double(j) / double(side), x);
            addEntry(d, x, double(i * side + j));
        }
    for (std::size_t k = 0; k < pixels; ++k) {
        curve(u(random), u(random), x);
        for (double &v : x)
            v += g(random);
        addPixel(d, x);
    }
    return d;
}

// Entries one or two units in the last place away from each other, in shuffled
// order, and pixels so close that the sums differ only in their last bits.
Dataset lastBitNeighbours(unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(0.2, 0.9);
    double base[kSamples];
    for (double &v : base)
        v = u(random);
    Dataset d;
    std::vector<std::vector<double>> variants;
    for (std::size_t i = 0; i < kSamples; ++i)
        for (int steps = -2; steps <= 2; ++steps) {
            std::vector<double> x(base, base + kSamples);
            for (int s = 0; s < std::abs(steps); ++s)
                x[i] = std::nextafter(x[i], steps > 0 ? 2.0 : -2.0);
            variants.push_back(x);
            variants.push_back(x);  // a duplicate, later in the list
        }
    std::shuffle(variants.begin(), variants.end(), random);
    for (std::size_t e = 0; e < variants.size(); ++e)
        addEntry(d, variants[e].data(), double(e));
    std::uniform_int_distribution<int> ulps(-3, 3);
    for (int k = 0; k < 300; ++k) {
        double p[kSamples];
        for (std::size_t i = 0; i < kSamples; ++i) {
            p[i] = base[i];
            for (int s = ulps(random); s != 0; s += s > 0 ? -1 : 1)
                p[i] = std::nextafter(p[i], s > 0 ? 2.0 : -2.0);
        }
        addPixel(d, p);
    }
    return d;
}

// Pixels halfway between pairs of entries: both sums are equal, exactly.
Dataset exactTies()
{
    Dataset d;
    double a[kSamples];
    double b[kSamples];
    double p[kSamples];
    for (int pair = 0; pair < 40; ++pair) {
        for (std::size_t i = 0; i < kSamples; ++i) {
            a[i] = 0.125 * double(pair) + 0.0625 * double(i % 3);
            b[i] = a[i];
            p[i] = a[i];
        }
        b[pair % kSamples] += 0.5;
        p[pair % kSamples] += 0.25;
        addEntry(d, a, 2.0 * pair);
        addEntry(d, b, 2.0 * pair + 1.0);
        addEntry(d, a, 1000.0 + pair);  // a later duplicate of a
        addPixel(d, p);
    }
    return d;
}

// Entries far enough away that their sums overflow to +inf, among finite ones.
Dataset overflowingSums(bool allInfinite)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Dataset d;
    double x[kSamples];
    for (std::size_t e = 0; e < 300; ++e) {
        const bool huge = allInfinite || e % 3 != 1;
        for (std::size_t i = 0; i < kSamples; ++i)
            x[i] = huge ? (e % 2 ? 1e300 : -1.5e200) * (1.0 + u(random)) : u(random);
        if (huge && e % 5 == 0)
            x[4] = 0.5;  // finite first terms, an infinite later one
        addEntry(d, x, double(e));
    }
    for (int k = 0; k < 50; ++k) {
        for (double &v : x)
            v = u(random);
        if (k % 7 == 3)
            x[k % kSamples] = 1e200;  // a huge sample in the pixel
        addPixel(d, x);
    }
    return d;
}

// Sums that sit right at the largest finite double.
Dataset sumsAtTheLimit()
{
    Dataset d;
    const double big = std::sqrt(std::numeric_limits<double>::max());
    double x[kSamples] = {};
    x[0] = big;
    addEntry(d, x, 0.0);  // (big - 0)^2 rounds to about the largest double
    addEntry(d, x, 1.0);
    x[0] = std::nextafter(big, 0.0);
    addEntry(d, x, 2.0);
    x[0] = std::nextafter(big, 1e300);
    addEntry(d, x, 3.0);
    double p[kSamples] = {};
    addPixel(d, p);
    p[1] = 1e-170;
    addPixel(d, p);
    return d;
}

Dataset nanAndInfinitePixels()
{
    Dataset d = randomCloud(5000, 60, 11);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < 60; ++k) {
        double *p = d.pixels.data() + k * kRecordSize;
        if (k % 4 == 0)
            p[k % kSamples] = nan;
        else if (k % 4 == 1)
            p[k % kSamples] = (k % 8 == 1) ? inf : -inf;
    }
    // An infinite dictionary sample too: inf - inf in a pixel's sum is NaN.
    d.dictionary[16 * 123 + 2] = inf;
    return d;
}

Dataset nanInDictionary()
{
    Dataset d = randomCloud(600, 30, 12);
    d.dictionary[16 * 250 + 5] = std::numeric_limits<double>::quiet_NaN();
    return d;
}

Dataset subnormalDistances()
{
    Dataset d;
    double x[kSamples];
    for (int e = 0; e < 200; ++e) {
        for (std::size_t i = 0; i < kSamples; ++i)
            x[i] = 1e-160 * double((e * 7 + int(i) * 3) % 11);
        addEntry(d, x, double(e));
    }
    for (int k = 0; k < 40; ++k) {
        for (std::size_t i = 0; i < kSamples; ++i)
            x[i] = 1e-160 * double((k * 5 + int(i)) % 11) + 3e-162 * double(k % 4);
        addPixel(d, x);
    }
    return d;
}

// Pixels far outside the dictionary, where the sums are some 1e13 and the
// tree's margin some ten units, with exact ties between entries in different
// leaves. Samples are multiples of 1/16 below 2 and the pixels' are -2^20, so
// every square and every sum is exact: entries whose samples are permutations
// of each other tie exactly. Eleven clusters far apart, each around a corner
// entry whose samples are a rotation of 0, 1/16, ..., 10/16, the others a
// little above it in some samples: each corner is the low corner of its
// leaf's box, whose bound then lies within the margin of the best sum. Only a
// margin that widens the search keeps those leaves; the plain search takes
// the last corner in the dictionary.
Dataset tiesFarOutside(unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> step(1, 2);
    std::vector<std::vector<double>> entries;
    for (std::size_t cluster = 0; cluster < kSamples; ++cluster) {
        std::vector<double> corner(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i)
            corner[i] = double((i + cluster) % kSamples) / 16.0;
        entries.push_back(corner);
        for (int j = 0; j < 60; ++j) {
            std::vector<double> x = corner;
            for (std::size_t i = 0; i < kSamples; ++i)
                if (random() % 3 == 0 || i == std::size_t(j) % kSamples)
                    x[i] += double(step(random)) / 16.0;
            entries.push_back(x);
        }
    }
    std::shuffle(entries.begin(), entries.end(), random);
    Dataset d;
    for (std::size_t e = 0; e < entries.size(); ++e)
        addEntry(d, entries[e].data(), double(e));
    double p[kSamples];
    for (double &v : p)
        v = -1048576.0;
    addPixel(d, p);
    return d;
}

Dataset singleEntry()
{
    Dataset d = randomCloud(1, 40, 13);
    return d;
}

Dataset singlePixel()
{
    Dataset d = curveSurface(80, 1, 0.01, 14);
    return d;
}

// Entries on a sphere around the pixels: every entry lies at about the same
// distance from every pixel, and a tree can prune nothing.
Dataset sphereAroundPixels(std::size_t entries, std::size_t pixels, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    Dataset d;
    double x[kSamples];
    for (std::size_t e = 0; e < entries; ++e) {
        double norm = 0.0;
        for (double &v : x) {
            v = g(random);
            norm += v * v;
        }
        for (double &v : x)
            v = 0.5 + v / std::sqrt(norm);
        addEntry(d, x, double(e));
    }
    for (std::size_t k = 0; k < pixels; ++k) {
        for (double &v : x)
            v = 0.5 + 0.01 * g(random);
        addPixel(d, x);
    }
    return d;
}

// Every entry and its mirror image through the pixels' centre, on a grid of
// eighths: both have the same sum to the centre, exactly, and lie on opposite
// sides of the tree's top cuts, in different buckets. Enough entries for
// several buckets; the plain search takes the later of each tied pair.
Dataset mirrorTiesAcrossBuckets(unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> eighth(0, 31);
    Dataset d;
    double x[kSamples];
    double mirror[kSamples];
    for (std::size_t e = 0; e < 12000; ++e) {
        for (std::size_t i = 0; i < kSamples; ++i) {
            x[i] = eighth(random) / 8.0;
            mirror[i] = 4.0 - x[i];
        }
        addEntry(d, x, double(2 * e));
        addEntry(d, mirror, double(2 * e + 1));
    }
    for (int k = 0; k < 40; ++k) {
        for (std::size_t i = 0; i < kSamples; ++i)
            x[i] = k == 0 ? 2.0 : 2.0 + (eighth(random) - 16) / 64.0;
        addPixel(d, x);
    }
    return d;
}

// A random cloud scaled to magnitudes just within the tree's limit, or down
// to tiny ones: the boxes' single-precision widening and the bound's margin
// at both ends of the range.
Dataset scaledCloud(double scale, unsigned seed)
{
    Dataset d = randomCloud(9000, 60, seed);
    for (std::size_t e = 0; e < d.dictionary.size() / kEntrySize; ++e)
        for (std::size_t i = 0; i < kSamples; ++i)
            d.dictionary[e * kEntrySize + i] *= scale;
    for (std::size_t k = 0; k < d.pixels.size() / kRecordSize; ++k)
        for (std::size_t i = 0; i < kSamples; ++i)
            d.pixels[k * kRecordSize + i] *= scale;
    return d;
}

// A NaN sum in one block, then entries whose sums overflow up to the end: the
// plain search takes each of them (nothing is greater than NaN, then than
// +inf), and the last block continues from a best sum of +inf, so the last
// entry wins.
Dataset infiniteBestAfterNaN()
{
    Dataset d = randomCloud(340, 40, 15);
    double *entry = d.dictionary.data() + 300 * kEntrySize;
    entry[0] = std::numeric_limits<double>::quiet_NaN();  // the first term: no pixel rejects it
    for (std::size_t e = 301; e < 340; ++e)
        for (std::size_t i = 0; i < kSamples; ++i)
            d.dictionary[e * kEntrySize + i] = 1e300;
    d.cuts = {302};
    return d;
}


QString describe(const PixelMatch &m)
{
    return QString("entry %1, sum %2").arg(m.entry).arg(m.bestSum, 0, 'g', 17);
}

}  // namespace

Q_DECLARE_METATYPE(std::function<Dataset()>)

class TestFastMatcher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameAsPlain_data();
    void sameAsPlain();
    void orderedRunKeepsPixelOrder();
    void orderedRunWorkersStayNearTheCaller();
    void automaticStrategyFallsBackOnUnstructuredData();
    void treeBoxesHoldTheirEntries();
    void searchesOnManyThreadsBuildTheTreeAsTheyGo();
    void resumedBlockByBlock_data();
    void resumedBlockByBlock();
};

void TestFastMatcher::sameAsPlain_data()
{
    QTest::addColumn<std::function<Dataset()>>("make");
    QTest::newRow("random points without structure")
        << std::function<Dataset()>([] { return randomCloud(5000, 120, 1); });
    QTest::newRow("random points, entries not a multiple of the group")
        << std::function<Dataset()>([] { return randomCloud(1037, 50, 2); });
    QTest::newRow("noisy pixels near a two-parameter curve family")
        << std::function<Dataset()>([] { return curveSurface(90, 300, 0.02, 3); });
    QTest::newRow("noise-free pixels on the curve family")
        << std::function<Dataset()>([] { return curveSurface(70, 100, 0.0, 4); });
    QTest::newRow("entries and pixels a few units in the last place apart")
        << std::function<Dataset()>([] { return lastBitNeighbours(5); });
    QTest::newRow("pixels halfway between two entries, and later duplicates")
        << std::function<Dataset()>(exactTies);
    QTest::newRow("sums overflowing to infinity among finite ones")
        << std::function<Dataset()>([] { return overflowingSums(false); });
    QTest::newRow("every sum infinite: entry 0 stands")
        << std::function<Dataset()>([] { return overflowingSums(true); });
    QTest::newRow("sums at the largest finite double") << std::function<Dataset()>(sumsAtTheLimit);
    QTest::newRow("NaN and infinite pixel samples")
        << std::function<Dataset()>(nanAndInfinitePixels);
    QTest::newRow("a NaN sample in the dictionary") << std::function<Dataset()>(nanInDictionary);
    QTest::newRow("squares in the subnormal range")
        << std::function<Dataset()>(subnormalDistances);
    QTest::newRow("a single entry") << std::function<Dataset()>(singleEntry);
    for (unsigned seed = 43; seed < 48; ++seed)
        QTest::newRow(qPrintable(QString("exact ties in different leaves, pixel far outside, order %1")
                                     .arg(seed)))
            << std::function<Dataset()>([seed] { return tiesFarOutside(seed); });
    QTest::newRow("a single pixel") << std::function<Dataset()>(singlePixel);
    QTest::newRow("a dictionary large enough for the threads to cut its top together")
        << std::function<Dataset()>([] { return curveSurface(280, 150, 0.01, 9); });
    QTest::newRow("entries on a sphere around the pixels")
        << std::function<Dataset()>([] { return sphereAroundPixels(3000, 45, 8); });
    QTest::newRow("exact ties between mirror images in different buckets")
        << std::function<Dataset()>([] { return mirrorTiesAcrossBuckets(51); });
    QTest::newRow("magnitudes just within the tree's limit")
        << std::function<Dataset()>([] { return scaledCloud(0.99 * SampleTree::kMaxMagnitude, 52); });
    QTest::newRow("tiny magnitudes") << std::function<Dataset()>([] { return scaledCloud(1e-150, 53); });
}

void TestFastMatcher::sameAsPlain()
{
    QFETCH(std::function<Dataset()>, make);
    const Dataset d = make();
    const std::size_t entries = d.dictionary.size() / kEntrySize;
    const std::size_t count = d.pixels.size() / kRecordSize;
    const std::vector<PixelMatch> plain = plainMatches(d);

    for (ScanKernel kernel : {ScanKernel::Scalar, ScanKernel::Sse2, ScanKernel::Avx2, ScanKernel::Avx512}) {
        if (!scanKernelAvailable(kernel)) {
            qWarning("the %s kernel does not run on this processor", scanKernelName(kernel));
            continue;
        }
        for (MatchStrategy strategy :
             {MatchStrategy::BruteForce, MatchStrategy::Tree, MatchStrategy::Automatic}) {
            MatcherOptions options;
            options.kernel = kernel;
            options.strategy = strategy;
            options.threads = 3;
            const DictionaryMatcher matcher(d.dictionary.data(), entries, options, d.pixels.data(),
                                            kRecordSize, count);
            QCOMPARE(matcher.kernel(), kernel);
            std::vector<PixelMatch> ranged(count);
            matcher.matchRange(d.pixels.data(), kRecordSize, count, ranged.data());
            for (std::size_t k = 0; k < count; ++k) {
                const PixelMatch single = matcher.match(d.pixels.data() + k * kRecordSize);
                for (const PixelMatch &fast : {single, ranged[k]}) {
                    if (fast.entry != plain[k].entry || !sameBits(fast.bestSum, plain[k].bestSum))
                        QFAIL(qPrintable(QString("%1 kernel, %2, pixel %3: %4, the plain search: %5")
                                             .arg(scanKernelName(kernel))
                                             .arg(matcher.usesTree() ? "tree" : "brute force")
                                             .arg(k)
                                             .arg(describe(fast), describe(plain[k]))));
                }
            }
        }
    }
}

void TestFastMatcher::orderedRunKeepsPixelOrder()
{
    const Dataset d = curveSurface(60, 777, 0.01, 21);
    const std::size_t entries = d.dictionary.size() / kEntrySize;
    const std::size_t count = d.pixels.size() / kRecordSize;
    for (MatchStrategy strategy : {MatchStrategy::BruteForce, MatchStrategy::Tree}) {
        MatcherOptions options;
        options.strategy = strategy;
        const DictionaryMatcher matcher(d.dictionary.data(), entries, options);
        for (unsigned threads : {1u, 2u, 7u, 64u}) {
            OrderedMatches run(matcher, d.pixels.data(), kRecordSize, count, threads);
            for (std::size_t k = 0; k < count; ++k) {
                const PixelMatch got = run.next();
                const PixelMatch want =
                    matchPixelPlain(d.dictionary.data(), entries, d.pixels.data() + k * kRecordSize);
                QCOMPARE(got.entry, want.entry);
                QVERIFY(sameBits(got.bestSum, want.bestSum));
            }
        }
    }
}

// A caller slower than the workers: they may not run ahead of the block it
// hands out by more than a few blocks per thread (the blocks done meanwhile
// are held in memory); dropped halfway, the run ends although they wait.
void TestFastMatcher::orderedRunWorkersStayNearTheCaller()
{
    const Dataset d = curveSurface(40, 20000, 0.01, 23);
    const std::size_t entries = d.dictionary.size() / kEntrySize;
    const std::size_t count = d.pixels.size() / kRecordSize;
    const DictionaryMatcher matcher(d.dictionary.data(), entries, MatcherOptions{});
    WorkerPool pool(4);
    const std::thread::id caller = std::this_thread::get_id();
    for (const bool dropHalfway : {false, true}) {
        std::atomic<std::size_t> furthest{0};  // 1 + the furthest block a worker matched
        OrderedMatches run(matcher, pool, d.pixels.data(), kRecordSize, count,
                           [&](std::size_t block, std::size_t, std::size_t, const PixelMatch *) {
                               if (std::this_thread::get_id() == caller)
                                   return;
                               std::size_t seen = furthest.load();
                               while (seen < block + 1 && !furthest.compare_exchange_weak(seen, block + 1)) {
                               }
                           });
        const std::size_t blocks = (count + run.blockSize() - 1) / run.blockSize();
        const std::size_t ahead = run.reach();
        QVERIFY(ahead >= pool.threads());
        QVERIFY(blocks > 2 * ahead);
        for (std::size_t k = 0; k < (dropHalfway ? count / 2 : count); ++k) {
            const PixelMatch got = run.next();
            if (k % run.blockSize() == 0) {
                QVERIFY2(furthest.load() <= k / run.blockSize() + ahead,
                         qPrintable(QString("block %1 handed out, block %2 matched")
                                        .arg(k / run.blockSize())
                                        .arg(furthest.load() - 1)));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const PixelMatch want =
                matchPixelPlain(d.dictionary.data(), entries, d.pixels.data() + k * kRecordSize);
            QCOMPARE(got.entry, want.entry);
        }
    }
}

void TestFastMatcher::automaticStrategyFallsBackOnUnstructuredData()
{
    // Uniform points in eleven dimensions leave a tree nothing to prune; points
    // on a two-parameter surface leave it almost everything.
    const Dataset cloud = randomCloud(5000, 200, 31);
    const DictionaryMatcher onCloud(cloud.dictionary.data(), cloud.dictionary.size() / kEntrySize,
                                    MatcherOptions{}, cloud.pixels.data(), kRecordSize,
                                    cloud.pixels.size() / kRecordSize);
    QVERIFY(!onCloud.usesTree());

    const Dataset surface = curveSurface(150, 200, 0.01, 32);
    const DictionaryMatcher onSurface(surface.dictionary.data(),
                                      surface.dictionary.size() / kEntrySize, MatcherOptions{},
                                      surface.pixels.data(), kRecordSize,
                                      surface.pixels.size() / kRecordSize);
    QVERIFY(onSurface.usesTree());

    // Where the tree prunes nothing, each of the 64 probes would look at
    // every entry; the probes stop long before.
    const Dataset sphere = sphereAroundPixels(20000, 300, 33);
    const std::size_t entries = sphere.dictionary.size() / kEntrySize;
    MatcherOptions options;
    options.threads = 4;
    const DictionaryMatcher onSphere(sphere.dictionary.data(), entries, options, sphere.pixels.data(),
                                     kRecordSize, sphere.pixels.size() / kRecordSize);
    QVERIFY(!onSphere.usesTree());
    QVERIFY2(onSphere.probeExamined() > 0, "no probe ran");
    QVERIFY2(onSphere.probeExamined() <= 6 * entries,
             qPrintable(QString("the probes looked at %1 entries").arg(onSphere.probeExamined())));
}

void TestFastMatcher::treeBoxesHoldTheirEntries()
{
    // Large enough for the top levels to be cut by several threads together,
    // for cut boxes above the exact ones, and for uneven shares of threads.
    const Dataset surface = curveSurface(330, 0, 0.0, 34);
    const Dataset cloud = randomCloud(70000, 0, 35);
    for (const Dataset *d : {&surface, &cloud})
        for (unsigned threads : {1u, 3u, 8u, 15u}) {
            WorkerPool pool(threads);
            SampleTree tree(d->dictionary.data(), d->dictionary.size() / kEntrySize, pool);
            QVERIFY(tree.built());
            QVERIFY2(tree.boxesHoldTheirEntries(), qPrintable(QString("%1 threads").arg(threads)));
            tree.release(pool);  // its pages back on the threads, then freed
            QVERIFY(!tree.built());
        }
}

void TestFastMatcher::searchesOnManyThreadsBuildTheTreeAsTheyGo()
{
    // A fresh tree each time: its buckets' subtrees are built by whichever
    // search enters them first, while other threads search the same buckets
    // as they stand. Pixels in runs of the same few places, so that the
    // threads meet in the same buckets at the same time.
    const Dataset d = curveSurface(260, 0, 0.0, 61);
    const Dataset near = curveSurface(40, 400, 0.005, 62);
    const std::size_t entries = d.dictionary.size() / kEntrySize;
    const std::size_t count = near.pixels.size() / kRecordSize;
    std::vector<PixelMatch> plain(count);
    for (std::size_t k = 0; k < count; ++k)
        plain[k] = matchPixelPlain(d.dictionary.data(), entries, near.pixels.data() + (k % 8) * kRecordSize);
    for (unsigned threads : {2u, 8u, 16u}) {
        WorkerPool pool(threads);
        for (int round = 0; round < 3; ++round) {
            const SampleTree tree(d.dictionary.data(), entries, pool);
            QVERIFY(tree.built());
            std::vector<PixelMatch> got(count);
            pool.forEachPart(count, [&](std::size_t k) {
                got[k] = tree.nearest(near.pixels.data() + (k % 8) * kRecordSize);
            });
            for (std::size_t k = 0; k < count; ++k)
                if (!got[k].found || got[k].entry != plain[k].entry
                    || !sameBits(got[k].bestSum, plain[k].bestSum))
                    QFAIL(qPrintable(QString("%1 threads, pixel %2: entry %3, the plain search: %4")
                                         .arg(threads).arg(k).arg(got[k].entry).arg(describe(plain[k]))));
            QVERIFY(tree.boxesHoldTheirEntries());
        }
    }
}

QTEST_GUILESS_MAIN(TestFastMatcher)
#include "tst_fastMatcher.moc"

void TestFastMatcher::resumedBlockByBlock_data()
{
    sameAsPlain_data();
    QTest::newRow("a NaN sum, then an overflowing one: later blocks start from +inf")
        << std::function<Dataset()>(infiniteBestAfterNaN);
}

// The dictionary cut into blocks at random entries, each block's matcher
// continuing every pixel from the state the blocks before left, with global
// entry numbers: exactly the plain search over the whole dictionary, ties
// across block boundaries, NaN and +inf states included.
void TestFastMatcher::resumedBlockByBlock()
{
    QFETCH(std::function<Dataset()>, make);
    const Dataset d = make();
    const std::size_t entries = d.dictionary.size() / kEntrySize;
    const std::size_t count = d.pixels.size() / kRecordSize;
    const std::vector<PixelMatch> plain = plainMatches(d);

    std::mt19937 random{unsigned(entries)};
    for (int cutting = 0; cutting < 3; ++cutting) {
        // Block lengths from one entry to a third of the dictionary.
        std::vector<std::size_t> starts{0};
        while (starts.back() < entries)
            starts.push_back(std::min(entries, starts.back() + 1
                                                   + random() % std::max<std::size_t>(1, entries / 3)));
        if (cutting == 0 && !d.cuts.empty()) {
            starts = d.cuts;
            starts.insert(starts.begin(), 0);
            starts.push_back(entries);
        }
        for (MatchStrategy strategy : {MatchStrategy::BruteForce, MatchStrategy::Tree}) {
            MatcherOptions options;
            options.strategy = strategy;
            options.threads = 2;
            std::vector<PixelMatch> ranged(count), single(count), plainResumed(count);
            for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
                const double *block = d.dictionary.data() + starts[b] * kEntrySize;
                const std::size_t n = starts[b + 1] - starts[b];
                const DictionaryMatcher matcher(block, n, options);
                matcher.matchRange(d.pixels.data(), kRecordSize, count, ranged.data(), starts[b]);
                for (std::size_t k = 0; k < count; ++k) {
                    const double *pixel = d.pixels.data() + k * kRecordSize;
                    single[k] = matcher.match(pixel, single[k], starts[b]);
                    plainResumed[k] = resumePixelPlain(block, n, pixel, plainResumed[k], starts[b]);
                }
            }
            for (std::size_t k = 0; k < count; ++k)
                for (const PixelMatch &fast : {ranged[k], single[k], plainResumed[k]})
                    if (fast.entry != plain[k].entry || !sameBits(fast.bestSum, plain[k].bestSum))
                        QFAIL(qPrintable(QString("%1 blocks, %2, pixel %3: %4, the plain search: %5")
                                             .arg(starts.size() - 1)
                                             .arg(strategy == MatchStrategy::Tree ? "tree" : "brute force")
                                             .arg(k)
                                             .arg(describe(fast), describe(plain[k]))));
        }
    }
}
