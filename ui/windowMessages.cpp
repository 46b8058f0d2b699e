// SPDX-License-Identifier: MPL-2.0
#include "ui/windowMessages.h"

#include "base/vocabulary.h"

// Builds the sentences the main window shows. Fixed texts and filled templates stand beside two
// functions that work on a given text: unreadableFilesMessage rewrites engine error lines as
// sentences, and firstSentence cuts a text short. aboutText and plainToolTip return markup, so
// they escape what they insert.
QString mapsCreatedMessage() { return QStringLiteral("T1 map was successfully created."); }

QString mapsCreatedMessage(const std::string &warning)
{
    if (warning.empty())
        return mapsCreatedMessage();
    return mapsCreatedMessage() + QStringLiteral(" Warning: ") + QString::fromStdString(warning);
}

QString chooseDirectoryFirstMessage()
{
    // Both names go into one arg call, so a percent sign and digit in the first could not be taken
    // for the second's place.
    return QStringLiteral("Choose a data directory with %1 and %2 first.")
        .arg(QLatin1String(kPixelInput.fileName), QLatin1String(kDictionaryInput.fileName));
}

QString directoryLoadedMessage(int columns, int rows, std::size_t entries)
{
    return QStringLiteral("Loaded a %1 x %2 image and %3 dictionary entries. Press Relaxogram to "
                          "compute the maps.")
        .arg(columns)
        .arg(rows)
        .arg(qulonglong(entries));
}

QString unreadableFilesMessage(const QStringList &paths, const std::string &engineErrors)
{
    // "Error: cannot open D/DicomData.txt: No such file or directory" becomes
    // "Cannot open D/DicomData.txt: No such file or directory."
    QStringList reasons;
    // An empty engineErrors splits into one empty line, which the prefix test drops, so the
    // fallback below is reached.
    for (const QString &line : QString::fromStdString(engineErrors).split('\n')) {
        if (!line.startsWith(QLatin1String("Error: ")))
            continue;
        // Seven is the length of "Error: ", which the test above has found.
        QString reason = line.mid(7).trimmed();
        reason[0] = reason[0].toUpper();
        if (!reason.endsWith('.'))
            reason += '.';
        reasons << reason;
    }
    // No line had the prefix, so the paths are named instead: A and B give "Could not read A and
    // B."
    if (reasons.isEmpty())
        reasons << QStringLiteral("Could not read %1.").arg(paths.join(QStringLiteral(" and ")));
    return reasons.join(' ') + QStringLiteral(" Nothing is loaded.");
}

QString noMapsPossibleMessage(const std::string &problem)
{
    return QStringLiteral("Nothing is loaded: no maps can be made from this directory (%1).")
        .arg(QString::fromStdString(problem));
}

QString computingMessage()
{
    return QStringLiteral("Computing the maps... Esc or Cancel stops the run.");
}

QString cancellingMessage() { return QStringLiteral("Cancelling the run..."); }

QString loadingMessage()
{
    return QStringLiteral("Reading the data directory... Esc or Cancel stops the reading.");
}

QString cancellingLoadMessage() { return QStringLiteral("Cancelling the reading..."); }

QString loadCancelledMessage() { return QStringLiteral("Nothing is loaded: the reading was cancelled."); }

QString mapsFailedMessage(const std::string &problem) { return QString::fromStdString(problem); }

QString aboutText(const QString &version)
{
    return QStringLiteral("<p><b>Relaxogram %1</b></p>"
                          "<p>Computes T1, T2, rozptyl, off-resonance and M0 maps by matching "
                          "every pixel's signal curve against a dictionary of simulated "
                          "curves.</p>")
        .arg(version.toHtmlEscaped());
}

// A mark counts only before a blank or at the end, so the dot in "DicomData.txt" is passed over.
// "Reading the data directory... Esc or Cancel stops the reading." gives "Reading the data
// directory...". A line break after a mark does not end the sentence; with no end found, the whole
// text is returned.
QString firstSentence(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // "..." before a blank ends a sentence at its last dot.
        if ((c == '.' || c == '?' || c == '!') && (i + 1 == text.size() || text[i + 1] == ' '))
            return text.left(i + 1);
    }
    return text;
}

QString plainToolTip(const QString &text)
{
    // The paragraph tags make Qt treat the tip as rich text, where the escaped characters show as
    // written. Empty text stays empty, since Qt shows no tip for it.
    return text.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped());
}
