// SPDX-License-Identifier: MPL-2.0
// The sequence file: the shipped sequences, and every way a file can be wrong.

#include "simulate/sequenceFile.h"

#include "support/testFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Checks the reader of sequence files from both sides: input that must fill an Acquisition, and
// input that must be refused with a message pointing at the fault. Two small builders, withSample
// and train, put the JSON together as plain text, so one sample can be spoiled in ways a JSON
// library would not write, such as a key given twice. Most cases hand that text straight to
// parseSequence; readSequenceFile is used for the shipped files and for messages that must carry a
// path. The refusals form a table of rows run through one test body, and a further test puts good
// samples into the same frames to show that the frames themselves are accepted.
constexpr double kPi = 3.14159265358979323846;

const char *const kSpgr = R"({"kind": "spgr", "FlipAngle": 5, "RepetitionTime": 0.005, "EchoTime": 0.002})";
// Gives no EchoTime, which a bssfp sample may leave out; a row below shows that one given must be
// half the RepetitionTime.
const char *const kBssfp = R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 0.005, "PhaseIncrement": 90})";

// A file of eleven samples: the given one at position `at` (from 1), bSSFP elsewhere.
QByteArray withSample(int at, const QByteArray &sample, int count = 11)
{
    // This prefix is exactly 13 characters long, with the bracket as the last. Callers cut it off
    // with mid(12), which keeps the bracket, or mid(13), which drops it, so a change to the text
    // or its spacing must be carried over to them.
    QByteArray text = R"({"samples": [)";
    for (int i = 1; i <= count; ++i) {
        if (i > 1)
            text += ", ";
        // With `at` 0 no position matches, so the sample argument goes unused and all entries are
        // kBssfp. The explicit QByteArray gives both branches of the conditional the same type.
        text += i == at ? sample : QByteArray(kBssfp);
    }
    return text + "]}";
}

// One inverted train at a single TR and flip angle, with one sample for each echo listed. The list
// is written as given, unsorted and unchecked, so that wrong orders can be built; it needs eleven
// entries to make a complete file.
QByteArray train(const QList<int> &echoes)
{
    QByteArray text = R"({"samples": [)";
    for (int i = 0; i < echoes.size(); ++i)
        text += QByteArray(i ? ", " : "") +
                R"({"kind": "ir-bssfp", "FlipAngle": 70, "RepetitionTime": 0.005, "Preparation": "inversion", "TrainEcho": )" +
                QByteArray::number(echoes[i]) + "}";
    return text + "]}";
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data only supplies the
// rows for the slot of the same name without the ending.
class TestSequenceFile : public QObject {
    Q_OBJECT

private slots:
    void hybridSequenceReadsInItsUnits();
    void trainSequenceReadsItsEchoes();
    void badFilesAreRefusedNamingSampleAndKey_data();
    void badFilesAreRefusedNamingSampleAndKey();
    void goodSamplesAroundTheFaultsAreAccepted();
    void spoilingIncrementIsReadWhereGiven();
    void missingFileIsNamed();
};

void TestSequenceFile::hybridSequenceReadsInItsUnits()
{
    Acquisition a;
    std::string error;
    QVERIFY2(readSequenceFile(SEQUENCE_DIR "/hybrid.json", a, error), error.c_str());
    // Three spoiled samples, then four bSSFP samples at 15 degrees and four at 50; the index tests
    // below rely on this split at 3.
    const double flips[] = {5, 8, 14, 15, 15, 15, 15, 50, 50, 50, 50};
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        const AcquisitionSample &s = a.samples[i];
        QCOMPARE(s.kind, i < 3 ? SampleKind::Spgr : SampleKind::Bssfp);
        QCOMPARE(s.flipAngleDeg, flips[i]);
        QCOMPARE(s.trMs, 5.0);
        QCOMPARE(s.teMs, i < 3 ? 2.0 : 2.5);
        // The increments run 0, 90, 180, 270 degrees and start again at the second flip angle:
        // index 5 gives 2 * 90 = 180 degrees, or pi, and index 7 is back at 0. They are stored in
        // radians, though flip angles stay in degrees.
        if (i >= 3)
            QCOMPARE(s.phaseIncrementRad, double((i - 3) % 4) * 90.0 * kPi / 180.0);
    }
}

