// SPDX-License-Identifier: MPL-2.0
// The scan's protocol (from its sidecars) against a sequence file: a
// dictionary simulated for another protocol gives wrong maps without any
// error, so every disagreement is named.
#include "import/sampleStack.h"
#include "import/sequenceCheck.h"
#include "support/niftiFixture.h"
#include "support/programRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Eleven samples of FlipAngle 10, TR 5 ms, TE 2 ms, with one sample changed.
std::vector<SampleParameters> protocol(int changed = -1, SampleParameters change = {})
{
    // Each entry starts as file name, repetition time and echo time in seconds, then flip angle in
    // degrees. The rows below add a fifth and sixth value, the sample's kind and its spoiling
    // increment, which stay at their defaults here.
    std::vector<SampleParameters> samples(11, SampleParameters{"scan.json", 0.005, 0.002, 10.0});
    // The index counts from 0 while the warnings count samples from 1, so protocol(2, ...) changes
    // what a message calls sample 3. With the default of -1 all eleven samples stay equal and the
    // change is ignored.
    if (changed >= 0)
        samples[std::size_t(changed)] = change;
    return samples;
}

}  // namespace

// The test columns store their values through Qt's meta-type system, which needs this declaration
// before a vector of samples can be a column or be fetched. It has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<SampleParameters>)

class TestSequenceCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot ending in _data first and then calls the slot of the same name once for
    // each row it added, so the two names must stay paired.
    void mismatchesAreNamedSampleBySample_data();
    void mismatchesAreNamedSampleBySample();
    void sequenceFileIsReadOrRefused_data();
    void sequenceFileIsReadOrRefused();
    void sidecarBesideANiftiImageIsCompared_data();
    void sidecarBesideANiftiImageIsCompared();
    void volumesInAnotherOrderThanTheSequenceAreRefused();
    void theSimulatorsExampleSequencesAreRead_data();
    void theSimulatorsExampleSequencesAreRead();
};

void TestSequenceCheck::mismatchesAreNamedSampleBySample_data()
{
    QTest::addColumn<std::vector<SampleParameters>>("scan");
    QTest::addColumn<std::vector<SampleParameters>>("sequence");
    // Each entry is the beginning of one warning, in the order the warnings are returned; an empty
    // list means the row must give no warning.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("the same protocol") << protocol() << protocol() << QStringList();
    // 0.00502 s against 0.005 s and 10.04 degrees against 10 are both 0.4 percent off, just inside
    // the tolerance.
    QTest::newRow("within half a percent")
        << protocol(4, {"scan.json", 0.00502, 0.002, 10.04}) << protocol() << QStringList();
    QTest::newRow("a flip angle")
        << protocol(2, {"scan.json", 0.005, 0.002, 12.0}) << protocol()
        << QStringList{"sample 3: FlipAngle is 12 degrees in the scan (scan.json) but 10 degrees in seq.json"};
    // Here the sequence is the side that is changed: 5.0 is read as seconds, a thousand times the
    // scan's 0.005, and the message shows both values in seconds so that the slip in units stands
    // out.
    QTest::newRow("TR in milliseconds where seconds belong")
        << protocol() << protocol(0, {"seq.json", 5.0, 0.002, 10.0})
        << QStringList{"sample 1: RepetitionTime is 0.005 s in the scan (scan.json) but 5 s in seq.json"};
    // One sample can give several warnings, one for each parameter, with the repetition time
    // before the echo time. Index 10 also covers the end of the list.
    QTest::newRow("two parameters of the last sample")
        << protocol(10, {"scan.json", 0.006, 0.003, 10.0}) << protocol()
        << QStringList{"sample 11: RepetitionTime is 0.006 s", "sample 11: EchoTime is 0.003 s"};
    // An echo time missing from the sequence leaves nothing to compare, so the scan's 0.004 s
    // gives neither a mismatch nor a note that it was not checked.
    QTest::newRow("a bSSFP sample names no echo time")
        << protocol(5, {"scan.json", 0.005, 0.004, 10.0}) << protocol(5, {"seq.json", 0.005, std::nullopt, 10.0})
        << QStringList();
    // The opposite gap is reported: the sequence gives a flip angle and the scan does not, so the
    // user learns that sample 2 was not checked.
    QTest::newRow("sidecars without a flip angle")
        << protocol(1, {"scan.json", 0.005, 0.002, std::nullopt}) << protocol()
        << QStringList{"not checked against seq.json, as the scan's sidecars do not give them: FlipAngle of "
                       "sample 2"};
    QTest::newRow("another spoiling increment")
        << protocol(0, {"scan.json", 0.005, 0.002, 10.0, "spgr", 117.0})
        << protocol(0, {"seq.json", 0.005, 0.002, 10.0, "spgr", 50.0})
        << QStringList{
               "sample 1: SpoilingRFPhaseIncrement is 117 degrees in the scan (scan.json) but 50 degrees in "
               "seq.json; a dictionary simulated for another protocol gives wrong maps"};
    // A missing increment in an spgr sample of the sequence is not passed over like a missing echo
    // time, because it changes what is simulated. Compare the bssfp row at the end, where the same
    // gap gives no warning.
    QTest::newRow("RF spoiling where the sequence spoils ideally")
        << protocol(1, {"scan.json", 0.005, 0.002, 10.0, "spgr", 117.0})
        << protocol(1, {"seq.json", 0.005, 0.002, 10.0, "spgr"})
        << QStringList{
               "sample 2: the scan (scan.json) is RF-spoiled with a SpoilingRFPhaseIncrement of 117 "
               "degrees, but seq.json gives no increment and is simulated with ideal spoiling, which "
               "biases long T2s (docs/b1-and-spoiling.md); give \"SpoilingRFPhaseIncrement\": 117 in the "
               "sample"};
    QTest::newRow("an increment the sidecars do not give")
        << protocol() << protocol(2, {"seq.json", 0.005, 0.002, 10.0, "spgr", 117.0})
        << QStringList{"not checked against seq.json, as the scan's sidecars do not give them: "
                       "SpoilingRFPhaseIncrement of sample 3"};
    QTest::newRow("the same increment")
        << protocol(2, {"scan.json", 0.005, 0.002, 10.0, "spgr", 117.0})
        << protocol(2, {"seq.json", 0.005, 0.002, 10.0, "spgr", 117.0}) << QStringList();
    QTest::newRow("an increment of a sample the sequence does not spoil")
        << protocol(5, {"scan.json", 0.005, 0.0025, 10.0, "bssfp", 117.0})
        << protocol(5, {"seq.json", 0.005, 0.0025, 10.0, "bssfp"}) << QStringList();
}

