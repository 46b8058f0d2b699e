#include "windowMessages.h"

QString mapsCreatedMessage() { return QStringLiteral("T1 map was successfully created."); }

QString chooseDirectoryFirstMessage()
{
    return QStringLiteral("Choose a data directory with DicomData.txt and Database.txt first.");
}

QString unreadableFilesMessage(const QStringList &paths)
{
    return QStringLiteral("Could not read %1.").arg(paths.join(QStringLiteral(" and ")))
        .toHtmlEscaped();
}

QString mapsFailedMessage(const std::string &problem)
{
    return QString::fromStdString(problem).toHtmlEscaped();
}
