// SPDX-License-Identifier: MPL-2.0
// relaxogram-export: pictures (PNG) and NIfTI images of the five maps of a
// data directory (and of the residual where a run wrote one), by default or
// as a BIDS derivative dataset.

#include "base/entryText.h"
#include "base/fileDescriptor.h"
#include "base/interruption.h"
#include "base/memoryBudget.h"
#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "export/bidsNaming.h"
#include "export/gridExport.h"
#include "export/mapOutput.h"
#include "export/mapPicture.h"
#include "export/mapSet.h"
#include "export/niftiWriter.h"
#include "read/dictionaryInfo.h"
#include "toolkit/inputFile.h"
#include "toolkit/mapsDirectory.h"
#include "toolkit/outputFiles.h"
#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

// What the export holds per voxel of a grid at most: the five maps as
// numbers, the mask, a map's voxels, its image and the image compressed.
constexpr std::size_t kExportBytesPerVoxel = 64;

// Makes (when missing) and opens the folders of path (a/b/c) one by one
// inside the directory `parent`, never through a link; shown is parent's path.
MapOutput openFolders(const MapOutput &parent, const std::string &path, std::vector<FileDescriptor> &held)
{
    MapOutput folder = parent;
    std::string error;
    for (const QString &name : QString::fromStdString(path).split('/', Qt::SkipEmptyParts)) {
        const std::string shown = folder.pathOf(name.toStdString());
        const int fd = openOutputSubdirectory(folder.directory, name.toStdString(), shown, error);
        if (fd < 0)
            throw ToolFailure(error);
        held.emplace_back(fd);
        folder.directory = fd;
        folder.path = shown;
    }
    return folder;
}

bool exists(int directory, const std::string &name)
{
    struct stat info {};
    return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// "NAME=LOW:HIGH": the colour window of one map, named by its title (T1, T2,
// rozptyl, off-resonance or offresonance, M0, residual), case ignored.
void parseRange(const QString &text, std::vector<PictureStyle> &styles)
{
    const int equals = text.indexOf('=');
    const QStringList bounds = text.mid(equals + 1).split(':');
    const QString name = text.left(equals).trimmed().remove('-');
    std::vector<MapInfo> kinds(mapKinds().begin(), mapKinds().end());
    kinds.push_back(kResidualMap);
    std::size_t which = kinds.size();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (name.compare(QString(kinds[i].title).remove('-'), Qt::CaseInsensitive) == 0)
            which = i;
    bool lowOk = false, highOk = false;
    const double low = bounds.size() == 2 ? bounds[0].toDouble(&lowOk) : 0.0;
    const double high = bounds.size() == 2 ? bounds[1].toDouble(&highOk) : 0.0;
    if (equals < 0 || which == kinds.size() || !lowOk || !highOk || !std::isfinite(low) || !std::isfinite(high) ||
        !(low < high))
        throw ToolFailure("--range: \"" + text.toStdString() +
                          "\" is not MAP=LOW:HIGH with MAP one of T1, T2, rozptyl, offresonance, M0, residual and "
                          "LOW below HIGH");
    styles[which].fixedWindow = true;
    styles[which].low = low;
    styles[which].high = high;
}

void usage(ToolCommandLine &commandLine)
{
    commandLine.addPositionalArgument("DIR", "Data directory holding the five maps.");
    commandLine.addOption({{"o", "output"},
                           "Directory for the pictures and images; default DIR/export (with --bids, the dataset's "
                           "folder, default DIR/bids).",
                           "directory"});
    commandLine.addOption({"rows", "Rows of one image.", "count"});
    commandLine.addOption({"slice", "With geometry.json: the slice (k, from 0) to draw; default every slice.", "k"});
    commandLine.addOption({"range",
                           "Colour window of one map, e.g. T1=0:2500 (default: the 2nd to 98th percentile "
                           "of its values, over all slices of a scan); may be given for each map.",
                           "MAP=LOW:HIGH"});
    commandLine.addOption({"neurological",
                           "Draw the patient's left on the left of axial and coronal slices (neurological "
                           "convention); default: on the right, as radiologists read them."});
    commandLine.addOption(
        {"bids",
         "With geometry.json: write a BIDS derivative dataset instead, whose files begin with PREFIX "
         "(sub-<label>, then as needed _ses-, _acq-, _ce-, _rec-, _run-): dataset_description.json, "
         "README and .bidsignore, sub-<label>/[ses-<label>/]anat/PREFIX_T1map, _T2map (in seconds) and "
         "_M0map, PREFIX_desc-rozptyl_map, _desc-offresonance_map (and _desc-residual_map), each "
         ".nii.gz with a .json sidecar, and the pictures in sub-<label>/figures/.",
         "PREFIX"});
    commandLine.addThreadsOption();
}

// What the command line names: the data directory, the rows of its image
// (0 when --rows is not given) and, with --bids, the dataset's names.
struct ExportRequest {
    QString directoryArgument;
    std::string directory;
    int rows = 0;
    bool asBids = false;
    BidsNaming bids;
};

ExportRequest readRequest(const QCommandLineParser &parser)
{
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1)
        throw ToolFailure("give exactly one data directory; see --help");
    ExportRequest request;
    request.directoryArgument = args.first();
    request.directory = args.first().toStdString();
    if (parser.isSet("rows")) {
        bool ok = false;
        request.rows = parser.value("rows").toInt(&ok);
        if (!ok || request.rows <= 0)
            throw ToolFailure("--rows: \"" + parser.value("rows").toStdString() + "\" is not a positive whole number");
    }
    request.asBids = parser.isSet("bids");
    std::string error;
    if (request.asBids)
        require(bidsNaming(parser.value("bids").toStdString(), request.bids, error), error);
    return request;
}