void TestSequenceCheck::mismatchesAreNamedSampleBySample()
{
    // The names and types fetched must match the columns added in the _data slot.
    QFETCH(std::vector<SampleParameters>, scan);
    QFETCH(std::vector<SampleParameters>, sequence);
    QFETCH(QStringList, expected);
    const std::vector<std::string> warnings = sequenceMismatches(scan, sequence, "seq.json");
    QStringList got;
    for (const std::string &w : warnings)
        got << QString::fromStdString(w);
    // Comparing the sizes first catches surplus warnings, which the comparison of beginnings below
    // would miss, and keeps expected[i] in range, as a failed QCOMPARE leaves the function.
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(got[i].startsWith(expected[i]), qPrintable(got[i]));
}

void TestSequenceCheck::sequenceFileIsReadOrRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");  // empty: read
    // The flip angles run from 5 to 15 degrees, a different one for each sample, so a shifted or
    // swapped sample would show. No sample has an EchoTime, which the reading test relies on.
    QJsonArray eleven;
    for (int s = 0; s < 11; ++s)
        eleven.append(QJsonObject{{"kind", s < 5 ? "spgr" : "bssfp"}, {"FlipAngle", 5 + s},
                                  {"RepetitionTime", 0.005}, {"PhaseIncrement", 90}});
    QTest::newRow("eleven samples") << QJsonDocument(QJsonObject{{"samples", eleven}}).toJson() << QString();
    // The three refusals cover text that does not parse, an object without the samples key, and
    // valid JSON whose top level is an array. All must end in the same message.
    QTest::newRow("not JSON") << QByteArray("{\"samples\": [") << "is not a sequence of eleven samples";
    QTest::newRow("no samples") << QByteArray("{\"tr\": 5}") << "is not a sequence of eleven samples";
    QTest::newRow("a list, not an object") << QByteArray("[1, 2]") << "is not a sequence of eleven samples";
}

