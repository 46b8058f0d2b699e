#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>

#include <iostream>

namespace {

constexpr const char *kThreadsOption = "threads";

}  // namespace

ToolCommandLine::ToolCommandLine(const char *toolName, const QString &description) : name_(toolName)
{
    QCoreApplication::setApplicationName(QString::fromUtf8(toolName));
    QCoreApplication::setApplicationVersion(QStringLiteral(RELAXOGRAM_VERSION));
    parser_.setApplicationDescription(description);
    parser_.addHelpOption();
    parser_.addVersionOption();
}

void ToolCommandLine::addThreadsOption()
{
    parser_.addOption({kThreadsOption,
                       "Worker threads; 0 for one per CPU this process may use (its affinity "
                       "and CPU quota), or RELAXOGRAM_THREADS when that is set. Default 0.",
                       "count", "0"});
}

void ToolCommandLine::process(const QCoreApplication &application) { parser_.process(application); }

bool ToolCommandLine::requestedThreads(unsigned &threads, std::string &error) const
{
    bool ok = false;
    const QString text = parser_.value(kThreadsOption);
    const uint value = text.toUInt(&ok);
    if (!ok) {
        error = "--threads: \"" + text.toStdString() + "\" is not a count";
        return false;
    }
    threads = value;
    return true;
}

int ToolCommandLine::fail(const std::string &message) const
{
    std::cerr << name_ << ": " << message << std::endl;
    return 1;
}

void ToolCommandLine::warn(const std::string &message) const { std::cerr << name_ << ": " << message << std::endl; }
