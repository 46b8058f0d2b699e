// SPDX-License-Identifier: MPL-2.0
// relaxogram-export --bids on an imported scan, as a BIDS pipeline takes it:
// the dataset's files and names, the sidecars, the BIDS validator's verdict
// and the maps read back by nibabel, T1 in seconds; NIfTI-2 in, NIfTI-2 out.

#include "support/consoleFixture.h"
#include "support/niftiFixture.h"

#include <zlib.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QJsonObject readJson(const QString &path) { return QJsonDocument::fromJson(readFile(path)).object(); }

// A scan of 8 x 6 x 4 voxels of 2 x 6 x 4 mm whose voxel n has the samples
// of dictionary entry n, written with a sidecar of per-volume arrays, and
// that dictionary: T1 of voxel n 1000 + 7 n ms. (The BIDS validator takes a
// compressed image smaller than a NIfTI header for a broken one: every map
// holds values that compress little.)
constexpr int kVoxels = 8 * 6 * 4;
double sample(int n, int s) { return 100.0 + n + 10.0 * s + 0.01 * n * s; }
int scattered(int n, int modulus) { return int((std::uint32_t(n) * 2654435761u >> 7) % std::uint32_t(modulus)); }

void writeScan(const QString &dir, int niftiVersion)
{
    TestGrid g;
    g.nx = 8;
    g.ny = 6;
    g.nz = 4;
    g.dx = 2.f;
    g.dy = 6.f;
    g.dz = 4.f;
    const std::size_t voxels = std::size_t(g.nx) * g.ny * g.nz;
    std::vector<double> values(voxels * 11);
    QByteArray dictionary;
    for (int e = 0; e < kVoxels; ++e) {
        for (int s = 0; s < 11; ++s)
            dictionary += QByteArray::number(sample(e, s), 'g', 17) + ' ';
        dictionary += QByteArray::number(1000 + 7 * e) + " " + QByteArray::number(40 + scattered(e, 97)) + " 4 " +
                      QByteArray::number(scattered(e + 5, 9)) + " " + QByteArray::number(0.9 + 0.001 * scattered(e, 89)) +
                      "\n";
    }
    for (std::size_t n = 0; n < voxels; ++n)
        for (int s = 0; s < 11; ++s)
            values[std::size_t(s) * voxels + n] = sample(int(n), s);
    QVERIFY(writeTestNifti(dir + "/scan.nii.gz", g, 11, NIFTI_TYPE_FLOAT32, values, 0.f, 0.f, niftiVersion));
    QJsonArray flips, samples;
    for (int s = 0; s < 11; ++s) {
        flips.append(5.0 + s);
        samples.append(QJsonObject{{"kind", "spgr"}, {"FlipAngle", 5.0 + s}, {"RepetitionTime", 0.005}});
    }
    QVERIFY(writeFile(dir + "/scan.json",
                      QJsonDocument(QJsonObject{{"FlipAngle", flips}, {"RepetitionTime", 0.005}}).toJson()));
    QVERIFY(writeFile(dir + "/sequence.json", QJsonDocument(QJsonObject{{"samples", samples}}).toJson()));
    QVERIFY(writeFile(dir + "/Database.txt", dictionary));
}

// Imports, matches and writes a residual map beside the five, as a run will.
void mapScan(const QString &dir)
{
    const auto imported = runProgram(IMPORT_BINARY,
                                     {dir + "/scan.nii.gz", "--dictionary", dir + "/Database.txt", "--scale",
                                      "1", "--sequence", dir + "/sequence.json", "-o", dir + "/data"});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    QCOMPARE(imported.err, QByteArray());
    QCOMPARE(runConsole(dir + "/data").exitCode, 0);
    QByteArray residual;
    for (int r = 0; r < 24; ++r)
        residual += "0.001 0.002 0.003 0.004 0.005 0.006 0.007 0.008 \n";
    QVERIFY(writeFile(dir + "/data/residual.txt", residual));
}

// The header size of a .nii.gz file: 348 for NIfTI-1, 540 for NIfTI-2.
int headerSize(const QString &path)
{
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    qint32 size = 0;
    const bool read = file && gzread(file, &size, 4) == 4;
    if (file)
        gzclose(file);
    return read ? size : -1;
}

}  // namespace

class TestBidsExport : public QObject {
    Q_OBJECT

private slots:
    void datasetPassesTheValidatorAndReadsInNibabel();
    void prefixesThatAreNotBidsAreRefused_data();
    void prefixesThatAreNotBidsAreRefused();
    void niftiTwoInGivesNiftiTwoOut();
    void offresonanceSidecarsSayWhenTheSignIsUndetermined_data();
    void offresonanceSidecarsSayWhenTheSignIsUndetermined();
};

