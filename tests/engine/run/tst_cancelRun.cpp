// SPDX-License-Identifier: MPL-2.0
// A matching run asked to stop from another thread, as the main window does.
#include "run/bloch.h"
#include "run/directorySteps.h"
#include "support/consoleCapture.h"
#include "support/consoleFixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <future>

// Runs the matcher on a small data directory and checks what a cancel request leaves behind.
// init() prepares a new directory with seeded maps and a loaded engine before every test function
// and data row, and cleanup() drops the engine afterwards. The tests then call computeMaps() and
// compare its status and the map files with the seed.
class TestCancelRun : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir.reset(new QTemporaryDir);
        QVERIFY(dir->isValid());
        QVERIFY(writeTwoByTwo(dir->path()));
        QVERIFY(seedMaps(dir->path()));
        files.reset(new DataDirectory(dir->path().toStdString()));
        QVERIFY(loadPixelRecords(engine(), *files));
        QVERIFY(loadDictionary(engine(), *files));
    }

    // The request is made at the n-th progress signal (0: before the run), from
    // another thread while the run waits, as a click arrives during a run.
    void cancelledRunTouchesNoMap_data()
    {
        QTest::addColumn<int>("atSignal");
        QTest::newRow("before the run starts") << 0;
        QTest::newRow("before the first pixel") << 1;
        QTest::newRow("after the second pixel") << 3;
        QTest::newRow("after the last pixel but one") << 4;
    }
    void cancelledRunTouchesNoMap()
    {
        QFETCH(int, atSignal);
        int emitted = 0;
        if (atSignal == 0)
            engine().requestCancel();
        QObject::connect(&engine(), &bloch::progressAdvanced, [&] {
            // Waiting here holds the run inside its own signal until the request is set, so the
            // signal at which it stops is the same every time.
            if (++emitted == atSignal)
                std::async(std::launch::async, [this] { engine().requestCancel(); }).wait();
        });
        ConsoleCapture console;
        const MapsResult result = computeMaps(engine(), *files);

        QCOMPARE(int(result.status), int(MapsResult::Status::Cancelled));
        QVERIFY(!result.ok());
        QCOMPARE(QString::fromStdString(result.problem),
                 QString("No map was changed: the run was cancelled."));
        QVERIFY(console.err().find(result.problem) != std::string::npos);
        // No signal follows the request: asked at signal 3, the count stays 3. A request made
        // beforehand still lets the first signal out, hence at least 1.
        QCOMPARE(emitted, std::max(atSignal, 1));
        for (const QString &name : mapNames())
            QCOMPARE(readFile(dir->path() + '/' + name), seedRow());
    }

    // A request stays until it is cleared; a cleared one stops nothing.
    void requestHoldsUntilCleared()
    {
        ConsoleCapture console;
        engine().requestCancel();
        QCOMPARE(int(computeMaps(engine(), *files).status), int(MapsResult::Status::Cancelled));
        // The second run is cancelled too, so the first did not use up the request.
        QCOMPARE(int(computeMaps(engine(), *files).status), int(MapsResult::Status::Cancelled));
        engine().clearCancelRequest();
        QVERIFY(computeMaps(engine(), *files).ok());
        // A completed run appends below the seed row. One expected map after it also shows that
        // the two cancelled runs wrote nothing.
        for (const QString &name : mapNames())
            QCOMPARE(readFile(dir->path() + '/' + name), seedRow() + expectedMap(name));
    }

    // Without this, the next row would load into an engine that still holds the old records and
    // cancel request.
    void cleanup() { engineObject.reset(); }

private:
    bloch &engine()
    {
        // Created on first use, which is in init() or, after cleanup(), in the next one.
        if (!engineObject)
            engineObject.reset(new bloch);
        return *engineObject;
    }
    QScopedPointer<bloch> engineObject;
    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<DataDirectory> files;
};

QTEST_GUILESS_MAIN(TestCancelRun)
#include "tst_cancelRun.moc"