// The grid of a scan imported with its geometry, on which the maps go back,
// and the slice to draw (-1: every slice).
struct ScanGrid {
    bool onGrid = false;
    DataGeometry geometry;
    std::string path;  // of the geometry file
    int slice = -1;
    // The dictionary's description (DatabaseInfo.txt) says that the
    // acquisition cannot tell the sign of off-resonance; or why it could not
    // be read.
    bool offresonanceSignUnknown = false;
    std::string descriptionProblem;
};

// What the data directory's copy of the dictionary's description says of
// the sign of off-resonance, for the sidecars.
void readDescription(int data, const ExportRequest &request, ScanGrid &scan)
{
    const std::size_t largest = std::size_t(1) << 20;
    const EntryText entry = readEntryText(data, kDictionaryInfoFile, largest);
    if (!entry.present)
        return;
    const std::string path = request.directory + "/" + kDictionaryInfoFile;
    DictionaryInfo info;
    std::string why;
    std::string problem;
    if (!entry.read)
        problem = path + " cannot be read: " + entry.problem;
    else if (!parseDictionaryInfo(entry.text, info, why))
        problem = path + ", " + why;
    else
        scan.offresonanceSignUnknown = !info.offresonanceSignKnown;
    if (!problem.empty())
        scan.descriptionProblem = problem + "; the sidecars say nothing of the sign of the off-resonance";
}

// The scan's grid where the directory holds one, and the options that need it.
ScanGrid readScanGrid(const QCommandLineParser &parser, int data, const ExportRequest &request)
{
    ScanGrid scan;
    std::string error;
    scan.path = request.directory + "/" + kGeometryFileName;
    scan.onGrid = exists(data, kGeometryFileName);
    if (scan.onGrid)
        require(readGeometryFile(data, kGeometryFileName, scan.path, memoryBudget() / kExportBytesPerVoxel,
                                 scan.geometry, error),
                error);
    if (scan.onGrid)
        readDescription(data, request, scan);
    if (request.asBids && !scan.onGrid)
        throw ToolFailure("--bids needs a scan imported with its " + std::string(kGeometryFileName) +
                          " (relaxogram-import): a BIDS image lies on the scan's grid");
    if (parser.isSet("neurological") && !scan.onGrid)
        throw ToolFailure("--neurological needs a scan imported with its " + std::string(kGeometryFileName)
                          + ": without it the maps have no orientation");
    if (parser.isSet("slice")) {
        bool ok = false;
        scan.slice = parser.value("slice").toInt(&ok);
        if (!scan.onGrid)
            throw ToolFailure("--slice needs a scan imported with its " + std::string(kGeometryFileName));
        if (!ok || scan.slice < 0 || scan.slice >= scan.geometry.grid.dims[2])
            throw ToolFailure("--slice: \"" + parser.value("slice").toStdString()
                              + "\" is not a slice from 0 to "
                              + std::to_string(scan.geometry.grid.dims[2] - 1));
    }
    return scan;
}