void TestSequenceCheck::sequenceFileIsReadOrRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const std::string path = utf8(dir.filePath("seq.json"));
    QVERIFY(writeFile(dir.filePath("seq.json"), text));
    std::vector<SampleParameters> samples;
    std::string error;
    const bool read = readSequenceFile(path, samples, error);
    if (!expected.isEmpty()) {
        QVERIFY(!read);
        QVERIFY2(QString::fromStdString(error).contains(expected), error.c_str());
        return;
    }
    QVERIFY2(read, error.c_str());
    QCOMPARE(samples.size(), std::size_t(11));
    // Index 7 was written as 5 + 7 = 12 degrees.
    QCOMPARE(*samples[7].flipAngle, 12.0);
    QCOMPARE(*samples[7].repetitionTime, 0.005);
    // A key absent from the file must leave the value unset, not zero: a zero would be compared
    // with the scan's echo time as if the sequence had given it.
    QVERIFY(!samples[7].echoTime);
}

void TestSequenceCheck::sidecarBesideANiftiImageIsCompared_data()
{
    QTest::addColumn<QByteArray>("sidecar");
    // Compared with the beginning of standard error, so a row may give just the first of several
    // warnings.
    QTest::addColumn<QByteArray>("warnings");  // %D: the directory
    QTest::addColumn<QByteArray>("note");      // on standard output; empty for none
    // One value for all eleven volumes, where the sequence's samples differ:
    // it can only be the first volume's, and says nothing of sample 7.
    QTest::newRow("one value for a 4-D image")
        << QByteArray(R"({"RepetitionTime": 0.0045, "EchoTime": 0.002, "FlipAngle": 20})") << QByteArray()
        << QByteArray("Note: the sidecar gives one value of RepetitionTime for all the volumes of scan.nii.gz (11), "
                      "where the samples of %D/seq.json differ, so it was compared with the sample of its first "
                      "volume alone");
    // An array per volume is checked volume by volume.
    QTest::newRow("an array of eleven")
        << QByteArray(R"({"RepetitionTime": [0.0045, 0.0045, 0.0045, 0.0045, 0.0045, 0.0045, 0.0045, 0.0045,)"
                      R"( 0.0045, 0.0045, 0.0045], "FlipAngle": [20]})")
        << QByteArray("relaxogram-import: warning: sample 7: RepetitionTime is 0.0045 s in the scan (%D/scan.nii.gz "
                      "volume 7) but 0.005 s in %D/seq.json; a dictionary simulated for another protocol gives wrong "
                      "maps\n")
        << QByteArray();
    // One value where the samples agree means every volume: each is compared.
    QTest::newRow("one value, samples alike")
        << QByteArray(R"({"FlipAngle": 25})")
        << QByteArray("relaxogram-import: warning: sample 1: FlipAngle is 25 degrees in the scan (%D/scan.nii.gz "
                      "volume 1) but 20 degrees in %D/seq.json")
        << QByteArray();
}

// A 4-D NIfTI image with a BIDS sidecar beside it, through the import tool.
void TestSequenceCheck::sidecarBesideANiftiImageIsCompared()
{
    QFETCH(QByteArray, sidecar);
    QFETCH(QByteArray, warnings);
    QFETCH(QByteArray, note);
    QTemporaryDir dir;
    TestGrid g;
    // Two voxels in each of the eleven volumes make the 22 values written below.
    g.nx = 2;
    QVERIFY(writeTestNifti(dir.filePath("scan.nii.gz"), g, 11, NIFTI_TYPE_FLOAT32, std::vector<double>(22, 1.0)));
    // Both endings, .nii and .gz, are dropped, so the sidecar is scan.json and not scan.nii.json.
    // The file written next has to carry that name to be found.
    QCOMPARE(sidecarPath(utf8(dir.filePath("scan.nii.gz"))), utf8(dir.filePath("scan.json")));
    QVERIFY(writeFile(dir.filePath("scan.json"), sidecar));
    QJsonArray samples;
    // Index 6, sample 7, is the one with another repetition time, which is what keeps a single
    // sidecar value from standing for all the volumes. The flip angle is 20 throughout, so a
    // single value of it does apply to each volume.
    for (int s = 0; s < 11; ++s)
        samples.append(QJsonObject{{"FlipAngle", 20}, {"RepetitionTime", s == 6 ? 0.005 : 0.0045}});
    QVERIFY(writeFile(dir.filePath("seq.json"), QJsonDocument(QJsonObject{{"samples", samples}}).toJson()));
    const Outcome run = runProgram(IMPORT_BINARY, {dir.filePath("scan.nii.gz"), "--sequence",
                                                   dir.filePath("seq.json"), "-o", dir.filePath("d")});
    // A disagreement with the protocol is a warning and does not stop the import, unlike volumes
    // in the wrong order, which end it with exit code 1.
    QCOMPARE(run.exitCode, 0);
    const QByteArray d = dir.path().toUtf8();
    // The temporary directory's path is known only at run time, so it replaces %D here. An empty
    // expectation would match any output, hence the exact comparison that follows.
    QVERIFY2(run.err.startsWith(QByteArray(warnings).replace("%D", d)), run.err.constData());
    if (warnings.isEmpty())
        QCOMPARE(run.err, QByteArray());
    else
        // (Eleven volumes and, without a TR in the sidecar, the list of what was not checked.)
        QCOMPARE(run.err.count("warning"), warnings.contains("sample 1:") ? 12 : 1);
    // Rows without a note also check that none is printed.
    QVERIFY2(note.isEmpty() ? !run.out.contains("Note:") : run.out.contains(QByteArray(note).replace("%D", d)),
             run.out.constData());
}

