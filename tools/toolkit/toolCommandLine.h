#pragma once

#include <QCommandLineParser>
#include <QString>

#include <string>

class QCoreApplication;

// The command line that every tool shares: the tool's name and version, its
// description, --help and --version, --threads where the tool uses threads,
// and one way to report a failure (a line on standard error, status 1).
class ToolCommandLine {
public:
    // Names the application; its application object must exist already.
    ToolCommandLine(const char *toolName, const QString &description);

    QCommandLineParser &parser() { return parser_; }
    const QCommandLineParser &parser() const { return parser_; }

    // --threads N: the worker threads to use, 0 (the default) for the
    // program's thread policy.
    void addThreadsOption();

    // Parses the application's arguments; --help and --version print their
    // text and end the process, a malformed command line ends it with 1.
    void process(const QCoreApplication &application);

    // The threads --threads asks for (0: the policy's choice). False, with
    // error set, when the value is not a whole number of 0 or more.
    bool requestedThreads(unsigned &threads, std::string &error) const;

    // Prints "<tool>: message" on standard error and returns the status of a
    // failed run, 1.
    int fail(const std::string &message) const;
    // Prints "<tool>: message" on standard error; the run goes on.
    void warn(const std::string &message) const;

private:
    std::string name_;
    QCommandLineParser parser_;
};
