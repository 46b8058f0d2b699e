// SPDX-License-Identifier: MPL-2.0
#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>

#include <cstdlib>
#include <iostream>

namespace {

// Checks the argument words by rules stricter than Qt's parser, hands them to that parser, and
// turns the outcome or a job's failure into an exit status. addOption fills valueOptions_ and
// longOptions_, which parse passes to strictParsingProblem, so options must be declared before the
// command line is processed. run wraps its job for runWithStatus, which calls process first and
// reaches the job only when parse gives Parsed::Run. speaking_ decides whether help, version and
// failures are printed there, and the verbosity_ that parse sets governs say and detail.
constexpr const char *kThreadsOption = "threads";
constexpr const char *kQuietOption = "quiet";
constexpr const char *kVerboseOption = "verbose";

}  // namespace

std::string strictParsingProblem(const QStringList &arguments, const QStringList &valueOptions,
                                 const QStringList &longOptions)
{
    bool optionsEnded = false;
    for (int n = 1; n < arguments.size(); ++n) {
        const QString &word = arguments[n];
        // A lone "-" is too short to be an option and passes as an argument.
        if (optionsEnded || word.size() < 2 || !word.startsWith('-'))
            continue;
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // "--threads=4" carries its value, so the next word is still checked; "--threads -4" skips
        // "-4". When the value is missing, n runs past the end, the loop stops, and the parser
        // reports it.
        if (word.startsWith("--")) {
            // (An unknown long name is the parser's to refuse.)
            if (!word.contains('=') && valueOptions.contains(word.mid(2)))
                ++n;  // its value, whatever it looks like
            continue;
        }
        if (word.size() == 2) {
            if (valueOptions.contains(word.mid(1)))
                ++n;
            continue;
        }
        // Cuts the dash and anything from "=" on: "-threads=4" gives "threads", a known long name,
        // so the message points to --threads.
        const QString asLong = word.mid(1).section('=', 0, 0);
        return "Unknown option '" + word.toStdString() + "': " +
               (longOptions.contains(asLong) ? "long options take two dashes (--" + asLong.toStdString() + ")"
                                             : std::string("a single dash takes one option letter"));
    }
    return {};
}

ToolCommandLine::ToolCommandLine(const char *toolName, const QString &description) : name_(toolName)
{
    QCoreApplication::setApplicationName(QString::fromUtf8(toolName));
    QCoreApplication::setApplicationVersion(QStringLiteral(RELAXOGRAM_VERSION));
    parser_.setApplicationDescription(description);
    parser_.addHelpOption();
    parser_.addVersionOption();
    // The parser's built-in options bypass addOption, so their long names are recorded by hand;
    // without them "-help" would not get the hint at --help.
    longOptions_ << "help" << "help-all" << "version";
    addOption({kQuietOption, "Print nothing on standard output but what was asked for; warnings and errors "
                             "still go to standard error."});
    addOption({kVerboseOption, "Say more about each step on standard output."});
}

void ToolCommandLine::addOption(const QCommandLineOption &option)
{
    parser_.addOption(option);
    for (const QString &name : option.names()) {
        if (name.size() > 1)
            longOptions_ << name;
        // A value name is what makes Qt expect a value. Names are stored without dashes, as
        // strictParsingProblem looks them up.
        if (!option.valueName().isEmpty())
            valueOptions_ << name;
    }
}

void ToolCommandLine::addPositionalArgument(const QString &name, const QString &description, const QString &syntax)
{
    parser_.addPositionalArgument(name, description, syntax);
}

void ToolCommandLine::addThreadsOption()
{
    // The default "0" is what requestedThreads reads when the option is not given, so the
    // conversion succeeds then too.
    addOption({kThreadsOption,
               "Worker threads; 0 for one per CPU this process may use (its affinity "
               "and CPU quota), or RELAXOGRAM_THREADS when that is set. Default 0.",
               "count", "0"});
}