void TestBidsExport::datasetPassesTheValidatorAndReadsInNibabel()
{
    QTemporaryDir tmp;
    writeScan(tmp.path(), 1);
    mapScan(tmp.path());
    const QString data = tmp.filePath("data");
    const auto exported = runProgram(EXPORT_BINARY, {data, "--bids", "sub-01_ses-2_acq-hybrid"});
    QVERIFY2(exported.exitCode == 0, exported.err.constData());

    const QString bids = data + "/bids";
    const QString anat = bids + "/sub-01/ses-2/anat/sub-01_ses-2_acq-hybrid_";
    for (const char *name : {"T1map", "T2map", "M0map", "desc-rozptyl_map", "desc-offresonance_map",
                             "desc-residual_map"}) {
        QVERIFY2(QFile::exists(anat + name + ".nii.gz"), name);
        QVERIFY2(QFile::exists(anat + name + ".json"), name);
    }
    QVERIFY(QFile::exists(bids + "/sub-01/figures/sub-01_ses-2_acq-hybrid_overview_slice003.png"));
    const QJsonObject description = readJson(bids + "/dataset_description.json");
    QCOMPARE(description.value("DatasetType").toString(), QString("derivative"));
    QCOMPARE(description.value("GeneratedBy").toArray()[0].toObject().value("Name").toString(), QString("relaxogram"));
    const QByteArray ignored = readFile(bids + "/.bidsignore");
    for (const char *pattern : {"*_desc-rozptyl_map.*", "*_desc-offresonance_map.*", "*_desc-residual_map.*",
                                "figures/"})
        QVERIFY2(ignored.contains(pattern), pattern);

    const QJsonObject t1 = readJson(anat + "T1map.json");
    QCOMPARE(t1.value("Units").toString(), QString("s"));
    QVERIFY(!t1.value("GeneratedBy").toArray()[0].toObject().value("Version").toString().isEmpty());
    QCOMPARE(t1.value("Dictionary").toString(), tmp.filePath("Database.txt"));
    QCOMPARE(t1.value("Sequence").toString(), tmp.filePath("sequence.json"));
    QVERIFY(t1.value("Sources").toArray().contains(data + "/T1map.txt"));
    QCOMPARE(readJson(anat + "M0map.json").value("Units").toString(), QString("arbitrary"));
    QCOMPARE(readJson(anat + "desc-offresonance_map.json").value("Units").toString(), QString("Hz"));
    // The default names and units stay as they are beside it.
    QVERIFY(runProgram(EXPORT_BINARY, {data}).exitCode == 0);
    QCOMPARE(readJson(data + "/export/T1map.json").value("Units").toString(), QString("ms"));
    QVERIFY(QFile::exists(data + "/export/residual.nii.gz"));

    // The BIDS validator finds no error (warnings such as the missing authors are allowed).
    const Outcome install = runProgram(INSTALL_BIDS_VALIDATOR, {}, 600000);
    QVERIFY(install.finished);
    if (install.exitCode == 2)
        QSKIP(qPrintable("the BIDS validator cannot be installed: " + install.err.trimmed()));
    QVERIFY2(install.exitCode == 0, install.err.constData());
    const QString validator = QString::fromUtf8(install.out.trimmed());
    const auto validated = runProgram(validator, {bids}, 300000);
    QVERIFY2(validated.exitCode == 0 && !validated.out.contains("[ERR]"), validated.out.constData());

    // nibabel reads the maps: T1 in seconds on the scan's 2 x 6 x 4 mm grid.
    const Outcome python = runProgram(
        "/usr/bin/python3",
        {"-c",
         "import sys, nibabel, numpy\n"
         "t1 = nibabel.load(sys.argv[1])\n"
         "v = t1.get_fdata()\n"
         "want = 1.0 + 0.007 * numpy.arange(v.size).reshape(v.shape, order='F')\n"
         "print(t1.shape, tuple(float(z) for z in t1.header.get_zooms()), "
         "float(numpy.abs(v - want).max()) < 1e-6)\n",
         anat + "T1map.nii.gz"},
        60000);
    QVERIFY(python.finished);
    QVERIFY2(python.exitCode == 0, python.err.constData());
    QCOMPARE(python.out.trimmed(), QByteArray("(8, 6, 4) (2.0, 6.0, 4.0) True"));
}

void TestBidsExport::prefixesThatAreNotBidsAreRefused_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::newRow("no subject") << "ses-1";
    QTest::newRow("entities out of order") << "sub-01_acq-x_ses-1";
    QTest::newRow("a label with an underscore") << "sub-0_1";
    QTest::newRow("a path") << "../sub-01";
}

