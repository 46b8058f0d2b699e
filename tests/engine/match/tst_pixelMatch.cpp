// SPDX-License-Identifier: MPL-2.0
// The search for one pixel's best entry: least in-order sum, ties to the later
// entry, overflowing sums never win, NaN as IEEE comparison makes it.
#include "base/vocabulary.h"
#include "match/pixelMatch.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

using Samples = std::array<double, kSamples>;

namespace {

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

Samples filled(double v)
{
    Samples s;
    s.fill(v);
    return s;
}

Samples reversed(Samples s)
{
    std::reverse(s.begin(), s.end());
    return s;
}

// A dictionary whose entry e carries the samples given and T1 = e.
std::vector<double> dictionaryOf(const std::vector<Samples> &entries)
{
    std::vector<double> db;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        db.insert(db.end(), entries[e].begin(), entries[e].end());
        db.insert(db.end(), {double(e), 0, 0, 0, 0});
    }
    return db;
}

// Two orderings of the same eleven samples whose in-order sums against a pixel
// of 0.5 differ in the last bit: the exact sums are equal, a reversed
// summation ranks them the other way round, and a fused multiply-add ties them.
const Samples kNearTieByOrder = {0.556179, 0.789652, 0.221634, 0.418669, 0.249778, 0.291865,
                                 0.803236, 0.474594, 0.26994,  0.286042, 0.748991};
const Samples kNearTieByFusion = {0.179663, 0.464767, 0.593499, 0.459421, 0.023443, 0.482279,
                                  0.432138, 0.296946, 0.093585, 0.327921, 0.130597};

double inOrderSum(const Samples &a, const Samples &p)
{
    double s = 0.0;
    for (std::size_t i = 0; i < kSamples; ++i)
        s += (a[i] - p[i]) * (a[i] - p[i]);
    return s;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<Samples>)
Q_DECLARE_METATYPE(Samples)

class TestPixelMatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void winner_data();
    void winner();
    void partsMergedByTheTieRule_data() { winner_data(); }
    void partsMergedByTheTieRule();
    void nearTiesFollowTheInOrderSum();
    void bestSumOfTheWinner();
};

