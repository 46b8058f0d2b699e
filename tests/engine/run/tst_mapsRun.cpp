// SPDX-License-Identifier: MPL-2.0
// The match-and-write run as a function of its inputs, the map paths and a
// progress callback, without an engine object.
#include "base/workerPool.h"
#include "maps/dataDirectory.h"
#include "read/inputLoading.h"
#include "run/mapsRun.h"
#include "support/consoleCapture.h"
#include "support/consoleFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

class TestMapsRun : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir_.reset(new QTemporaryDir);
        QVERIFY(dir_->isValid());
        QVERIFY(writeTwoByTwo(dir_->path()));
        createMapFiles(dir_->path().toStdString());
        dictionary_.clear();
        pixels_.clear();
        dictionarySources_.clear();
        pixelSources_.clear();
        const DataDirectory files(dir_->path().toStdString());
        ConsoleCapture console;
        QVERIFY(loadInput(files.dicomData, kPixelInput, pixels_, pixelSources_));
        QVERIFY(loadInput(files.database, kDictionaryInput, dictionary_, dictionarySources_));
    }

    // The callback comes once before the first pixel without an entry, then
    // once per pixel, in pixel order, with the entry the pixel matched.
    void reportsEveryPixelInOrder()
    {
        std::vector<const double *> reported;
        std::vector<double> sums;
        const MapsRunProgress progress{[&](const double *entry, double bestSum) {
            reported.push_back(entry);
            sums.push_back(bestSum);
        }};
        MapsResult result;
        {
            ConsoleCapture console;
            result = runMaps(inputs(), mapPathsIn(dir_->path().toStdString()), progress);
        }
        QVERIFY2(result.ok(), result.problem.c_str());
        QCOMPARE(reported.size(), std::size_t(5));
        QCOMPARE(reported[0], static_cast<const double *>(nullptr));
        // twoByTwo() lies nearest to entries 2, 0, 3 and 1, row by row.
        const std::size_t nearest[] = {2, 0, 3, 1};
        for (std::size_t k = 0; k < 4; ++k) {
            QCOMPARE(reported[k + 1], dictionary_.data() + nearest[k] * kEntrySize);
            const double d = twoByTwo()[k / 2][k % 2] - double(nearest[k]);
            QCOMPARE(sums[k + 1], double(kSamples) * d * d);
        }
        for (const QString &name : mapNames())
            QCOMPARE(readFile(dir_->filePath(name)), expectedMap(name));
    }

    // A stop already set ends the run before its first pixel, maps untouched.
    void stopsBeforeTheFirstPixel()
    {
        const std::atomic<bool> stop{true};
        int calls = 0;
        const MapsRunProgress progress{[&](const double *, double) { ++calls; }, &stop};
        MapsResult result;
        {
            ConsoleCapture console;
            result = runMaps(inputs(), mapPathsIn(dir_->path().toStdString()), progress);
        }
        QVERIFY2(result.status == MapsResult::Status::Cancelled, result.problem.c_str());
        QCOMPARE(calls, 1);  // the call before the first pixel
        for (const QString &name : mapNames())
            QCOMPARE(readFile(dir_->filePath(name)), QByteArray());
    }

    // A caller that reads its pixel records no more lets the run give their
    // pages back as it goes: the maps, the residual and the report stay
    // those of a run that keeps them, and the records read as zeros after.
    void spentPixelsGoBackAsTheRunGoes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("exact") << int(MatchMode::Exact);
        QTest::newRow("M0 fitted") << int(MatchMode::FittedM0);
    }
    void spentPixelsGoBackAsTheRunGoes()
    {
        QFETCH(int, mode);
        constexpr int kSide = 150;  // records of some megabytes, over many blocks
        std::vector<std::vector<double>> levels(kSide, std::vector<double>(kSide));
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c)
                levels[r][c] = 0.1 + double((r * 7 + c * 3) % 31) / 10.0;
        OwnRun runs[2];
        for (const bool spent : {false, true}) {
            runInOwnDirectory(dictionaryText(fourEntries()), pixelText(levels), runs[spent],
                              [&](MapsRunInputs &in, NumberSequence &, NumberSequence &pixels) {
                                  in.options = {MatchMode(mode), true};
                                  in.spentPixels = spent ? &pixels : nullptr;
                              });
            if (QTest::currentTestFailed())
                return;
            if (spent)
                QVERIFY2(readsAsZerosButItsEdges(runs[1].pixels), "the records' pages stayed");
            else
                QVERIFY(sameNumbers(runs[0].pixels, runs[0].pixelsBefore));
        }
        QVERIFY(!runs[0].maps.isEmpty());
        QCOMPARE(runs[1].maps, runs[0].maps);
        QCOMPARE(runs[1].out, runs[0].out);
        QCOMPARE(runs[1].err, runs[0].err);
    }

    // A caller that reads its dictionary no more lets the run give its pages
    // back on the pool while the maps are written: the maps and the report
    // stay those of a run that keeps it, and it reads as zeros after. A run
    // on threads of its own leaves it alone; a kept one on the pool gives the
    // bytes of one on threads of its own.
    void spentDictionaryGoesBackWhileTheMapsAreWritten_data()
    {
        QTest::addColumn<bool>("withPool");
        QTest::addColumn<bool>("spent");
        QTest::newRow("on the caller's pool, spent") << true << true;
        QTest::newRow("on the caller's pool, kept") << true << false;
        QTest::newRow("on threads of its own, spent") << false << true;
    }
    void spentDictionaryGoesBackWhileTheMapsAreWritten()
    {
        QFETCH(bool, withPool);
        QFETCH(bool, spent);
        std::vector<FixtureEntry> entries;
        for (int e = 0; e < 5000; ++e)  // some hundred pages
            entries.push_back({0.001 * e, {100.0 + e, 10.0 + e % 7, e % 3 + 1.0, -5.0 + e % 11, 0.5 + e % 5}});
        std::vector<std::vector<double>> levels(40, std::vector<double>(40));
        for (int r = 0; r < 40; ++r)
            for (int c = 0; c < 40; ++c)
                levels[r][c] = 0.0013 * (r * 40 + c) + 0.0002;
        WorkerPool pool(4);
        OwnRun runs[2];
        for (int k = 0; k < 2; ++k) {
            const bool spend = k == 1 && spent;
            // The kept row's second run goes on threads of its own.
            const bool onPool = withPool && (k == 0 || spent);
            runInOwnDirectory(dictionaryText(entries), pixelText(levels), runs[k],
                              [&](MapsRunInputs &in, NumberSequence &dictionary, NumberSequence &) {
                                  in.pool = onPool ? &pool : nullptr;
                                  in.spentDictionary = spend ? &dictionary : nullptr;
                              });
            if (QTest::currentTestFailed())
                return;
            if (spend && onPool)
                QVERIFY2(readsAsZerosButItsEdges(runs[k].dictionary), "the dictionary's pages stayed");
            else
                QVERIFY(sameNumbers(runs[k].dictionary, runs[k].dictionaryBefore));
        }
        QVERIFY(!runs[0].maps.isEmpty());
        QCOMPARE(runs[1].maps, runs[0].maps);
        QCOMPARE(runs[1].out, runs[0].out);
        QCOMPARE(runs[1].err, runs[0].err);
    }

