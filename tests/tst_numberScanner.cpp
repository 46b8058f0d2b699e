// The number syntax, the greedy reading of a line, and correct rounding.
#include "lineParser.h"
#include "numberScanner.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Makes the vector known to Qt's meta-type system, through which addColumn, newRow and QFETCH
// store and fetch the "expected" column. It has to stand at global scope, ahead of that use.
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
};

// parseLine appends to the vector it is given, so each call starts with an empty one. The outcome
// it returns is dropped here: the rows below check which numbers a line yields, not whether or why
// it was cut.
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
    // A sign can only open a number or follow the exponent marker, so the minus closes 1 and opens
    // -2 although no blank lies between them.
    QTest::newRow("minus starts the next number") << QByteArray("1-2")
                                                  << std::vector<double>{1, -2};
    QTest::newRow("second point starts the next number") << QByteArray("1.5.5")
                                                         << std::vector<double>{1.5, 0.5};
    // The 1 is complete before the comma and stays; the comma cannot start a number, so everything
    // after it is lost, the 2 included.
    QTest::newRow("comma ends the line") << QByteArray("1,5 2,5") << std::vector<double>{1};
    QTest::newRow("word ends the line") << QByteArray("0.1 abc 0.2") << std::vector<double>{0.1};
    QTest::newRow("letters glued to a number") << QByteArray("12abc 7")
                                               << std::vector<double>{12};
    // The marker binds the token: without a digit after it the 1 is not handed out either, and the
    // 2 is never reached.
    QTest::newRow("exponent without digits") << QByteArray("1e 2") << std::vector<double>{};
    QTest::newRow("signed exponent without digits") << QByteArray("2E+ 3") << std::vector<double>{};
    QTest::newRow("nan is no number") << QByteArray("nan 1") << std::vector<double>{};
    QTest::newRow("inf is no number") << QByteArray("inf 1") << std::vector<double>{};
    // A value too large for a double ends the line just as a bad token does, while one too small,
    // as in the underflow row, counts as the number zero and reading goes on.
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
    // Halfway between the largest double and 2^1024 lies about 1.79769313486231581e308. The row
    // above is below it and rounds down to the largest double; this one is above it, so it
    // overflows and takes the 1 after it along.
    QTest::newRow("just above the largest double overflows")
        << QByteArray("1.7976931348623159e308 1") << std::vector<double>{};
    // The explicit length of 5 keeps the NUL and the 2 in the array. Without it the text would end
    // at the NUL and the row would pass without testing anything.
    QTest::newRow("NUL byte is a bad token") << QByteArray("1 \0 2", 5) << std::vector<double>{1};
}

void TestNumberScanner::linesAppend()
{
    QFETCH(QByteArray, line);
    QFETCH(std::vector<double>, expected);
    const std::vector<double> got = numbersOf(line);
    // A failed QCOMPARE returns from the test, so the loop below never indexes past the end of
    // expected.
    QCOMPARE(got.size(), expected.size());
    // QCOMPARE allows doubles a small relative difference, so this settles which numbers were
    // read. Exact bits are the business of correctlyRoundedOnPublicVectors().
    for (std::size_t i = 0; i < got.size(); ++i)
        QCOMPARE(got[i], expected[i]);
}

// The last column is the number of bytes from the start of the text to r.next. It matters for
// failed tokens too, as it tells how far the scanner went before it gave up.
void TestNumberScanner::tokens_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("consumed");

    // The status travels as int, so ScanStatus needs no meta-type declaration of its own; tokens()
    // casts the result the same way.
    const int ok = int(ScanStatus::Number);
    const int bad = int(ScanStatus::NotANumber);
    const int range = int(ScanStatus::OutOfRange);
    QTest::newRow("digits stop at a blank") << QByteArray("123 4") << ok << 3;
    QTest::newRow("second point is not taken") << QByteArray("1.2.3") << ok << 3;
    // The four bytes are "1e-5"; the second minus is left over as the start of another number.
    QTest::newRow("sign after the exponent marker only") << QByteArray("1e-5-3") << ok << 4;
    QTest::newRow("second exponent marker is not taken") << QByteArray("1e5e5") << ok << 3;
    QTest::newRow("point after exponent is not taken") << QByteArray("2E3.") << ok << 3;
    // The scanner does not step back to the 7: next stands behind the marker, and in the row below
    // behind the marker's sign, at the x.
    QTest::newRow("marker without digit fails") << QByteArray("7e") << bad << 2;
    QTest::newRow("signed marker without digit fails") << QByteArray("7e-x") << bad << 3;
    QTest::newRow("no digit at all") << QByteArray("+.") << bad << 2;
    // Twenty nines do not fit into 64 bits. The exponent must neither wrap round to a harmless
    // value nor stop the scan early: all 22 bytes belong to the token.
    QTest::newRow("huge exponent overflows") << QByteArray("1e99999999999999999999") << range << 22;
    QTest::newRow("huge negative exponent underflows")
        << QByteArray("1e-99999999999999999999") << ok << 23;
    // A zero mantissa stays zero whatever the exponent says, so this is a number and not an
    // overflow.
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
    // -0.0 == 0.0 holds, so only the sign bit can show that an underflow keeps its minus.
    QVERIFY(std::signbit(scan("-1e-400").value));
    QVERIFY(!std::signbit(scan("+0").value));
    // The smallest subnormal double; a scanner that flushed subnormals to zero would fail here.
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
    // entryList() gives an empty list for a missing directory, and the loop below would then pass
    // without reading a single vector.
    QVERIFY(files.size() >= 6);
    int checked = 0;
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        int lineNumber = 0;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            ++lineNumber;
            // The number's text starts at column 31, so a shorter line has none.
            if (line.size() < 32)
                continue;
            // Columns 14 to 29 hold the expected double as 16 hexadecimal digits; column 30
            // separates them from the text.
            const quint64 bits = line.mid(14, 16).toULongLong(nullptr, 16);
            const QByteArray text = line.mid(31);
            const ScanResult r = scanNumber(text.constData(), text.constData() + text.size());
            const QByteArray where = name.toUtf8() + ":" + QByteArray::number(lineNumber);
            QVERIFY2(r.next == text.constData() + text.size(), where);
            // The bits of positive infinity. Here the scanner must report the overflow, and its
            // value is not looked at.
            if (bits == 0x7FF0000000000000ull) {
                QVERIFY2(r.status == ScanStatus::OutOfRange, where);
            } else {
                QVERIFY2(r.status == ScanStatus::Number, where);
                quint64 got;
                // Comparing the copied bits catches an error in the last place and a wrong sign of
                // zero, both of which a comparison of doubles could let pass.
                std::memcpy(&got, &r.value, sizeof got);
                QVERIFY2(got == bits, where + " " + text.left(60));
            }
            ++checked;
        }
    }
    // Guards against files whose lines were nearly all skipped as too short.
    QVERIFY(checked > 50000);
}

QTEST_GUILESS_MAIN(TestNumberScanner)
#include "tst_numberScanner.moc"
