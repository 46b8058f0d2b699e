// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <string>

class QCoreApplication;

// The command line and the one failure path that every tool shares. A tool
// says only what is particular to it, in two functions:
//
//     void usage(ToolCommandLine &commandLine);   // its arguments and options
//     void run(ToolCommandLine &commandLine);     // its job
//
//     int main(int argc, char *argv[])
//     {
//         QCoreApplication app(argc, argv);
//         ToolCommandLine commandLine("relaxogram-tool", description);
//         usage(commandLine);
//         return commandLine.run(app, [&] { run(commandLine); });
//     }
//
// run() parses the command line strictly (below), answers --help and
// --version, and calls the job; any failure inside it is thrown as a
// ToolFailure, caught there once and printed "<tool>: message" on standard
// error, its status (1) the process's. A job that reports its own failures
// and has statuses of its own (relaxogram-mpi, whose console run says what
// went wrong as relaxogram does) returns its status to runWithStatus()
// instead; a ToolFailure it throws is caught the same way. Every tool has
// --quiet and --verbose:
// say() prints the ordinary messages on standard output unless --quiet,
// detail() the extra ones of --verbose; warnings go to standard error
// whatever the level, as failures do.
//
// Strict parsing: a word with a single dash is one option letter (-o DIR),
// never several letters run together nor a letter with its value attached,
// so "-output" is refused as an unknown option (with a hint at --output)
// instead of being read as -o with the value "utput". An option's value is
// the next word even when it starts with a dash (--offresonance -27.5:27.5:5),
// and every word after "--" is an argument.

// A failed run: its message (without the tool's name) and exit status.
class ToolFailure : public std::exception {
public:
    explicit ToolFailure(std::string message, int status = 1) : message_(std::move(message)), status_(status) {}
    const char *what() const noexcept override { return message_.c_str(); }
    const std::string &message() const { return message_; }
    int status() const { return status_; }

private:
    std::string message_;
    int status_;
};

// Throws ToolFailure(error) unless ok: for the steps that report as a bool
// with an error text.
inline void require(bool ok, const std::string &error)
{
    if (!ok)
        throw ToolFailure(error);
}

// How much a tool says on standard output.
enum class Verbosity { Quiet, Normal, Verbose };

// The first word of arguments (the program's name first, as
// QCoreApplication::arguments() gives them) that strict parsing refuses, with
// why; empty when none. valueOptions names the options that take a value
// (long names and one-letter names alike), longOptions every long name.
std::string strictParsingProblem(const QStringList &arguments, const QStringList &valueOptions,
                                 const QStringList &longOptions);

class ToolCommandLine {
public:
    // Names the application; its application object must exist already.
    ToolCommandLine(const char *toolName, const QString &description);

    QCommandLineParser &parser() { return parser_; }
    const QCommandLineParser &parser() const { return parser_; }
    const std::string &name() const { return name_; }

    // Declares an option; every option is declared here, so that the strict
    // parsing knows which ones take a value.
    void addOption(const QCommandLineOption &option);
    void addPositionalArgument(const QString &name, const QString &description, const QString &syntax = QString());

    // --threads N: the worker threads to use, 0 (the default) for the
    // program's thread policy.
    void addThreadsOption();

    // For a tool started as many processes of one job (relaxogram-mpi under
    // a launcher): a process that does not speak prints no help, version or
    // failure, and a failure ends it with status 0, leaving the job's status
    // and its reason to the process that speaks. Every process speaks unless
    // told otherwise.
    void setSpeaking(bool speaking) { speaking_ = speaking; }

    // Parses the application's arguments; --help and --version print their
    // text and end the process with 0, a refused command line ends it with 1
    // and the reason.
    void process(const QCoreApplication &application);

    // process(), then job(): 0 when it returns, the failure's status when it
    // throws a ToolFailure (printed as fail() prints).
    int run(const QCoreApplication &application, const std::function<void()> &job);
    // The same for a job that returns the process's exit status.
    int runWithStatus(const QCoreApplication &application, const std::function<int()> &job);

    // The threads --threads asks for (0: the policy's choice). False, with
    // error set, when the value is not a whole number of 0 or more.
    bool requestedThreads(unsigned &threads, std::string &error) const;
    // The same, throwing a ToolFailure.
    unsigned requestedThreads() const;

    Verbosity verbosity() const { return verbosity_; }
    bool quiet() const { return verbosity_ == Verbosity::Quiet; }
    bool verbose() const { return verbosity_ == Verbosity::Verbose; }
    // An ordinary message: a line on standard output, unless --quiet.
    void say(const std::string &line) const;
    // A detail: a line on standard output with --verbose only.
    void detail(const std::string &line) const;

    // Prints "<tool>: message" on standard error and returns the status of a
    // failed run, 1.
    int fail(const std::string &message) const;
    // Prints "<tool>: message" on standard error; the run goes on.
    void warn(const std::string &message) const;

private:
    enum class Parsed { Run, Help, Version, Rejected };
    Parsed parse(const QStringList &arguments, std::string &error);
    QString versionText() const;

    std::string name_;
    QCommandLineParser parser_;
    QStringList valueOptions_;
    QStringList longOptions_;
    Verbosity verbosity_ = Verbosity::Normal;
    bool speaking_ = true;
};