private:
    // What a run in a data directory of its own left: its maps (and the
    // residual map), its report with the directory as "D", and its inputs
    // before and after.
    struct OwnRun {
        QByteArray maps, out, err;
        NumberSequence dictionary, pixels, dictionaryBefore, pixelsBefore;
    };
    using Configure = std::function<void(MapsRunInputs &, NumberSequence &dictionary, NumberSequence &pixels)>;
    static void runInOwnDirectory(const QByteArray &dictionaryText, const QByteArray &pixelsText, OwnRun &run,
                                  const Configure &configure)
    {
        run = OwnRun();
        QTemporaryDir dir;
        QVERIFY(writeDataDirectory(dir.path(), dictionaryText, pixelsText));
        createMapFiles(dir.path().toStdString());
        std::vector<NumberSource> dictionarySources, pixelSources;
        const DataDirectory files(dir.path().toStdString());
        ConsoleCapture console;
        QVERIFY(loadInput(files.dicomData, kPixelInput, run.pixels, pixelSources));
        QVERIFY(loadInput(files.database, kDictionaryInput, run.dictionary, dictionarySources));
        run.dictionaryBefore = run.dictionary;
        run.pixelsBefore = run.pixels;
        MapsRunInputs in{run.dictionary, run.pixels, dictionarySources, pixelSources};
        configure(in, run.dictionary, run.pixels);
        const MapsResult result = runMaps(in, mapPathsIn(dir.path().toStdString()), {[](const double *, double) {}});
        QVERIFY2(result.ok(), result.problem.c_str());
        for (const QString &name : mapNames() + QStringList{kResidualMap.fileName})
            run.maps += readFile(dir.filePath(name));
        run.out = withoutRuntime(QByteArray::fromStdString(console.out())).replace(dir.path().toUtf8(), "D");
        run.err = QByteArray::fromStdString(console.err()).replace(dir.path().toUtf8(), "D");
    }
    // All but a page at either end reads as +0: its pages went back.
    static bool readsAsZerosButItsEdges(const NumberSequence &numbers)
    {
        const std::size_t zeros = std::size_t(std::count_if(numbers.begin(), numbers.end(), [](double x) {
            return x == 0.0 && !std::signbit(x);
        }));
        return zeros > numbers.size() - 2 * 4096 / sizeof(double);
    }
    static bool sameNumbers(const NumberSequence &a, const NumberSequence &b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

    MapsRunInputs inputs() const { return {dictionary_, pixels_, dictionarySources_, pixelSources_}; }

    QScopedPointer<QTemporaryDir> dir_;
    NumberSequence dictionary_, pixels_;
    std::vector<NumberSource> dictionarySources_, pixelSources_;
};

QTEST_GUILESS_MAIN(TestMapsRun)
#include "tst_mapsRun.moc"