void TestSequenceFile::trainSequenceReadsItsEchoes()
{
    Acquisition a;
    std::string error;
    QVERIFY2(readSequenceFile(SEQUENCE_DIR "/ir-bssfp.json", a, error), error.c_str());
    // The gaps are deliberate input: echoes must rise along a train but need not be consecutive.
    const int echoes[] = {0, 1, 2, 3, 6, 12, 30, 80, 200, 500, 1000};
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        QCOMPARE(a.samples[i].kind, SampleKind::IrBssfp);
        QCOMPARE(a.samples[i].trainEcho, echoes[i]);
        QCOMPARE(a.samples[i].flipAngleDeg, 70.0);
        QVERIFY(a.samples[i].inverted);
    }
    // Without an inversion the train starts from equilibrium.
    QByteArray upright = train({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // QByteArray::replace changes every occurrence, so all eleven samples become upright, not just
    // the first.
    upright.replace("inversion", "none");
    QVERIFY2(parseSequence(upright, a, error), error.c_str());
    QVERIFY(!a.samples[0].inverted);
    // An upright train beside an inverted one at the same TR and flip angle
    // is a train of its own: its echoes need not follow the other's.
    QByteArray two = train({5, 6, 7, 8, 9, 10});
    // Five echoes here and six above make up the eleven samples a file must have.
    QByteArray second = train({0, 1, 2, 3, 4});
    second.replace("inversion", "none");
    // Joins the two lists by text: the end of the first is replaced by a comma and everything
    // after the second's opening bracket, whose own ending then closes the whole. This works
    // because "]}" occurs only once in the text train builds.
    two.replace("]}", ", " + second.mid(second.indexOf('[') + 1));
    QVERIFY2(parseSequence(two, a, error), error.c_str());
    // Index 5 is the last inverted sample, at echo 10, and index 6 the first upright one, at echo
    // 0. Within a single train that step back would be refused.
    QVERIFY(a.samples[5].inverted && !a.samples[6].inverted);
    QCOMPARE(a.samples[6].trainEcho, 0);
}

void TestSequenceFile::badFilesAreRefusedNamingSampleAndKey_data()
{
    // The column names and types must match the QFETCH lines of the test. The reason is only a
    // part of the expected message, so a row may stop at the sample and key where the rest of the
    // wording does not matter.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("{\"samples\": [") << "not valid JSON";
    QTest::newRow("a list at the top") << QByteArray("[1, 2]") << "top level must be an object";
    // The text also lacks "samples", yet the message must name the unknown key, which tells the
    // user more about a misspelling.
    QTest::newRow("no samples") << QByteArray("{\"sample\": []}") << "unknown top-level key \"sample\"";
    QTest::newRow("samples not a list") << QByteArray("{\"samples\": 11}") << "\"samples\" is missing or not a list";
    QTest::newRow("ten samples") << withSample(0, "", 10) << "holds 10 samples; the data format has exactly 11";
    QTest::newRow("twelve samples") << withSample(0, "", 12) << "holds 12 samples";
    QTest::newRow("a sample that is a number") << withSample(4, "7") << "sample 4: must be an object";
    // Without a kind the message has only the position; once a kind has been read it follows in
    // brackets, even an unknown one, as in the next row.
    QTest::newRow("no kind") << withSample(2, R"({"FlipAngle": 5})") << "sample 2: \"kind\" is missing";
    QTest::newRow("an unknown kind") << withSample(3, R"({"kind": "fisp", "FlipAngle": 5})")
                                     << "sample 3 (fisp): unknown \"kind\"";
    QTest::newRow("a missing flip angle")
        << withSample(5, R"({"kind": "spgr", "RepetitionTime": 0.005, "EchoTime": 0.002})")
        << "sample 5 (spgr): \"FlipAngle\" is missing";
    QTest::newRow("a flip angle as text")
        << withSample(1, R"({"kind": "spgr", "FlipAngle": "5", "RepetitionTime": 0.005, "EchoTime": 0.002})")
        << "sample 1 (spgr): \"FlipAngle\" must be a number";
    QTest::newRow("a flip angle of 0") << withSample(6, R"({"kind": "bssfp", "FlipAngle": 0, "RepetitionTime": 0.005, "PhaseIncrement": 0})")
                                       << "sample 6 (bssfp): \"FlipAngle\" must lie above 0";
    QTest::newRow("a flip angle of 200") << withSample(6, R"({"kind": "bssfp", "FlipAngle": 200, "RepetitionTime": 0.005, "PhaseIncrement": 0})")
                                         << "sample 6 (bssfp): \"FlipAngle\"";
    // The value 5 would be right in milliseconds but means 5 s here, above the limit of 1 s.
    // Position 11 also checks that samples are counted from 1 up to the last.
    QTest::newRow("TR in ms") << withSample(11, R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 5, "PhaseIncrement": 0})")
                              << "sample 11 (bssfp): \"RepetitionTime\" is in seconds";
    QTest::newRow("a negative TR") << withSample(2, R"({"kind": "spgr", "FlipAngle": 5, "RepetitionTime": -0.005, "EchoTime": 0.002})")
                                   << "sample 2 (spgr): \"RepetitionTime\"";
    // A TR near 0 gave NaN samples; one of a picosecond simulated for hours.
    QTest::newRow("a TR of 1e-300 s") << withSample(3, R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 1e-300, "PhaseIncrement": 0})")
                                      << "sample 3 (bssfp): \"RepetitionTime\" is in seconds and must lie from 0.0005 s to 1 s (1e-300 s given): no scanner";
    // The EchoTime is kept below the tiny TR, so that the TR is the only fault in the sample.
    QTest::newRow("a TR of a picosecond") << withSample(3, R"({"kind": "spgr", "FlipAngle": 5, "RepetitionTime": 1e-12, "EchoTime": 1e-13})")
                                          << "sample 3 (spgr): \"RepetitionTime\" is in seconds and must lie from 0.0005 s";
    // 0.00049 s lies just under the limit of 0.0005 s, and the sample is a train, so the limit is
    // checked on all three kinds across these rows.
    QTest::newRow("a TR just below half a millisecond")
        << withSample(3, R"({"kind": "ir-bssfp", "FlipAngle": 70, "RepetitionTime": 0.00049, "Preparation": "none", "TrainEcho": 0})")
        << "sample 3 (ir-bssfp): \"RepetitionTime\"";
    QTest::newRow("spgr without TE") << withSample(1, R"({"kind": "spgr", "FlipAngle": 5, "RepetitionTime": 0.005})")
                                     << "sample 1 (spgr): \"EchoTime\" is missing";
    QTest::newRow("spgr TE beyond TR") << withSample(1, R"({"kind": "spgr", "FlipAngle": 5, "RepetitionTime": 0.005, "EchoTime": 0.006})")
                                       << "sample 1 (spgr): \"EchoTime\" must lie above 0 and below";
    // Half of 0.005 s is 0.0025 s, so 0.002 s is refused, although it would be a valid EchoTime
    // for an spgr sample.
    QTest::newRow("bssfp TE off the middle")
        << withSample(7, R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 0.005, "EchoTime": 0.002, "PhaseIncrement": 0})")
        << "sample 7 (bssfp): \"EchoTime\" must be half the RepetitionTime";
    QTest::newRow("bssfp without increment") << withSample(8, R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 0.005})")
                                             << "sample 8 (bssfp): \"PhaseIncrement\" is missing";
    QTest::newRow("an increment in radians by mistake... of 1000")
        << withSample(8, R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 0.005, "PhaseIncrement": 1000})")
        << "sample 8 (bssfp): \"PhaseIncrement\" is in degrees";
    // The correct FlipAngle is there as well; without it the sample would have a second fault, the
    // missing key.
    QTest::newRow("a misspelt key")
        << withSample(9, R"({"kind": "bssfp", "Flipangle": 15, "FlipAngle": 15, "RepetitionTime": 0.005, "PhaseIncrement": 0})")
        << "sample 9 (bssfp): unknown key \"Flipangle\"";
    // Qt keeps the last of two values without a word.
    QTest::newRow("a key given twice")
        << withSample(9, R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 0.005, "FlipAngle": 50, "PhaseIncrement": 0})")
        << "the key \"FlipAngle\" is given twice in one object (line 1)";
    QTest::newRow("a key given twice, once escaped")
        << withSample(9, R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 0.005, "Flip\u0041ngle": 50, "PhaseIncrement": 0})")
        << "the key \"FlipAngle\" is given twice";
    // mid(12) keeps the opening bracket of the list, so the full list becomes the value of the
    // second "samples". The line break before that key is what makes the expected line number 2.
    QTest::newRow("the samples given twice") << "{\"samples\": [],\n\"samples\": " + withSample(0, "").mid(12)
                                             << "the key \"samples\" is given twice in one object (line 2)";
    // PhaseIncrement is a valid key for bssfp, so the allowed keys must depend on the sample's
    // kind. The next row checks the same the other way round.
    QTest::newRow("a key of another kind")
        << withSample(9, R"({"kind": "spgr", "FlipAngle": 5, "RepetitionTime": 0.005, "EchoTime": 0.002, "PhaseIncrement": 0})")
        << "sample 9 (spgr): unknown key \"PhaseIncrement\"";
    QTest::newRow("a spoiling increment on a balanced sample") << withSample(
        5,
        R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 0.005, "PhaseIncrement": 0, "SpoilingRFPhaseIncrement": 117})")
                                                               << "sample 5 (bssfp): unknown key "
                                                                  "\"SpoilingRFPhaseIncrement\"";
    QTest::newRow("a spoiling increment as text") << withSample(
        2,
        R"({"kind": "spgr", "FlipAngle": 5, "RepetitionTime": 0.005, "EchoTime": 0.002, "SpoilingRFPhaseIncrement": "117"})")
                                                  << "sample 2 (spgr): \"SpoilingRFPhaseIncrement\" must be "
                                                     "a number";
    QTest::newRow("a spoiling increment in radians... of 2000") << withSample(
        2,
        R"({"kind": "spgr", "FlipAngle": 5, "RepetitionTime": 0.005, "EchoTime": 0.002, "SpoilingRFPhaseIncrement": 2000})")
                                                                << "sample 2 (spgr): "
                                                                   "\"SpoilingRFPhaseIncrement\" is in "
                                                                   "degrees and must lie from -360 to 360";
    QTest::newRow("a train without preparation")
        << withSample(4, R"({"kind": "ir-bssfp", "FlipAngle": 70, "RepetitionTime": 0.005, "TrainEcho": 0})")
        << "sample 4 (ir-bssfp): \"Preparation\" is missing";
    QTest::newRow("an unknown preparation")
        << withSample(4, R"({"kind": "ir-bssfp", "FlipAngle": 70, "RepetitionTime": 0.005, "Preparation": "saturation", "TrainEcho": 0})")
        << "sample 4 (ir-bssfp): \"Preparation\" must be \"inversion\" or \"none\"";
    QTest::newRow("a fractional echo")
        << withSample(4, R"({"kind": "ir-bssfp", "FlipAngle": 70, "RepetitionTime": 0.005, "Preparation": "none", "TrainEcho": 2.5})")
        << "sample 4 (ir-bssfp): \"TrainEcho\" must be a whole number";
    // One above the largest echo allowed, 5000.
    QTest::newRow("an echo beyond the longest train")
        << withSample(4, R"({"kind": "ir-bssfp", "FlipAngle": 70, "RepetitionTime": 0.005, "Preparation": "none", "TrainEcho": 5001})")
        << "sample 4 (ir-bssfp): \"TrainEcho\" must be a whole number from 0 to 5000";
    QTest::newRow("a negative echo")
        << withSample(4, R"({"kind": "ir-bssfp", "FlipAngle": 70, "RepetitionTime": 0.005, "Preparation": "none", "TrainEcho": -1})")
        << "sample 4 (ir-bssfp): \"TrainEcho\"";
    // Echo 5 at index 5 follows echo 6 at index 4, which the message counts as samples 6 and 5.
    QTest::newRow("echoes out of order") << train({0, 1, 2, 3, 6, 5, 30, 80, 200, 500, 1000})
                                         << "sample 6 (ir-bssfp): \"TrainEcho\" 5 must come after echo 6 of sample 5";
    // Equal neighbours are refused too: echoes within a train must rise strictly.
    QTest::newRow("an echo twice") << train({0, 1, 2, 3, 6, 12, 30, 80, 200, 200, 1000})
                                   << "sample 10 (ir-bssfp): \"TrainEcho\" 200 must come after echo 200";
}

