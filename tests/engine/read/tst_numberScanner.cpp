// SPDX-License-Identifier: MPL-2.0
// The number syntax, the greedy reading of a line, and correct rounding.
#include "read/lineParser.h"
#include "read/numberScanner.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(std::vector<double>)

class TestNumberScanner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linesAppend_data();
    void linesAppend();
    void tokens_data();
    void tokens();
    void signOfZeroAndTinyValues();
    void correctlyRoundedOnPublicVectors();
    void plainDecimalsAsFromChars_data();
    void plainDecimalsAsFromChars();
};

static std::vector<double> numbersOf(const QByteArray &line)
{
    std::vector<double> out;
    parseLine(line.constData(), line.constData() + line.size(), out);
    return out;
}

void TestNumberScanner::linesAppend_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<std::vector<double>>("expected");

    QTest::newRow("plain integers") << QByteArray("1 2 3") << std::vector<double>{1, 2, 3};
    QTest::newRow("blanks, tab and exponent") << QByteArray("  4.5e-3\t-7 ")
                                              << std::vector<double>{0.0045, -7};
    QTest::newRow("point on either side, leading zero") << QByteArray("5. .5 05.50")
                                                        << std::vector<double>{5, 0.5, 5.5};
    QTest::newRow("explicit plus and minus") << QByteArray("+7 -8") << std::vector<double>{7, -8};
    QTest::newRow("minus starts the next number") << QByteArray("1-2")
                                                  << std::vector<double>{1, -2};
    QTest::newRow("second point starts the next number") << QByteArray("1.5.5")
                                                         << std::vector<double>{1.5, 0.5};
    QTest::newRow("comma ends the line") << QByteArray("1,5 2,5") << std::vector<double>{1};
    QTest::newRow("word ends the line") << QByteArray("0.1 abc 0.2") << std::vector<double>{0.1};
    QTest::newRow("letters glued to a number") << QByteArray("12abc 7")
                                               << std::vector<double>{12};
    QTest::newRow("exponent without digits") << QByteArray("1e 2") << std::vector<double>{};
    QTest::newRow("signed exponent without digits") << QByteArray("2E+ 3") << std::vector<double>{};
    QTest::newRow("nan is no number") << QByteArray("nan 1") << std::vector<double>{};
    QTest::newRow("inf is no number") << QByteArray("inf 1") << std::vector<double>{};
    QTest::newRow("overflow ends the line") << QByteArray("1e400 2") << std::vector<double>{};
    QTest::newRow("negative overflow") << QByteArray("-1e400") << std::vector<double>{};
    QTest::newRow("underflow becomes zero") << QByteArray("1e-400") << std::vector<double>{0};
    QTest::newRow("hexadecimal stops after the zero") << QByteArray("0x10 5")
                                                      << std::vector<double>{0};
    QTest::newRow("carriage return is white space") << QByteArray("1 2\r")
                                                    << std::vector<double>{1, 2};
    QTest::newRow("vertical tab and form feed") << QByteArray("1\v2\f3")
                                                << std::vector<double>{1, 2, 3};
    QTest::newRow("empty line") << QByteArray("") << std::vector<double>{};
    QTest::newRow("white space only") << QByteArray(" \t \r") << std::vector<double>{};
    QTest::newRow("lone point") << QByteArray(". 1") << std::vector<double>{};
    QTest::newRow("lone sign") << QByteArray("- 1") << std::vector<double>{};
    QTest::newRow("point without digits before exponent") << QByteArray(".e1 2")
                                                          << std::vector<double>{};
    QTest::newRow("double sign") << QByteArray("1 +-2") << std::vector<double>{1};
    QTest::newRow("exponent then point starts the next number")
        << QByteArray("1e2.5") << std::vector<double>{100, 0.5};
    QTest::newRow("largest finite double") << QByteArray("1.7976931348623157e308")
                                           << std::vector<double>{1.7976931348623157e308};
    QTest::newRow("just above the largest double overflows")
        << QByteArray("1.7976931348623159e308 1") << std::vector<double>{};
    QTest::newRow("NUL byte is a bad token") << QByteArray("1 \0 2", 5) << std::vector<double>{1};
}