// The rows of one image: the grid's, --rows, or those of the pixel file.
int imageRows(const ExportRequest &request, const ScanGrid &scan, int data)
{
    if (scan.onGrid) {
        // The geometry file's reader keeps the rows within an int.
        const int gridRows = scan.geometry.grid.dims[1] * scan.geometry.grid.dims[2];
        if (request.rows > 0 && request.rows != gridRows)
            throw ToolFailure("--rows " + std::to_string(request.rows) + " does not match the "
                              + std::to_string(gridRows) + " rows of the grid in " + scan.path);
        return gridRows;
    }
    if (request.rows > 0)
        return request.rows;
    std::string error;
    const int rows = mapRowsOfPixelFile(data, kPixelInput.fileName, request.directory + "/" + kPixelInput.fileName,
                                        error);
    // A missing pixel file leaves the rows to be found otherwise, as before;
    // one that is there but a link, a pipe or a device is refused.
    struct stat entry {};
    if (!error.empty() && ::fstatat(data, kPixelInput.fileName, &entry, AT_SYMLINK_NOFOLLOW) == 0)
        throw ToolFailure(error + "; give the rows of the image with --rows");
    return rows;
}

// The styles of the five maps and the residual.
std::vector<PictureStyle> pictureStyles(const QCommandLineParser &parser)
{
    std::vector<PictureStyle> styles(mapKinds().size() + 1);
    for (std::size_t i = 0; i < mapKinds().size(); ++i)
        styles[i].unit = QString::fromUtf8(shownUnit(mapKinds()[i]));
    for (const QString &range : parser.values("range"))
        parseRange(range, styles);
    return styles;
}

// The output directory: --output, or DIR/export (DIR/bids), made inside the
// data directory and never through a link.
MapOutput openOutput(const QCommandLineParser &parser, const ExportRequest &request, int data)
{
    MapOutput output;
    std::string error;
    const bool given = parser.isSet("output");
    const std::string defaultName = request.asBids ? "bids" : "export";
    output.path = given ? parser.value("output").toStdString() : request.directory + "/" + defaultName;
    output.directory = given ? openOutputDirectory(output.path, true, error)
                             : openOutputSubdirectory(data, defaultName, output.path, error);
    if (output.directory < 0)
        throw ToolFailure(error);
    return output;
}

// A BIDS dataset's description, README and .bidsignore in its folder.
void writeBidsDatasetFiles(const MapOutput &output, const std::string &version,
                           const std::function<void(const std::string &)> &say)
{
    std::string error;
    const QByteArray description =
        QJsonDocument(bidsDatasetDescription(version)).toJson(QJsonDocument::Indented);
    require(
        replaceFileWhole(output.directory, "dataset_description.json",
                         output.pathOf("dataset_description.json"), description.constData(),
                         std::size_t(description.size()), error)
            && replaceFileWhole(output.directory, ".bidsignore", output.pathOf(".bidsignore"),
                                bidsIgnoreText(), error)
            && replaceFileWhole(output.directory, "README", output.pathOf("README"), bidsReadmeText(), error),
        error);
    say("Wrote the BIDS dataset description, README and .bidsignore to " + output.path);
}

// The maps on the scan's grid, as NIfTI images with sidecars and pictures of
// its slices; with --bids, as a BIDS derivative dataset.
void exportOnScanGrid(const QCommandLineParser &parser, const ExportRequest &request, const ScanGrid &scan,
                      const MapSet &set, const std::vector<PictureStyle> &styles, const MapOutput &output,
                      WorkerPool &pool, const std::function<void(const std::string &)> &say)
{
    GridExport plan;
    plan.geometry = &scan.geometry;
    plan.maps = exportedMaps(set);
    plan.styles.assign(styles.begin(), styles.begin() + std::ptrdiff_t(mapKinds().size()));
    if (set.residual)
        plan.styles.push_back(styles.back());
    plan.slice = scan.slice;
    plan.convention = parser.isSet("neurological") ? ViewConvention::Neurological
                                                   : ViewConvention::Radiological;
    plan.dataDirectory = QFileInfo(request.directoryArgument).absoluteFilePath().toStdString();
    plan.version = QCoreApplication::applicationVersion().toStdString();
    plan.offresonanceSignUnknown = scan.offresonanceSignUnknown;
    std::vector<FileDescriptor> folders;
    MapOutput images = output, pictures = output;
    if (request.asBids) {
        plan.bids = &request.bids;
        images = openFolders(output, bidsAnatomyFolder(request.bids), folders);
        pictures = openFolders(output, bidsFigureFolder(request.bids), folders);
        writeBidsDatasetFiles(output, plan.version, say);
    }
    std::string error;
    require(exportOnGrid(plan, images, pictures, pool, say, error), error);
}