QString ToolCommandLine::versionText() const
{
    return QCoreApplication::applicationName() + " " + QCoreApplication::applicationVersion() + "\n";
}

ToolCommandLine::Parsed ToolCommandLine::parse(const QStringList &arguments, std::string &error)
{
    // Must come before parser_.parse, which would by default accept "-output" as letters run
    // together.
    error = strictParsingProblem(arguments, valueOptions_, longOptions_);
    if (!error.empty())
        return Parsed::Rejected;
    if (!parser_.parse(arguments)) {
        error = parser_.errorText().toStdString();
        return Parsed::Rejected;
    }
    // Tested before the clash of --quiet and --verbose, so --help wins over it; a word refused
    // above wins over --help.
    if (parser_.isSet("help") || parser_.isSet("help-all"))
        return Parsed::Help;
    if (parser_.isSet("version"))
        return Parsed::Version;
    if (parser_.isSet(kQuietOption) && parser_.isSet(kVerboseOption)) {
        error = "--quiet and --verbose ask for opposite things; give one of them";
        return Parsed::Rejected;
    }
    verbosity_ = parser_.isSet(kQuietOption)     ? Verbosity::Quiet
                 : parser_.isSet(kVerboseOption) ? Verbosity::Verbose
                                                 : Verbosity::Normal;
    return Parsed::Run;
}

// Returns only for Parsed::Run; the other outcomes end the process through std::exit, which does
// not destroy the callers' local objects.
void ToolCommandLine::process(const QCoreApplication &application)
{
    (void)application;
    std::string error;
    switch (parse(QCoreApplication::arguments(), error)) {
    case Parsed::Run:
        return;
    case Parsed::Help:
        if (speaking_)
            std::cout << parser_.helpText().toStdString() << std::flush;
        std::exit(0);
    case Parsed::Version:
        if (speaking_)
            std::cout << versionText().toStdString() << std::flush;
        std::exit(0);
    case Parsed::Rejected: std::exit(speaking_ ? fail(error) : 0);
    }
}

int ToolCommandLine::run(const QCoreApplication &application, const std::function<void()> &job)
{
    return runWithStatus(application, [&] {
        job();
        return 0;
    });
}

// A status the job returns is passed on even when speaking_ is false; only a thrown ToolFailure is
// then turned into 0. Exceptions of other types pass through.
int ToolCommandLine::runWithStatus(const QCoreApplication &application, const std::function<int()> &job)
{
    process(application);
    try {
        return job();
    } catch (const ToolFailure &failure) {
        if (!speaking_)
            return 0;
        // fail's own 1 is dropped in favour of the failure's status: ToolFailure("x", 3) ends with
        // 3.
        fail(failure.message());
        return failure.status();
    }
}

bool ToolCommandLine::requestedThreads(unsigned &threads, std::string &error) const
{
    bool ok = false;
    const QString text = parser_.value(kThreadsOption);
    // Text such as "-1", "2.5" or a number too large for uint clears ok, and threads keeps its
    // earlier value.
    const uint value = text.toUInt(&ok);
    if (!ok) {
        error = "--threads: \"" + text.toStdString() + "\" is not a count";
        return false;
    }
    threads = value;
    return true;
}

unsigned ToolCommandLine::requestedThreads() const
{
    unsigned threads = 0;
    std::string error;
    // require takes error by reference, so it sees the text written by the inner call whichever
    // argument is evaluated first.
    require(requestedThreads(threads, error), error);
    return threads;
}

void ToolCommandLine::say(const std::string &line) const
{
    if (!quiet())
        std::cout << line << std::endl;
}

void ToolCommandLine::detail(const std::string &line) const
{
    if (verbose())
        std::cout << line << std::endl;
}

// Prints whatever speaking_ says: process and runWithStatus test that flag before calling.
int ToolCommandLine::fail(const std::string &message) const
{
    std::cerr << name_ << ": " << message << std::endl;
    return 1;
}

void ToolCommandLine::warn(const std::string &message) const { std::cerr << name_ << ": " << message << std::endl; }
