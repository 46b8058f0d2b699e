#include "import/dicomConversion.h"

#include "import/sampleStack.h"

#include <QDir>
#include <QFileInfo>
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
    while (lines.size() > 4)
        lines.removeFirst();
    return lines.isEmpty() ? std::string() : " (dcm2niix: " + lines.join("; ").toStdString() + ")";
}

// The series number in the sidecar dcm2niix wrote beside an image; 0 when it
// says none.
bool seriesNumber(const QString &niftiPath, int &number, std::string &error)
{
    QJsonObject sidecar;
    if (!readSidecarObject(sidecarPath(niftiPath.toStdString()), sidecar, error))
        return false;
    number = sidecar.value("SeriesNumber").toInt();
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
    // Uncompressed images with BIDS sidecars, named by series number. The
    // directories go as absolute paths: one named "-dash" is not an option.
    process.start(program, {"-b", "y", "-z", "n", "-f", "%s_%p", "-o", QFileInfo(workDirectory).absoluteFilePath(),
                            QFileInfo(dicomDirectory).absoluteFilePath()});
    if (!process.waitForStarted(-1)) {
        result.error = "dcm2niix could not be started: " + process.errorString().toStdString();
        return result;
    }
    if (running)
        running(process.processId());
    process.waitForFinished(-1);
    if (running)
        running(0);
    const QByteArray output = process.readAll();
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
            result.error = "dcm2niix wrote nothing into " + file.filePath().toStdString() +
                           " and did not say why: is the file system of the output full?";
            return result;
        }
    std::vector<std::pair<int, QString>> ordered;
    for (const QString &image : images) {
        int number = 0;
        if (!seriesNumber(image, number, result.error))
            return result;
        ordered.emplace_back(number, image);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &entry : ordered)
        result.images.push_back(entry.second.toStdString());
    result.ok = true;
    return result;
}
