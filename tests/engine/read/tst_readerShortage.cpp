// SPDX-License-Identifier: MPL-2.0
// The reader running out of memory at every step, with its workers busy:
// operator new of this test fails above a size that each case sets, so the
// shortage comes at a chosen place. Built with AddressSanitizer (the CI's
// sanitizer suite), any use of memory freed during the unwinding shows.
#include "read/lineParser.h"
#include "read/numberFileReader.h"
#include "support/testFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Allocations above this many bytes fail; SIZE_MAX lets every one through.
std::atomic<std::size_t> failAbove{SIZE_MAX};

void *allocate(std::size_t bytes)
{
    if (bytes > failAbove.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    if (void *p = std::malloc(bytes > 0 ? bytes : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t bytes) { return allocate(bytes); }
void *operator new[](std::size_t bytes) { return allocate(bytes); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

// Lines of sixteen numbers, as in a dictionary.
std::string dictionaryText(std::size_t entries)
{
    std::string text;
    for (std::size_t e = 0; e < entries; ++e) {
        for (int i = 0; i < 16; ++i)
            text += std::to_string(double(e * 16 + std::size_t(i)) / 7.0) + ' ';
        text += '\n';
    }
    return text;
}

}  // namespace

class TestReaderShortage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup() { failAbove = SIZE_MAX; }
    void shortageAtEachStep_data();
    void shortageAtEachStep();

private:
    QTemporaryDir dir_;
    std::string path_;
    std::vector<double> whole_;  // what the file holds
};

void TestReaderShortage::initTestCase()
{
    QVERIFY(dir_.isValid());
    path_ = dir_.filePath("Database.txt").toStdString();
    const std::string text = dictionaryText(40000);  // about 6 MB, 640,000 numbers
    QVERIFY(writeFile(QString::fromStdString(path_), QByteArray::fromStdString(text)));
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t lf = text.find('\n', from);
        parseLine(text.data() + from, text.data() + lf, whole_);
        from = lf + 1;
    }
}

void TestReaderShortage::shortageAtEachStep_data()
{
    QTest::addColumn<std::size_t>("limit");      // bytes one allocation may take
    QTest::addColumn<std::size_t>("blockSize");  // of the reader
    QTest::addColumn<std::size_t>("chunkSize");
    QTest::addColumn<QByteArray>("step");        // empty: the file fits
    // The numbers take 5 MB: the target cannot grow to them once the first
    // block has been parsed, while the workers read the next.
    QTest::newRow("room for the numbers") << (std::size_t(1) << 20) << (std::size_t(256) << 10)
                                          << std::size_t(0) << QByteArray("holding its numbers");
    QTest::newRow("room for the numbers, small blocks")
        << (std::size_t(1) << 20) << std::size_t(4096) << std::size_t(0) << QByteArray("holding its numbers");
    // Thousands of chunks a block: their bookkeeping on the calling thread.
    QTest::newRow("bookkeeping of many chunks") << (std::size_t(16) << 10) << (std::size_t(256) << 10)
                                                << std::size_t(64) << QByteArray("any");
    QTest::newRow("everything fits") << SIZE_MAX << (std::size_t(256) << 10) << std::size_t(0)
                                     << QByteArray();
}

// Each case, five times over and with several thread counts: the reader
// either reads the file in full or throws with its workers stopped, and the
// numbers held before stay as they were.
void TestReaderShortage::shortageAtEachStep()
{
    QFETCH(std::size_t, limit);
    QFETCH(std::size_t, blockSize);
    QFETCH(std::size_t, chunkSize);
    QFETCH(QByteArray, step);
    for (int round = 0; round < 5; ++round)
        for (unsigned threads : {1u, 4u, 15u}) {
            NumberSequence target = {1.5, 2.5};
            QByteArray shortOf;
            NumberFileReport report;
            failAbove = limit;
            try {
                report = readNumberFile(path_, target, ReaderOptions{threads, blockSize, chunkSize});
            } catch (const ReaderOutOfMemory &e) {
                shortOf = e.step();
                QVERIFY2(e.bytes() > limit, e.step());
            } catch (const std::bad_alloc &) {
                shortOf = "any";  // the calling thread's own bookkeeping: a plain shortage
            }
            failAbove = SIZE_MAX;
            QCOMPARE(shortOf, step);
            QVERIFY(target.size() >= 2);
            QCOMPARE(target[0], 1.5);
            QCOMPARE(target[1], 2.5);
            if (step.isEmpty()) {
                QVERIFY(report.complete);
                QCOMPARE(target.size(), whole_.size() + 2);
                QVERIFY(std::memcmp(target.data() + 2, whole_.data(), whole_.size() * sizeof(double)) == 0);
            }
        }
}

QTEST_GUILESS_MAIN(TestReaderShortage)
#include "tst_readerShortage.moc"