void TestPixelMatch::winner_data()
{
    QTest::addColumn<std::vector<Samples>>("entries");
    QTest::addColumn<Samples>("pixel");
    QTest::addColumn<int>("expected");

    QTest::newRow("single entry wins whatever its distance")
        << std::vector<Samples>{filled(9)} << filled(0) << 0;
    QTest::newRow("closest entry wins") << std::vector<Samples>{filled(3), filled(1), filled(2)}
                                        << filled(0) << 1;
    QTest::newRow("equal least sums go to the later entry")
        << std::vector<Samples>{filled(5), filled(1), filled(4), filled(1), filled(3)} << filled(0)
        << 3;
    QTest::newRow("equal sums from different samples go to the later entry")
        << std::vector<Samples>{filled(1), filled(-1)} << filled(0) << 1;
    QTest::newRow("a later exact match replaces an exact match")
        << std::vector<Samples>{filled(2), filled(7), filled(2)} << filled(2) << 2;
    QTest::newRow("every sum overflows: entry 0 stands")
        << std::vector<Samples>{filled(1e200), filled(-1e200)} << filled(0) << 0;
    QTest::newRow("overflowing entries never win over a finite one")
        << std::vector<Samples>{filled(1e200), filled(1e150), filled(1e200)} << filled(0) << 1;
    QTest::newRow("a difference that overflows alone is rejected")
        << std::vector<Samples>{filled(1e308), filled(-1e308)} << filled(-1e308) << 1;
    QTest::newRow("an infinite pixel sample leaves entry 0")
        << std::vector<Samples>{filled(1), filled(2)} << filled(kInf) << 0;
    QTest::newRow("a NaN sample accepts every entry: the last one wins")
        << std::vector<Samples>{filled(1), filled(0), filled(5)}
        << Samples{std::nan(""), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} << 2;
    QTest::newRow("the first finite sum is accepted however large")
        << std::vector<Samples>{filled(1e200), Samples{1e154, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, filled(1e200)}
        << filled(0) << 1;
    QTest::newRow("a NaN entry after the best makes every later entry win")
        << std::vector<Samples>{filled(0), Samples{std::nan(""), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, filled(9)}
        << filled(0) << 2;
}

void TestPixelMatch::winner()
{
    QFETCH(std::vector<Samples>, entries);
    QFETCH(Samples, pixel);
    QFETCH(int, expected);
    const std::vector<double> db = dictionaryOf(entries);
    const PixelMatch m = matchPixelPlain(db.data(), entries.size(), pixel.data());
    QCOMPARE(int(m.entry), expected);
}

// A search cut into two parts anywhere, each part's best merged with the
// other's by PixelMatch::beats (as the MPI ranks and the streamed blocks
// merge theirs), or every entry offered in turn, gives the whole search.
void TestPixelMatch::partsMergedByTheTieRule()
{
    QFETCH(std::vector<Samples>, entries);
    QFETCH(Samples, pixel);
    for (const Samples &s : entries)
        for (double v : s)
            if (std::isnan(v))
                QSKIP("after a NaN sum the in-order search takes the next entry, which no merge can mimic");
    if (std::isnan(pixel[0]))
        QSKIP("after a NaN sum the in-order search takes the next entry, which no merge can mimic");
    const std::vector<double> db = dictionaryOf(entries);
    const std::size_t n = entries.size();
    const PixelMatch whole = matchPixelPlain(db.data(), n, pixel.data());
    for (std::size_t cut = 0; cut <= n; ++cut) {
        const PixelMatch left = resumePixelPlain(db.data(), cut, pixel.data(), PixelMatch(), 0);
        const PixelMatch right =
            resumePixelPlain(db.data() + cut * kEntrySize, n - cut, pixel.data(), PixelMatch(), cut);
        QVERIFY(!(left.beats(right) && right.beats(left)));
        for (const PixelMatch &merged : {right.beats(left) ? right : left, left.beats(right) ? left : right}) {
            QCOMPARE(merged.found, whole.found);
            QCOMPARE(merged.entry, whole.entry);
            QCOMPARE(merged.bestSum, whole.bestSum);
        }
    }
    PixelMatch offered;
    for (std::size_t e = 0; e < n; ++e)
        offered.offer(inOrderSum(entries[e], pixel), e);
    QCOMPARE(offered.found, whole.found);
    QCOMPARE(offered.entry, whole.entry);
    QCOMPARE(offered.bestSum, whole.bestSum);
}

void TestPixelMatch::nearTiesFollowTheInOrderSum()
{
    const Samples pixel = filled(0.5);
    for (const Samples &a : {kNearTieByOrder, kNearTieByFusion}) {
        const Samples b = reversed(a);
        // The fixture really is a last-bit tie: in order, a is smaller by one ulp.
        QVERIFY(inOrderSum(a, pixel) < inOrderSum(b, pixel));
        QCOMPARE(std::nextafter(inOrderSum(a, pixel), kInf), inOrderSum(b, pixel));

        const std::vector<double> db = dictionaryOf({a, b});
        const PixelMatch m = matchPixelPlain(db.data(), 2, pixel.data());
        QCOMPARE(int(m.entry), 0);  // the tie rule would have given 1
        QCOMPARE(m.bestSum, inOrderSum(a, pixel));
    }

    // What other arithmetic would have decided, so the fixture keeps its teeth.
    auto reversedSum = [&](const Samples &s) {
        double sum = 0.0;
        for (int i = int(kSamples) - 1; i >= 0; --i)
            sum += (s[i] - 0.5) * (s[i] - 0.5);
        return sum;
    };
    auto fusedSum = [&](const Samples &s) {
        double sum = 0.0;
        for (double v : s)
            sum = std::fma(v - 0.5, v - 0.5, sum);
        return sum;
    };
    QVERIFY(reversedSum(kNearTieByOrder) > reversedSum(reversed(kNearTieByOrder)));
    QVERIFY(fusedSum(kNearTieByFusion) >= fusedSum(reversed(kNearTieByFusion)));
}

void TestPixelMatch::bestSumOfTheWinner()
{
    const std::vector<double> db = dictionaryOf({filled(3), filled(1), filled(2)});
    const Samples pixel = filled(0);
    PixelMatch m = matchPixelPlain(db.data(), 3, pixel.data());
    QCOMPARE(m.bestSum, 11.0);

    const std::vector<double> overflowing = dictionaryOf({filled(1e200)});
    m = matchPixelPlain(overflowing.data(), 1, pixel.data());
    QCOMPARE(m.bestSum, kMax);

    const Samples nanPixel = {std::nan(""), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    m = matchPixelPlain(db.data(), 3, nanPixel.data());
    QVERIFY(std::isnan(m.bestSum));
}

QTEST_GUILESS_MAIN(TestPixelMatch)
#include "tst_pixelMatch.moc"