// A 4-D image whose sidecar's arrays give the samples' flip angles in reverse:
// its volumes fit the sequence only the other way round, which the import
// names instead of mapping them in the wrong order.
void TestSequenceCheck::volumesInAnotherOrderThanTheSequenceAreRefused()
{
    QTemporaryDir dir;
    TestGrid g;
    g.nx = 2;
    QVERIFY(writeTestNifti(dir.filePath("scan.nii"), g, 11, NIFTI_TYPE_FLOAT32, std::vector<double>(22, 1.0)));
    QJsonArray reversed, samples;
    for (int s = 0; s < 11; ++s) {
        // The scan runs 50, 46, ... 10 degrees and the sequence 10, 14, ... 50, so volume 1 fits
        // sample 11. The angles are all different, which leaves one order that fits; in the given
        // order just the middle sample, 30 degrees, agrees.
        reversed.append(50.0 - 4 * s);
        samples.append(QJsonObject{{"FlipAngle", 10.0 + 4 * s}});
    }
    QVERIFY(writeFile(dir.filePath("scan.json"), QJsonDocument(QJsonObject{{"FlipAngle", reversed}}).toJson()));
    QVERIFY(writeFile(dir.filePath("seq.json"), QJsonDocument(QJsonObject{{"samples", samples}}).toJson()));
    const Outcome run = runProgram(IMPORT_BINARY, {dir.filePath("scan.nii"), "--sequence",
                                                   dir.filePath("seq.json"), "-o", dir.filePath("d")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("the volumes of the images as given are not in the order of the samples of " +
                              dir.filePath("seq.json").toUtf8() + ", which they fit in another order: " +
                              dir.filePath("scan.nii").toUtf8() + " volume 1 is sample 1 by that order, sample 11 by"),
             run.err.constData());
    // A refused import must not leave an output directory behind.
    QVERIFY(!QFile::exists(dir.filePath("d")));
}

void TestSequenceCheck::theSimulatorsExampleSequencesAreRead_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("firstFlip");
    QTest::addColumn<double>("lastFlip");
    QTest::newRow("hybrid") << "hybrid.json" << 5.0 << 50.0;
    QTest::newRow("inversion-prepared bSSFP") << "ir-bssfp.json" << 70.0 << 70.0;
}

// The files the simulator reads: their protocol, sample by sample.
void TestSequenceCheck::theSimulatorsExampleSequencesAreRead()
{
    QFETCH(QString, file);
    QFETCH(double, firstFlip);
    QFETCH(double, lastFlip);
    std::vector<SampleParameters> samples;
    std::string error;
    QVERIFY2(readSequenceFile(utf8(QString(SEQUENCE_DIR) + "/" + file), samples, error), error.c_str());
    // The size is checked before front() and back(), which are undefined on an empty vector.
    QCOMPARE(samples.size(), std::size_t(11));
    QCOMPARE(*samples.front().flipAngle, firstFlip);
    QCOMPARE(*samples.back().flipAngle, lastFlip);
    for (const SampleParameters &s : samples)
        QCOMPARE(*s.repetitionTime, 0.005);
    // The same protocol in the sidecars: nothing to warn about.
    QVERIFY(sequenceMismatches(samples, samples, file.toStdString()).empty());
}

// The test needs no display, so it runs with a QCoreApplication. The .moc file is included because
// a Q_OBJECT class defined in a .cpp file needs its generated code in the same translation unit.
QTEST_GUILESS_MAIN(TestSequenceCheck)
#include "tst_sequenceCheck.moc"
