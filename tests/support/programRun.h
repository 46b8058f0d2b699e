// SPDX-License-Identifier: MPL-2.0
#pragma once
// The one way the tests start a program: run to its end (runProgram), or
// started and watched while it runs (startProgram, waitForOutput, then
// finishProgram), for the tests that signal, kill or feed it meanwhile.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/types.h>

// How a program ended and what it printed.
struct Outcome {
    bool finished = false;  // false: it did not end in time and was killed
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // The exit status of a program that ended on its own, -1 for one that
    // a signal or the timeout ended.
    int status() const { return finished && exitStatus == QProcess::NormalExit ? exitCode : -1; }
};

// The environment the programs run in: no screen, and the C locale in UTF-8,
// whatever the machine's.
inline QProcessEnvironment programEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LC_ALL", "C.UTF-8");
    return environment;
}

// Starts program with arguments (in workingDirectory when given); whatever
// the caller set on process before (an output file, say) stays.
inline void startProgram(QProcess &process, const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &environment = programEnvironment(),
                         const QString &workingDirectory = QString())
{
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
}

// Sends signal to a started program; false, sending nothing, when it is not
// running. A program that has ended has no process id: kill(0, ...) would
// signal the tests' own process group, ctest and the shell that runs it.
inline bool signalProgram(const QProcess &process, int signal)
{
    const qint64 pid = process.processId();
    return process.state() != QProcess::NotRunning && pid > 0 && ::kill(pid_t(pid), signal) == 0;
}

// Reads the standard output of a running program into out until it holds
// text; false when the program ends first or timeoutMs pass.
inline bool waitForOutput(QProcess &process, QByteArray &out, const QByteArray &text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!out.contains(text)) {
        if (process.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs)
            return false;
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    return true;
}

// Waits for a started program to end, killing it after timeoutMs, and
// collects what it printed since it was last read.
inline Outcome finishProgram(QProcess &process, int timeoutMs = 120000)
{
    Outcome o;
    o.finished = process.waitForFinished(timeoutMs);
    if (!o.finished) {
        process.kill();
        process.waitForFinished();
    }
    o.exitStatus = process.exitStatus();
    o.exitCode = process.exitCode();
    o.out = process.readAllStandardOutput();
    o.err = process.readAllStandardError();
    return o;
}

// Runs program with arguments to its end.
inline Outcome runProgram(const QString &program, const QStringList &arguments, int timeoutMs = 120000,
                          const QProcessEnvironment &environment = programEnvironment(),
                          const QString &workingDirectory = QString())
{
    QProcess process;
    startProgram(process, program, arguments, environment, workingDirectory);
    return finishProgram(process, timeoutMs);
}