void TestSequenceFile::badFilesAreRefusedNamingSampleAndKey()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    Acquisition a;
    // A copy of the untouched Acquisition, to show that a refused file does not write into the
    // caller's object.
    const Acquisition before = a;
    std::string error;
    QVERIFY(!parseSequence(json, a, error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
    // In most rows sample 1 is sound and the fault comes later, so a parser that filled the
    // caller's object as it went could already have changed this field. Only this one field is
    // compared.
    QCOMPARE(a.samples[0].flipAngleDeg, before.samples[0].flipAngleDeg);  // left as it was
}

void TestSequenceFile::goodSamplesAroundTheFaultsAreAccepted()
{
    // The files of the rows above with a good sample in place of the faulty one.
    for (int at = 1; at <= 11; ++at) {
        // A fresh Acquisition on each pass, so that no value from the pass before can satisfy the
        // checks.
        Acquisition a;
        std::string error;
        QVERIFY2(parseSequence(withSample(at, kSpgr), a, error), error.c_str());
        QCOMPARE(a.samples[std::size_t(at - 1)].kind, SampleKind::Spgr);
        QCOMPARE(a.samples[std::size_t(at - 1)].teMs, 2.0);
    }
    Acquisition a;
    std::string error;
    // The echoes of the out-of-order row with 5 and 6 put in rising order, so the refusal there
    // came from the order alone.
    QVERIFY2(parseSequence(train({0, 1, 2, 3, 5, 6, 30, 80, 200, 500, 1000}), a, error), error.c_str());
    // mid(13) drops the opening bracket too, since the new prefix brings its own. A "description"
    // is thus accepted at the top level, where other unknown keys are refused.
    QVERIFY2(parseSequence(R"({"description": "eleven cycles", "samples": [)" + withSample(0, "").mid(13), a, error),
             error.c_str());
}

void TestSequenceFile::spoilingIncrementIsReadWhereGiven()
{
    Acquisition a;
    std::string error;
    QVERIFY2(parseSequence(withSample(3, R"({"kind": "spgr", "FlipAngle": 5, "RepetitionTime": 0.005, )"
                                         R"("EchoTime": 0.002, "SpoilingRFPhaseIncrement": -50})"),
                           a, error),
             error.c_str());
    // The value stays in degrees and may be negative. If the key had not been read, value_or would
    // give 0 and the comparison would fail instead of reading an empty optional.
    QCOMPARE(a.samples[2].spoilingIncrementDeg.value_or(0.0), -50.0);
    // Without the key the sample is spoiled ideally, as before.
    QVERIFY2(readSequenceFile(SEQUENCE_DIR "/hybrid.json", a, error), error.c_str());
    // The same Acquisition held -50 at index 2 from the parse above, so this also shows that
    // reading a new file clears an increment left by an earlier one.
    for (const AcquisitionSample &s : a.samples)
        QVERIFY(!s.spoilingIncrementDeg);
}

void TestSequenceFile::missingFileIsNamed()
{
    // A new, empty directory, removed again when the object goes out of scope, so none.json cannot
    // exist in it.
    QTemporaryDir dir;
    Acquisition a;
    std::string error;
    QVERIFY(!readSequenceFile(dir.filePath("none.json"), a, error));
    QVERIFY2(QString::fromStdString(error).contains(dir.filePath("none.json")), error.c_str());
    // A faulty file's message starts with its name.
    QVERIFY(writeFile(dir.filePath("short.json"), withSample(0, "", 3)));
    // Three samples are valid JSON but too few, so the file opens and the refusal comes from its
    // contents.
    QVERIFY(!readSequenceFile(dir.filePath("short.json"), a, error));
    // startsWith is stricter than the contains used for the absent file: the path and a colon must
    // come before the parser's own message.
    QVERIFY2(QString::fromStdString(error).startsWith(dir.filePath("short.json") + ": "), error.c_str());
}

// Supplies main with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestSequenceFile)
#include "tst_sequenceFile.moc"
