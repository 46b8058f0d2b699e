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
        QByteArray maps[2], out[2], err[2];
        for (const bool spent : {false, true}) {
            QTemporaryDir dir;
            QVERIFY(writeDataDirectory(dir.path(), dictionaryText(fourEntries()), pixelText(levels)));
            createMapFiles(dir.path().toStdString());
            NumberSequence dictionary, pixels;
            std::vector<NumberSource> dictionarySources, pixelSources;
            const DataDirectory files(dir.path().toStdString());
            ConsoleCapture console;
            QVERIFY(loadInput(files.dicomData, kPixelInput, pixels, pixelSources));
            QVERIFY(loadInput(files.database, kDictionaryInput, dictionary, dictionarySources));
            const NumberSequence before = pixels;
            MapsRunInputs in{dictionary, pixels, dictionarySources, pixelSources};
            in.options = {MatchMode(mode), true};
            in.spentPixels = spent ? &pixels : nullptr;
            const MapsResult result = runMaps(in, mapPathsIn(dir.path().toStdString()), {[](const double *, double) {}});
            QVERIFY2(result.ok(), result.problem.c_str());
            for (const QString &name : mapNames() + QStringList{kResidualMap.fileName})
                maps[spent] += readFile(dir.filePath(name));
            out[spent] = withoutRuntime(QByteArray::fromStdString(console.out())).replace(dir.path().toUtf8(), "D");
            err[spent] = QByteArray::fromStdString(console.err()).replace(dir.path().toUtf8(), "D");
            std::size_t zeros = 0;
            for (double x : pixels)
                zeros += x == 0.0 && !std::signbit(x);
            if (spent)  // all but a page at either end
                QVERIFY2(zeros > pixels.size() - 2 * 4096 / sizeof(double), qPrintable(QString::number(zeros)));
            else
                QVERIFY(std::equal(pixels.begin(), pixels.end(), before.begin(), before.end()));
        }
        QVERIFY(!maps[0].isEmpty());
        QCOMPARE(maps[1], maps[0]);
        QCOMPARE(out[1], out[0]);
        QCOMPARE(err[1], err[0]);
    }

    // A caller that reads its dictionary no more lets the run give its pages
    // back on the pool while the maps are written: the maps and the report
    // stay those of a run that keeps it, and it reads as zeros after. A run
    // on threads of its own leaves it alone.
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
        QByteArray maps[2], out[2], err[2];
        WorkerPool pool(4);
        for (const bool spend : {false, spent}) {
            QTemporaryDir dir;
            QVERIFY(writeDataDirectory(dir.path(), dictionaryText(entries), pixelText(levels)));
            createMapFiles(dir.path().toStdString());
            NumberSequence dictionary, pixels;
            std::vector<NumberSource> dictionarySources, pixelSources;
            const DataDirectory files(dir.path().toStdString());
            ConsoleCapture console;
            QVERIFY(loadInput(files.dicomData, kPixelInput, pixels, pixelSources));
            QVERIFY(loadInput(files.database, kDictionaryInput, dictionary, dictionarySources));
            const NumberSequence before = dictionary;
            MapsRunInputs in{dictionary, pixels, dictionarySources, pixelSources};
            in.pool = withPool ? &pool : nullptr;
            in.spentDictionary = spend ? &dictionary : nullptr;
            const MapsResult result = runMaps(in, mapPathsIn(dir.path().toStdString()), {[](const double *, double) {}});
            QVERIFY2(result.ok(), result.problem.c_str());
            for (const QString &name : mapNames())
                maps[spend] += readFile(dir.filePath(name));
            out[spend] = withoutRuntime(QByteArray::fromStdString(console.out())).replace(dir.path().toUtf8(), "D");
            err[spend] = QByteArray::fromStdString(console.err()).replace(dir.path().toUtf8(), "D");
            std::size_t zeros = 0;
            for (double x : dictionary)
                zeros += x == 0.0 && !std::signbit(x);
            if (spend && withPool)  // all but a page at either end
                QVERIFY2(zeros > dictionary.size() - 2 * 4096 / sizeof(double), qPrintable(QString::number(zeros)));
            else
                QVERIFY(std::equal(dictionary.begin(), dictionary.end(), before.begin(), before.end()));
        }
        QVERIFY(!maps[0].isEmpty());
        QCOMPARE(maps[spent], maps[0]);
        QCOMPARE(out[spent], out[0]);
        QCOMPARE(err[spent], err[0]);
    }

private:
    MapsRunInputs inputs() const { return {dictionary_, pixels_, dictionarySources_, pixelSources_}; }

    QScopedPointer<QTemporaryDir> dir_;
    NumberSequence dictionary_, pixels_;
    std::vector<NumberSource> dictionarySources_, pixelSources_;
};

QTEST_GUILESS_MAIN(TestMapsRun)
#include "tst_mapsRun.moc"