void TestNumberScanner::linesAppend()
{
    QFETCH(QByteArray, line);
    QFETCH(std::vector<double>, expected);
    const std::vector<double> got = numbersOf(line);
    QCOMPARE(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        QCOMPARE(got[i], expected[i]);
}

void TestNumberScanner::tokens_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("consumed");

    const int ok = int(ScanStatus::Number);
    const int bad = int(ScanStatus::NotANumber);
    const int range = int(ScanStatus::OutOfRange);
    QTest::newRow("digits stop at a blank") << QByteArray("123 4") << ok << 3;
    QTest::newRow("second point is not taken") << QByteArray("1.2.3") << ok << 3;
    QTest::newRow("sign after the exponent marker only") << QByteArray("1e-5-3") << ok << 4;
    QTest::newRow("second exponent marker is not taken") << QByteArray("1e5e5") << ok << 3;
    QTest::newRow("point after exponent is not taken") << QByteArray("2E3.") << ok << 3;
    QTest::newRow("marker without digit fails") << QByteArray("7e") << bad << 2;
    QTest::newRow("signed marker without digit fails") << QByteArray("7e-x") << bad << 3;
    QTest::newRow("no digit at all") << QByteArray("+.") << bad << 2;
    QTest::newRow("huge exponent overflows") << QByteArray("1e99999999999999999999") << range << 22;
    QTest::newRow("huge negative exponent underflows")
        << QByteArray("1e-99999999999999999999") << ok << 23;
    QTest::newRow("zero with huge exponent is zero") << QByteArray("0e99999999999999999999")
                                                     << ok << 22;
    QTest::newRow("long mantissa of leading zeros")
        << QByteArray("0.000000000000000000000000000000000000001e30") << ok << 44;
}

void TestNumberScanner::tokens()
{
    QFETCH(QByteArray, text);
    QFETCH(int, status);
    QFETCH(int, consumed);
    const ScanResult r = scanNumber(text.constData(), text.constData() + text.size());
    QCOMPARE(int(r.status), status);
    QCOMPARE(int(r.next - text.constData()), consumed);
}

void TestNumberScanner::signOfZeroAndTinyValues()
{
    auto scan = [](const char *t) { return scanNumber(t, t + std::strlen(t)); };
    QVERIFY(std::signbit(scan("-1e-400").value));
    QVERIFY(!std::signbit(scan("+0").value));
    QCOMPARE(scan("4.9406564584124654e-324").value, std::numeric_limits<double>::denorm_min());
    QCOMPARE(scan("2.2250738585072014e-308").value, std::numeric_limits<double>::min());
    QCOMPARE(scan("-1e-310").value, -1e-310);
    QCOMPARE(scan("+1.5").value, 1.5);
}

// Every line of the public decimal-to-double vectors: the 64-bit result bits,
// overflow as a failed number, underflow as zero.
void TestNumberScanner::correctlyRoundedOnPublicVectors()
{
    const QDir dir(TEST_DATA_DIR "/parse-number-fxx");
    const QStringList files = dir.entryList({"*.txt"}, QDir::Files);
    QVERIFY(files.size() >= 6);
    int checked = 0;
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        int lineNumber = 0;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            ++lineNumber;
            if (line.size() < 32)
                continue;
            const quint64 bits = line.mid(14, 16).toULongLong(nullptr, 16);
            const QByteArray text = line.mid(31);
            const ScanResult r = scanNumber(text.constData(), text.constData() + text.size());
            const QByteArray where = name.toUtf8() + ":" + QByteArray::number(lineNumber);
            QVERIFY2(r.next == text.constData() + text.size(), where);
            if (bits == 0x7FF0000000000000ull) {
                QVERIFY2(r.status == ScanStatus::OutOfRange, where);
            } else {
                QVERIFY2(r.status == ScanStatus::Number, where);
                quint64 got;
                std::memcpy(&got, &r.value, sizeof got);
                QVERIFY2(got == bits, where + " " + text.left(60));
            }
            ++checked;
        }
    }
    QVERIFY(checked > 50000);
}

// Kinds of plain decimal, as the generator below writes them.
enum class DecimalKind {
    DictionaryValue,   // "0.0" and sixteen or seventeen digits, as the simulator writes them
    SeventeenDigits,   // seventeen significant digits, the point anywhere among them
    NineteenDigits,    // the most the quick conversion takes, above 2^63 too
    AnyLength,         // 1 to 24 digits, leading zeros, up to 30 after the point
    Tie,               // exactly halfway between two doubles above 2^49
};
Q_DECLARE_METATYPE(DecimalKind)

