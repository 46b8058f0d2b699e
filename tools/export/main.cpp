// relaxogram-export: pictures (PNG) and NIfTI images of the five maps of a
// data directory.

#include "base/fileDescriptor.h"
#include "base/interruption.h"
#include "base/memoryBudget.h"
#include "export/gridExport.h"
#include "export/mapOutput.h"
#include "export/mapPicture.h"
#include "export/mapSet.h"
#include "export/niftiWriter.h"
#include "maps/mapJournal.h"
#include "toolkit/inputFile.h"
#include "toolkit/outputFiles.h"
#include "toolkit/toolCommandLine.h"

#include <QGuiApplication>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <vector>

namespace {

// What the export holds per voxel of a grid at most: the five maps as
// numbers, the mask, a map's voxels, its image and the image compressed.
constexpr std::size_t kExportBytesPerVoxel = 64;

bool exists(int directory, const std::string &name)
{
    struct stat info {};
    return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// "NAME=LOW:HIGH": the colour window of one map, named by its title (T1, T2,
// rozptyl, off-resonance or offresonance, M0), case ignored.
bool parseRange(const QString &text, std::vector<PictureStyle> &styles, std::string &error)
{
    const int equals = text.indexOf('=');
    const QStringList bounds = text.mid(equals + 1).split(':');
    const QString name = text.left(equals).trimmed().remove('-');
    const auto &kinds = mapKinds();
    std::size_t which = kinds.size();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (name.compare(QString(kinds[i].title).remove('-'), Qt::CaseInsensitive) == 0)
            which = i;
    bool lowOk = false, highOk = false;
    const double low = bounds.size() == 2 ? bounds[0].toDouble(&lowOk) : 0.0;
    const double high = bounds.size() == 2 ? bounds[1].toDouble(&highOk) : 0.0;
    if (equals < 0 || which == kinds.size() || !lowOk || !highOk || !std::isfinite(low)
        || !std::isfinite(high) || !(low < high)) {
        error = "--range: \"" + text.toStdString()
                + "\" is not MAP=LOW:HIGH with MAP one of T1, T2, rozptyl, offresonance, M0 and LOW below HIGH";
        return false;
    }
    styles[which].fixedWindow = true;
    styles[which].low = low;
    styles[which].high = high;
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Nothing is shown on a screen: draw offscreen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QGuiApplication app(argc, argv);
    // A full disk or a file size limit is a write error with its reason.
    ignoreWriteFailureSignals();
    ToolCommandLine commandLine("relaxogram-export",
        "Writes a PNG picture with a colour bar and a NIfTI-1 image (.nii.gz, float32) of each of the five\n"
        "maps of DIR (" + QString(mapFileNames(", ").c_str()) + "), and an\n"
        "overview picture of all five. When the maps hold the rows of several runs, the last run is taken:\n"
        "its number of rows comes from --rows or else from DIR/" + kPixelInput.fileName + ".\n"
        "When DIR holds geometry.json (written by relaxogram-import), each map is written on the scan's grid\n"
        "instead (its dimensions, voxel sizes, qform and sform), M0 in the scan's units and NaN outside the\n"
        "mask, with a JSON sidecar naming its quantity and unit; the pictures show one slice (--slice) or\n"
        "there is one overview per slice.");
    QCommandLineParser &parser = commandLine.parser();
    const auto fail = [&](const std::string &message) { return commandLine.fail(message); };
    parser.addPositionalArgument("DIR", "Data directory holding the five maps.");
    parser.addOption({{"o", "output"}, "Directory for the pictures and images; default DIR/export.", "directory"});
    parser.addOption({"rows", "Rows of one image.", "count"});
    parser.addOption({"slice", "With geometry.json: the slice (k, from 0) to draw; default every slice.", "k"});
    parser.addOption({"range",
                      "Colour window of one map, e.g. T1=0:2500 (default: the 2nd to 98th percentile "
                      "of its values); may be given for each map.",
                      "MAP=LOW:HIGH"});
    commandLine.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.size() != 1)
        return fail("give exactly one data directory; see --help");
    const std::string directory = args.first().toStdString();

    int rows = 0;
    if (parser.isSet("rows")) {
        bool ok = false;
        rows = parser.value("rows").toInt(&ok);
        if (!ok || rows <= 0)
            return fail("--rows: \"" + parser.value("rows").toStdString() + "\" is not a positive whole number");
    }

    // Everything read from the directory is opened through it, never through a link.
    const FileDescriptor data(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (data.get() < 0)
        return fail("cannot read the directory " + directory + ": " + std::strerror(errno));
    // A journal is on disk only while a run writes the maps, or after one was
    // cut off in the middle: the maps may then hold part of its rows.
    const std::string journal = journalPath(directory);
    struct stat journalInfo {};
    if (::lstat(journal.c_str(), &journalInfo) == 0)
        return fail(journal + " is there: a run on " + directory + " was cut off while it wrote the maps (or is "
                    "writing them now), so they may hold part of its rows; run relaxogram once to roll the maps "
                    "back, then export again");

    // A scan imported with its geometry: the maps go back on its grid.
    DataGeometry geometry;
    const std::string geometryPath = directory + "/" + kGeometryFileName;
    const bool onGrid = exists(data.get(), kGeometryFileName);
    std::string geometryError;
    if (onGrid && !readGeometryFile(data.get(), kGeometryFileName, geometryPath, memoryBudget() / kExportBytesPerVoxel,
                                    geometry, geometryError))
        return fail(geometryError);
    int slice = -1;
    if (parser.isSet("slice")) {
        bool ok = false;
        slice = parser.value("slice").toInt(&ok);
        if (!onGrid)
            return fail("--slice needs a scan imported with its " + std::string(kGeometryFileName));
        if (!ok || slice < 0 || slice >= geometry.grid.dims[2])
            return fail("--slice: \"" + parser.value("slice").toStdString() + "\" is not a slice from 0 to " +
                        std::to_string(geometry.grid.dims[2] - 1));
    }
    if (onGrid) {
        // The geometry file's reader keeps the rows within an int.
        const int gridRows = geometry.grid.dims[1] * geometry.grid.dims[2];
        if (rows > 0 && rows != gridRows)
            return fail("--rows " + std::to_string(rows) + " does not match the " + std::to_string(gridRows) +
                        " rows of the grid in " + geometryPath);
        rows = gridRows;
    } else if (rows == 0) {
        if (isSymbolicLink(data.get(), kPixelInput.fileName))
            return fail(directory + "/" + kPixelInput.fileName + " is a symbolic link, which the export does not "
                        "follow: give the rows of the image with --rows");
        rows = mapRowsOfPixelFile(directory + "/" + kPixelInput.fileName);
    }

    const auto &kinds = mapKinds();
    std::vector<PictureStyle> styles(kinds.size());
    std::string error;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        styles[i].unit = QString::fromUtf8(shownUnit(kinds[i]));
    for (const QString &range : parser.values("range"))
        if (!parseRange(range, styles, error))
            return fail(error);

    const MapSet set = readMapSet(directory, rows);
    if (!set.ok)
        return fail(set.error);
    for (const std::string &note : set.notes)
        std::cout << note << std::endl;
    if (onGrid && !gridMismatch(set, geometry).empty())
        return fail(gridMismatch(set, geometry));

    MapOutput output;
    output.path = parser.isSet("output") ? parser.value("output").toStdString() : directory + "/export";
    // The default output lies inside the data directory: never through a link.
    output.directory = parser.isSet("output") ? openOutputDirectory(output.path, true, error)
                                              : openOutputSubdirectory(data.get(), "export", output.path, error);
    const FileDescriptor outputDirectory(output.directory);
    if (output.directory < 0)
        return fail(error);

    std::vector<QImage> pictures;
    if (onGrid) {
        const ViewerFlips flips = viewerFlips(geometry.grid);
        const auto draw = [&](const MapGrid &map, std::size_t i) {
            PictureStyle style = styles[i];
            style.flipRows = flips.rows;
            style.flipColumns = flips.columns;
            return renderMapPicture(map, kinds[i].title, style);
        };
        if (!exportOnGrid(set, geometry, output, slice, draw, error))
            return fail(error);
        return 0;
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string base = kinds[i].baseName;
        pictures.push_back(renderMapPicture(set.maps[i], kinds[i].title, styles[i]));
        if (!savePicture(pictures.back(), output, base + ".png", error) ||
            !writeNiftiMap(set.maps[i], output.directory, base + ".nii.gz", output.pathOf(base + ".nii.gz"),
                           std::string(kinds[i].title) + " map from " + kinds[i].fileName, error))
            return fail(error);
        std::cout << "Wrote " << output.pathOf(base + ".png") << " and " << kinds[i].baseName << ".nii.gz"
                  << std::endl;
    }
    if (!savePicture(renderOverview(pictures.data(), int(pictures.size())), output, "overview.png", error))
        return fail(error);
    std::cout << "Wrote " << output.pathOf("overview.png") << std::endl;
    return 0;
}
