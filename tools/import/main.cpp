// relaxogram-import: turns a scan (a DICOM directory, a 4-D NIfTI image or
// eleven 3-D ones) into a data directory for relaxogram, with the scan's grid
// recorded beside it for the export.

#include "base/interruption.h"
#include "base/vocabulary.h"
#include "import/dataDirectoryWriter.h"
#include "import/dicomConversion.h"
#include "import/dictionaryCheck.h"
#include "import/intensityScale.h"
#include "import/sampleStack.h"
#include "import/sequenceCheck.h"
#include "import/stagedDirectory.h"
#include "import/stagingCleanup.h"
#include "import/volumeMask.h"
#include "mapio/volumeGeometry.h"
#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A full disk or a file size limit is a write error with its reason.
    ignoreWriteFailureSignals();
    ToolCommandLine commandLine("relaxogram-import",
        QString::fromUtf8(
        "Makes a data directory for relaxogram from a scan of eleven samples per pixel: a DICOM directory\n"
        "(converted by dcm2niix; its series in the order of their series numbers), one 4-D NIfTI image\n"
        "(.nii or .nii.gz) whose fourth dimension holds the eleven samples in acquisition order, or eleven\n"
        "3-D NIfTI images in that order. It writes OUT/%1 with every voxel of the volume, slice\n"
        "after slice (the row coordinate of slice k, row j is k x rows + j), OUT/geometry.json with the\n"
        "scan's grid, the intensity scale and the mask, for relaxogram-export, and with --dictionary\n"
        "OUT/%2. OUT must be new or empty; on any error nothing is left in it.")
            .arg(QLatin1String(kPixelInput.fileName), QLatin1String(kDictionaryInput.fileName)));
    QCommandLineParser &parser = commandLine.parser();
    const auto fail = [&](const std::string &message) { return commandLine.fail(message); };
    const auto warn = [&](const std::string &message) { commandLine.warn("warning: " + message); };
    parser.addPositionalArgument("INPUT", "A DICOM directory, a 4-D NIfTI image, or eleven 3-D NIfTI images.",
                                 "INPUT...");
    parser.addOption({{"o", "output"}, "The data directory to make (new or empty).", "directory"});
    parser.addOption({"scale",
                      "Factor applied to the samples, or auto (default with --dictionary; 1 without): the factor "
                      "at which the dictionary best describes up to a thousand pixels inside the mask, searched "
                      "from a quarter to four times the one that maps the 95th percentile of the pixels' signal "
                      "norms onto that of the dictionary's curves. relaxogram-export divides M0 by it again.",
                      "auto|VALUE"});
    parser.addOption({"mask",
                      "Pixels to map: a NIfTI image on the scan's grid (not zero: inside), or auto (a mean "
                      "signal of at least a tenth of its 98th percentile). Pixels outside are written as "
                      "zeros and exported as NaN. Default: every pixel.",
                      "FILE|auto"});
    parser.addOption({"dictionary",
                      QLatin1String(kDictionaryInput.fileName) + QStringLiteral(" to link (or copy) into the data directory."),
                      "file"});
    parser.addOption({"sequence",
                      "Sequence file (JSON) whose eleven samples' RepetitionTime, EchoTime and FlipAngle are "
                      "compared with the scan's sidecars; every mismatch is a warning.",
                      "file"});
    commandLine.process(app);

    const QStringList inputs = parser.positionalArguments();
    if (inputs.isEmpty())
        return fail("give a DICOM directory, a 4-D NIfTI image or eleven 3-D NIfTI images; see --help");
    if (!parser.isSet("output"))
        return fail("give the data directory to make with --output");

    const bool haveDictionary = parser.isSet("dictionary");
    const QString dictionaryPath = parser.value("dictionary");
    if (haveDictionary && !QFileInfo(dictionaryPath).isFile())
        return fail("--dictionary: " + dictionaryPath.toStdString() + " does not exist or is not a file");
    const QString scaleText = parser.isSet("scale") ? parser.value("scale") : (haveDictionary ? "auto" : "1");
    const bool autoScale = scaleText == "auto";
    double scale = 1.0;
    if (!autoScale) {
        bool ok = false;
        scale = scaleText.toDouble(&ok);
        if (!ok || !(scale > 0.0) || !std::isfinite(scale))
            return fail("--scale: \"" + scaleText.toStdString() + "\" is neither auto nor a positive number");
    } else if (!haveDictionary) {
        return fail("--scale auto needs --dictionary: the scale is taken from the dictionary's curves");
    }
    std::vector<SampleParameters> sequence;
    std::string error;
    const std::string sequencePath = parser.value("sequence").toStdString();
    if (parser.isSet("sequence") && !readSequenceFile(sequencePath, sequence, error))
        return fail(error);
    // The dictionary must read as whole entries whatever the scale: the run
    // would refuse it only after the import had linked it.
    NumberSequence dictionary;
    if (haveDictionary && !checkDictionary(dictionaryPath.toStdString(), autoScale ? &dictionary : nullptr, error))
        return fail(error);

    StagedDirectory output(parser.value("output"));
    const auto removed = [&](const std::string &path) {
        commandLine.warn("removed " + path + ", the staging directory of an import that was cut off");
    };
    if (!output.prepare(error, removed))
        return fail(error);

    // The scan's images: a DICOM directory is converted first, into the
    // staging directory, so that an interrupted import leaves none of them.
    std::vector<std::string> images;
    const bool fromDicom = inputs.size() == 1 && QFileInfo(inputs.first()).isDir();
    const char *const convertedName = ".dcm2niix";
    const std::string converted = output.filePath(convertedName);
    if (fromDicom) {
        if (::mkdirat(output.descriptor(), convertedName, 0700) != 0)
            return fail("cannot make a directory for dcm2niix in " + output.path() + ": " + std::strerror(errno));
        const DicomConversion conversion =
            convertDicomDirectory(inputs.first(), QString::fromStdString(converted),
                                  [](qint64 process) { setStagingHelper(pid_t(process)); });
        if (!conversion.ok)
            return fail(conversion.error);
        images = conversion.images;
    } else {
        for (const QString &input : inputs)
            images.push_back(input.toStdString());
    }

    SampleStack stack;
    if (!stackSamples(images, stack, error)) {
        if (fromDicom) {
            error += "; dcm2niix made " + std::to_string(images.size()) + " images of the series:";
            for (const std::string &image : images)
                error += " " + QFileInfo(QString::fromStdString(image)).fileName().toStdString();
        }
        return fail(error);
    }
    if (fromDicom && !removeDirectoryTree(output.descriptor(), convertedName, 0))
        return fail("cannot remove dcm2niix's images from " + converted + ": " + std::strerror(errno));
    const std::size_t voxels = stack.grid.voxels();
    // dcm2niix's images lived in the staging directory: name the DICOM directory.
    const std::string convertedPrefix = converted + "/";
    for (SampleParameters &p : stack.parameters)
        if (p.source.compare(0, convertedPrefix.size(), convertedPrefix) == 0)
            p.source = inputs.first().toStdString() + ", dcm2niix image " + p.source.substr(convertedPrefix.size());

    DataGeometry geometry;
    VoxelMask mask(voxels, 1);
    const QString maskOption = parser.value("mask");
    if (parser.isSet("mask") && maskOption == "auto") {
        mask = automaticMask(stack);
        geometry.maskSource = "auto";
    } else if (parser.isSet("mask")) {
        if (!readMaskImage(maskOption.toStdString(), stack.grid, mask, error))
            return fail(error);
        geometry.maskSource = "file " + maskOption.toStdString();
    } else {
        geometry.maskSource = "none";
    }
    std::size_t inside = 0;
    for (unsigned char m : mask)
        inside += m;
    if (inside == 0)
        return fail("no pixel lies inside the mask");

    if (autoScale) {
        std::string how;
        if (!automaticScale(stack, mask, dictionary, scale, how, error))
            return fail(error);
        geometry.scaleSource = how;
    } else {
        geometry.scaleSource = parser.isSet("scale") ? "given with --scale" : "none: no dictionary to scale to";
    }

    geometry.grid = stack.grid;
    geometry.intensityScale = scale;
    if (inside < voxels)
        geometry.inside = mask;
    geometry.samples = stack.parameters;
    for (const std::string &w : sequenceMismatches(stack.parameters, sequence, sequencePath))
        warn(w);

    const std::string unwritable = unwritableSample(stack, mask, scale);
    if (!unwritable.empty())
        return fail(unwritable);
    if (!writePixelFile(output.descriptor(), kPixelInput.fileName, output.filePath(kPixelInput.fileName), stack,
                        mask, scale, error) ||
        !writeTextFile(output.descriptor(), kGeometryFileName, output.filePath(kGeometryFileName),
                       geometryFileText(geometry), error))
        return fail(error);
    std::string how;
    if (haveDictionary && !placeDictionary(dictionaryPath, output.descriptor(), kDictionaryInput.fileName,
                                           output.filePath(kDictionaryInput.fileName), how, error))
        return fail(error);
    if (!output.commit(error))
        return fail(error);

    const int nx = stack.grid.dims[0], ny = stack.grid.dims[1], nz = stack.grid.dims[2];
    std::cout << "Wrote " << parser.value("output").toStdString() << ": " << nx << " x " << ny << " x " << nz
              << " pixels (" << inside << " inside the mask), maps of " << nx << " columns and " << ny * nz
              << " rows" << std::endl;
    std::cout << "Samples scaled by " << scale << " (" << geometry.scaleSource << ")" << std::endl;
    if (haveDictionary)
        std::cout << kDictionaryInput.fileName << " " << how << " from " << dictionaryPath.toStdString() << std::endl;
    return 0;
}