static std::string randomDigits(std::mt19937_64 &rng, int count, bool nonZeroFirst)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += char('0' + (i == 0 && nonZeroFirst ? 1 + rng() % 9 : rng() % 10));
    return s;
}

static std::string withPoint(const std::string &digits, std::size_t point)
{
    if (point >= digits.size())
        return digits;
    return (point == 0 ? std::string("0") : digits.substr(0, point)) + "." + digits.substr(point);
}

static std::string randomDecimal(std::mt19937_64 &rng, DecimalKind kind)
{
    switch (kind) {
    case DecimalKind::DictionaryValue:
        return "0.0" + randomDigits(rng, 16 + int(rng() % 2), true);
    case DecimalKind::SeventeenDigits: {
        const std::string d = randomDigits(rng, 17, true);
        return withPoint(d, rng() % 18);
    }
    case DecimalKind::NineteenDigits: {
        const std::string d = randomDigits(rng, 19, true);
        return withPoint(d, rng() % 20);
    }
    case DecimalKind::AnyLength: {
        const std::string zeros(rng() % 4 ? 0 : rng() % 10, '0');
        const std::string d = zeros + randomDigits(rng, 1 + int(rng() % 24), false);
        return rng() % 3 ? withPoint(d, rng() % (d.size() + 1)) : "0." + std::string(rng() % 12, '0') + d;
    }
    case DecimalKind::Tie: {
        // A double with 53 significant bits and its neighbour up; their
        // midpoint needs at most 19 digits, four of them after the point.
        const int exponent = 49 + int(rng() % 12);
        const double low = std::ldexp(double((rng() >> 11) | (std::uint64_t(1) << 52)), exponent - 52);
        const long double mid = (static_cast<long double>(low) + std::nextafter(low, INFINITY)) / 2;
        char text[64];
        std::snprintf(text, sizeof text, "%.4Lf", mid);
        return text;
    }
    }
    return {};
}

// The quick conversion of plain decimals gives what from_chars gives, bit for
// bit and to the same end, on every kind of decimal it may meet, halfway
// cases included; and it does take the numbers of a dictionary.
void TestNumberScanner::plainDecimalsAsFromChars_data()
{
    QTest::addColumn<DecimalKind>("kind");
    QTest::addColumn<double>("leastTaken");  // share that must not fall back

    QTest::newRow("dictionary values") << DecimalKind::DictionaryValue << 0.98;
    QTest::newRow("seventeen digits, point anywhere") << DecimalKind::SeventeenDigits << 0.9;
    QTest::newRow("nineteen digits, point anywhere") << DecimalKind::NineteenDigits << 0.9;
    QTest::newRow("any length, leading zeros") << DecimalKind::AnyLength << 0.3;
    QTest::newRow("exact ties") << DecimalKind::Tie << 0.0;
}

void TestNumberScanner::plainDecimalsAsFromChars()
{
    QFETCH(DecimalKind, kind);
    QFETCH(double, leastTaken);
    std::mt19937_64 rng(20261220 + unsigned(kind));
    const int count = 200000;
    int taken = 0;
    for (int i = 0; i < count; ++i) {
        const std::string text = randomDecimal(rng, kind) + (rng() % 2 ? " " : "");
        const char *begin = text.data();
        const char *end = begin + text.size();
        double expected = 0.0;
        const auto [expectedEnd, ec] = std::from_chars(begin, end, expected);
        QVERIFY2(ec == std::errc(), text.c_str());
        double quick = 0.0;
        if (const char *quickEnd = readShortDecimal(begin, end, quick)) {
            ++taken;
            QVERIFY2(quickEnd == expectedEnd, text.c_str());
            QVERIFY2(std::memcmp(&quick, &expected, sizeof quick) == 0, text.c_str());
        }
        const ScanResult r = scanNumber(begin, end);
        QVERIFY2(r.status == ScanStatus::Number && r.next == expectedEnd, text.c_str());
        QVERIFY2(std::memcmp(&r.value, &expected, sizeof expected) == 0, text.c_str());
    }
    QVERIFY2(taken >= leastTaken * count, QByteArray::number(taken));
}

QTEST_GUILESS_MAIN(TestNumberScanner)
#include "tst_numberScanner.moc"
