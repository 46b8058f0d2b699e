// SPDX-License-Identifier: MPL-2.0
#include "import/dicomConversion.h"

#include "import/sampleStack.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>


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

// How messages name an image dcm2niix made: by the series it came from, in
// the user's directory, never by its place in the staging directory.
bool shownName(const QString &niftiPath, const QString &dicomDirectory, std::string &shown, std::string &error)
{
    const std::string name = QFileInfo(niftiPath).fileName().toStdString();
    QJsonObject sidecar;
    if (!readSidecarObject(sidecarPath(niftiPath.toStdString()), sidecar, error,
                           "dcm2niix wrote beside " + name + " from " + dicomDirectory.toStdString()))
        return false;
    const QJsonValue series = sidecar.value("SeriesNumber");
    shown = (series.isDouble() ? "series " + std::to_string(series.toInt()) + " of " : std::string()) +
            dicomDirectory.toStdString() + " (dcm2niix image " + name + ")";
    return true;
}

}  // namespace

DicomConversion convertDicomDirectory(const QString &dicomDirectory, const QString &workDirectory,
                                      const std::function<void(qint64)> &running)
{
    DicomConversion result;
    const QString program = QStandardPaths::findExecutable("dcm2niix");
    if (program.isEmpty()) {
        result.error = "dcm2niix was not found on the PATH; it converts DICOM to NIfTI (Debian package "
                       "dcm2niix), or convert the series yourself and give the NIfTI files";
        return result;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (running)
        running(-1);
    // Uncompressed images with BIDS sidecars, named by series number. The
    // directories go as absolute paths: one named "-dash" is not an option.
    process.start(program, {"-b", "y", "-z", "n", "-f", "%s_%p", "-o", QFileInfo(workDirectory).absoluteFilePath(),
                            QFileInfo(dicomDirectory).absoluteFilePath()});
    if (!process.waitForStarted(-1)) {
        if (running)
            running(0);
        result.error = "dcm2niix could not be started: " + process.errorString().toStdString();
        return result;
    }
    if (running)
        running(process.processId());
    process.waitForFinished(-1);
    if (running)
        running(0);
    const QByteArray output = process.readAll();
    result.log = QString::fromUtf8(output).toStdString();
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
    if (process.exitCode() != 0) {
        result.error = "dcm2niix could not convert " + dicomDirectory.toStdString() + " (status " +
                       std::to_string(process.exitCode()) + ")" + complaint(output);
        return result;
    }
    // dcm2niix ends with 0 even when it could not write its files (a full
    // disk): an empty file tells.
    for (const QFileInfo &file : QDir(workDirectory).entryInfoList(QDir::Files))
        if (file.size() == 0) {
            result.error = "dcm2niix made an empty file, " + file.fileName().toStdString() + ", of " +
                           dicomDirectory.toStdString() + " and did not say why: is the file system of the "
                           "output full?";
            return result;
        }
    for (const QString &image : images) {
        ScanPart part;
        part.path = image.toStdString();
        part.fileName = QFileInfo(image).fileName().toStdString();
        if (!shownName(image, dicomDirectory, part.shown, result.error))
            return result;
        result.images.push_back(part);
    }
    result.ok = true;
    return result;
}