// Refused before anything is written.
void TestBidsExport::prefixesThatAreNotBidsAreRefused()
{
    QFETCH(QString, prefix);
    QTemporaryDir tmp;
    writeScan(tmp.path(), 1);
    mapScan(tmp.path());
    const auto exported = runProgram(EXPORT_BINARY, {tmp.filePath("data"), "--bids", prefix});
    QCOMPARE(exported.exitCode, 1);
    QVERIFY2(exported.err.contains("is not a BIDS file name prefix: sub-<label>"), exported.err.constData());
    QVERIFY(!QFile::exists(tmp.filePath("data/bids")));
}

// A NIfTI-2 scan (niftilib reads it; it used to be refused) comes back as
// NIfTI-2 maps, by default and in the BIDS dataset alike.
void TestBidsExport::niftiTwoInGivesNiftiTwoOut()
{
    QTemporaryDir tmp;
    writeScan(tmp.path(), 2);
    QCOMPARE(headerSize(tmp.filePath("scan.nii.gz")), 540);
    mapScan(tmp.path());
    const QString data = tmp.filePath("data");
    QCOMPARE(readJson(data + "/geometry.json").value("niftiVersion").toInt(), 2);
    QVERIFY(runProgram(EXPORT_BINARY, {data}).exitCode == 0);
    QVERIFY(runProgram(EXPORT_BINARY, {data, "--bids", "sub-02"}).exitCode == 0);
    QCOMPARE(headerSize(data + "/export/T1map.nii.gz"), 540);
    QCOMPARE(headerSize(data + "/bids/sub-02/anat/sub-02_T1map.nii.gz"), 540);
    // A NIfTI-1 scan's maps stay NIfTI-1, its geometry file as it was.
    QTemporaryDir one;
    writeScan(one.path(), 1);
    mapScan(one.path());
    QVERIFY(!readJson(one.filePath("data/geometry.json")).contains("niftiVersion"));
    QVERIFY(runProgram(EXPORT_BINARY, {one.filePath("data")}).exitCode == 0);
    QCOMPARE(headerSize(one.filePath("data/export/T1map.nii.gz")), 348);
}

QTEST_GUILESS_MAIN(TestBidsExport)
#include "tst_bidsExport.moc"

void TestBidsExport::offresonanceSidecarsSayWhenTheSignIsUndetermined_data()
{
    QTest::addColumn<QByteArray>("description");  // the data directory's DatabaseInfo.txt; null: none
    QTest::addColumn<bool>("undetermined");
    QTest::addColumn<QByteArray>("warning");
    const QByteArray head = "# Written by relaxogram-simulate with Database.txt; describes its entries.\n"
                            "version 1\nentries 192\nbytes 1\n";
    QTest::newRow("no description") << QByteArray() << false << QByteArray();
    QTest::newRow("a sign the samples tell") << head + "offresonance-sign determined\n"
                                             << false << QByteArray();
    QTest::newRow("a sign they cannot tell") << head + "offresonance-sign undetermined\n"
                                             << true << QByteArray();
    QTest::newRow("a description that cannot be read")
        << head + "offresonance-sign perhaps\n"
        << false
        << QByteArray(
               "DatabaseInfo.txt, line 5: \"offresonance-sign\" is \"determined\" or \"undetermined\"; the "
               "sidecars say nothing of the sign of the off-resonance");
}

// The off-resonance map's sidecars, by default and in a BIDS dataset, say
// that it holds |f| when the dictionary's description says the acquisition
// cannot tell the sign; no other map's sidecar says it.
void TestBidsExport::offresonanceSidecarsSayWhenTheSignIsUndetermined()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, undetermined);
    QFETCH(QByteArray, warning);
    QTemporaryDir tmp;
    writeScan(tmp.path(), 1);
    mapScan(tmp.path());
    const QString data = tmp.filePath("data");
    if (!description.isNull())
        QVERIFY(writeFile(data + "/DatabaseInfo.txt", description));
    const QString said =
        "the sign of the off-resonance is undetermined by this acquisition; the map holds |f|";
    for (const QStringList &arguments : {QStringList{data}, QStringList{data, "--bids", "sub-01"}}) {
        const auto exported = runProgram(EXPORT_BINARY, arguments);
        QVERIFY2(exported.exitCode == 0, exported.err.constData());
        QVERIFY2(warning.isEmpty() ? !exported.err.contains("DatabaseInfo.txt")
                                   : exported.err.contains(warning),
                 exported.err.constData());
        const bool bids = arguments.size() > 1;
        const QString folder = bids ? data + "/bids/sub-01/anat/sub-01_" : data + "/export/";
        const QJsonObject offresonance = readJson(
            folder + (bids ? "desc-offresonance_map.json" : "OffresonanceMapa.json"));
        QVERIFY(!offresonance.isEmpty());
        QCOMPARE(offresonance.value("Description").toString(), undetermined ? said : QString());
        const QJsonObject t2 = readJson(folder + "T2map.json");
        QVERIFY(!t2.isEmpty());
        QVERIFY(!t2.contains("Description"));
    }
}
