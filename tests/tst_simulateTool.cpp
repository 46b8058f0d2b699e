// relaxogram-simulate as a user runs it.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs the simulator as a child process and judges it from outside: by exit code, text on its
// output streams and files left in a temporary directory. SIMULATE_BINARY has to be defined by the
// build as the program's path. Runs are waited for with a time limit, so a hang or a failed start
// fails the test before exit code and output are read. The data function supplies argument lists
// and the text that standard error must contain to the refusal test.
class TestSimulateTool : public QObject {
    Q_OBJECT

private slots:
    void helpExitsWithZero();
    void badCommandLinesAreRefusedWithAReason_data();
    void badCommandLinesAreRefusedWithAReason();
    void writesDictionaryPhantomAndTruth();
};

void TestSimulateTool::helpExitsWithZero()
{
    QProcess tool;
    tool.start(SIMULATE_BINARY, {"--help"});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    const QByteArray help = tool.readAllStandardOutput();
    QVERIFY(help.contains("--phantom"));
    QVERIFY(help.contains("--offresonance"));
}

void TestSimulateTool::badCommandLinesAreRefusedWithAReason_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("an unknown option") << QStringList{"--colour"} << "Unknown option 'colour'";
    QTest::newRow("a range that is not one") << QStringList{"--t1", "1:x"} << "--t1: \"1:x\"";
    // With T1 fixed at 10 and T2 at 20 no combination is left, so the dictionary would be empty.
    QTest::newRow("no pair with T2 below T1") << QStringList{"--t1", "10", "--t2", "20"} << "T2 < T1";
    QTest::newRow("a flip angle of 200 degrees") << QStringList{"--flip", "200"} << "--flip";
    QTest::newRow("a phantom of 2 pixels") << QStringList{"--phantom", "2"} << "--phantom";
    QTest::newRow("a negative SNR") << QStringList{"--phantom", "8", "--snr", "-1"} << "--snr";
    QTest::newRow("a stray argument") << QStringList{"extra"} << "unexpected argument \"extra\"";
}

void TestSimulateTool::badCommandLinesAreRefusedWithAReason()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QProcess tool;
    // The row's arguments follow a valid --output, so the fault under test is theirs alone, and a
    // dictionary written despite it would land where the last check looks.
    tool.start(SIMULATE_BINARY, QStringList{"--output", dir.path()} + arguments);
    QVERIFY(tool.waitForFinished(30000));
    QVERIFY(tool.exitCode() != 0);
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(err.contains(reason), qPrintable(err));
    QVERIFY(!QFile::exists(dir.filePath("Database.txt")));
}

void TestSimulateTool::writesDictionaryPhantomAndTruth()
{
    QTemporaryDir dir;
    QProcess tool;
    // x2 doubles from the start while the end is not passed: after 800 comes 1600, over 1000.
    // -5:5:5 gives -5, 0 and 5. The single values of rozptyl and M0 multiply nothing, which leaves
    // 16 * 3 = 48 lines.
    tool.start(SIMULATE_BINARY, {"--output", dir.path(), "--t1", "100:1000:x2", "--t2", "10:100:x2", "--rozptyl", "0",
                                 "--offresonance", "-5:5:5", "--m0", "1", "--phantom", "8", "--threads", "2"});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    QFile database(dir.filePath("Database.txt"));
    QVERIFY(database.open(QIODevice::ReadOnly));
    // T1 100, 200, 400, 800 and T2 10, 20, 40, 80: all 16 pairs have T2 < T1; 3 off-resonances each.
    QCOMPARE(database.readAll().count('\n'), 48);
    // Only the presence of these files is checked; the failure message is the name of the absent
    // one.
    for (const char *file : {"DicomData.txt", "truth/T1map.txt", "truth/T2map.txt", "truth/rozptyl.txt",
                             "truth/OffresonanceMapa.txt", "truth/M0mapa.txt", "truth/tubes.txt"})
        QVERIFY2(QFile::exists(dir.filePath(file)), file);
}

// A QCoreApplication is enough for QProcess, so the test needs no display.
QTEST_GUILESS_MAIN(TestSimulateTool)
#include "tst_simulateTool.moc"