// A picture (PNG) and a NIfTI image of each map, and an overview of all.
void exportPictures(const MapSet &set, const std::vector<PictureStyle> &styles, const MapOutput &output,
                    const std::function<void(const std::string &)> &say)
{
    const std::vector<ExportedMap> maps = exportedMaps(set);
    std::vector<QImage> pictures;
    std::string error;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const MapInfo &kind = maps[i].kind;
        const std::string base = kind.baseName;
        const std::size_t style = i < mapKinds().size() ? i : styles.size() - 1;
        pictures.push_back(renderMapPicture(maps[i].grid, kind.title, styles[style]));
        require(savePicture(pictures.back(), output, base + ".png", error) &&
                    writeNiftiMap(maps[i].grid, output.directory, base + ".nii.gz", output.pathOf(base + ".nii.gz"),
                                  std::string(kind.title) + " map from " + kind.fileName, error),
                error);
        say("Wrote " + output.pathOf(base + ".png") + " and " + base + ".nii.gz");
    }
    require(savePicture(renderOverview(pictures.data(), int(pictures.size())), output, "overview.png", error), error);
    say("Wrote " + output.pathOf("overview.png"));
}

void run(ToolCommandLine &commandLine)
{
    const QCommandLineParser &parser = commandLine.parser();
    const auto say = [&](const std::string &line) { commandLine.say(line); };
    const ExportRequest request = readRequest(parser);
    const FileDescriptor data = openMapsDirectory(request.directory, "export");
    const ScanGrid scan = readScanGrid(parser, data.get(), request);
    if (!scan.descriptionProblem.empty())
        commandLine.warn(scan.descriptionProblem);
    const int rows = imageRows(request, scan, data.get());
    const std::vector<PictureStyle> styles = pictureStyles(parser);

    const MapSet set = readMapSet(request.directory, rows);
    if (!set.ok)
        throw ToolFailure(set.error);
    for (const std::string &note : set.notes)
        say(note);
    if (scan.onGrid && !gridMismatch(set, scan.geometry).empty())
        throw ToolFailure(gridMismatch(set, scan.geometry));

    const MapOutput output = openOutput(parser, request, data.get());
    const FileDescriptor outputDirectory(output.directory);
    WorkerPool pool(threadCount(commandLine.requestedThreads()));
    if (scan.onGrid)
        exportOnScanGrid(parser, request, scan, set, styles, output, pool, say);
    else
        exportPictures(set, styles, output, say);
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
    ToolCommandLine commandLine(
        "relaxogram-export",
        "Writes a PNG picture with a colour bar and a NIfTI-1 image (.nii.gz, float32) of each of the five\n"
        "maps of DIR (" + QString(mapFileNames(", ").c_str()) + "), and an\n"
        "overview picture of all five (and of " + kResidualMap.fileName + " where a run wrote it). When the maps\n"
        "hold the rows of several runs, the last run is taken: its number of rows comes from --rows or else\n"
        "from DIR/" + kPixelInput.fileName + ".\n"
        "When DIR holds geometry.json (written by relaxogram-import), each map is written on the scan's grid\n"
        "instead (its dimensions, voxel sizes, qform and sform; NIfTI-2 when the scan was), M0 in the scan's\n"
        "units and NaN outside the mask, with a JSON sidecar naming its quantity and unit, the program, the\n"
        "files, the dictionary and the sequence it came from; the pictures show one slice (--slice) or there\n"
        "is one overview per slice, each slice in the standard view with its pixels' physical aspect and the\n"
        "patient's sides at its edges. With --bids the maps form a BIDS derivative dataset.");
    usage(commandLine);
    return commandLine.run(app, [&] { run(commandLine); });
}
