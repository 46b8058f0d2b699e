/*
 * Runs dcm2niix to its end, sorts out how it ended, and then lists the .nii files in the work
 * directory by series number. Every .nii file there is taken as a result, so the directory should
 * hold none beforehand. The calling thread is blocked throughout, without a time limit.
 */
#include "dicomConversion.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace {

// The last lines of dcm2niix's output that say what went wrong.
std::string complaint(const QByteArray &output)
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts))
        if (line.contains("protocol name"))
            continue;  // a note on file names, not on the images
        else if (line.contains("error", Qt::CaseInsensitive) || line.contains("warning", Qt::CaseInsensitive) ||
            line.contains("no valid", Qt::CaseInsensitive) || line.contains("unable", Qt::CaseInsensitive))
            lines << line.trimmed();
    // Keeps the last four matching lines, so that a long log does not swamp the error message.
    while (lines.size() > 4)
        lines.removeFirst();
    return lines.isEmpty() ? std::string() : " (dcm2niix: " + lines.join("; ").toStdString() + ")";
}

// Cuts the four characters of ".nii" to find the sidecar, so the path must end that way. A sidecar
// that is missing, unreadable or without a numeric SeriesNumber gives 0, which sorts before the
// positive numbers.
int seriesNumber(const QString &niftiPath)
{
    QFile sidecar(niftiPath.left(niftiPath.size() - 4) + ".json");
    if (!sidecar.open(QIODevice::ReadOnly))
        return 0;
    return QJsonDocument::fromJson(sidecar.readAll()).object().value("SeriesNumber").toInt();
}

}  // namespace

DicomConversion convertDicomDirectory(const QString &dicomDirectory, const QString &workDirectory)
{
    DicomConversion result;
    const QString program = QStandardPaths::findExecutable("dcm2niix");
    if (program.isEmpty()) {
        result.error = "dcm2niix was not found on the PATH; it converts DICOM to NIfTI (Debian package "
                       "dcm2niix), or convert the series yourself and give the NIfTI files";
        return result;
    }
    QProcess process;
    // Both streams arrive in one, so complaint sees messages whichever stream they were printed
    // on.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Uncompressed images with BIDS sidecars, named by series number.
    process.start(program, {"-b", "y", "-z", "n", "-f", "%s_%p", "-o", workDirectory, dicomDirectory});
    if (!process.waitForStarted(-1)) {
        result.error = "dcm2niix could not be started: " + process.errorString().toStdString();
        return result;
    }
    process.waitForFinished(-1);
    const QByteArray output = process.readAll();
    // Must come before the tests of exitCode, which means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit) {
        result.error = "dcm2niix stopped abnormally on " + dicomDirectory.toStdString();
        return result;
    }

    QStringList images;
    for (const QString &name : QDir(workDirectory).entryList({"*.nii"}, QDir::Files, QDir::Name))
        images << QDir(workDirectory).filePath(name);
    // dcm2niix ends with 2 when it finds no DICOM image at all.
    if (process.exitCode() == 2 || (process.exitCode() == 0 && images.isEmpty())) {
        result.error = "dcm2niix found no DICOM image in " + dicomDirectory.toStdString() + complaint(output);
        return result;
    }
    // A failure status counts even when some images were written, so a partial conversion is not
    // passed on as complete.
    if (process.exitCode() != 0) {
        result.error = "dcm2niix could not convert " + dicomDirectory.toStdString() + " (status " +
                       std::to_string(process.exitCode()) + ")" + complaint(output);
        return result;
    }
    std::vector<std::pair<int, QString>> ordered;
    for (const QString &image : images)
        ordered.emplace_back(seriesNumber(image), image);
    // Names alone would put series 10 before series 2, as text compares "1" with "2". The sort is
    // stable, so images with the same number keep the name order of the listing.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &entry : ordered)
        result.images.push_back(entry.second.toStdString());
    result.ok = true;
    return result;
}
