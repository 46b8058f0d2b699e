// SPDX-License-Identifier: MPL-2.0
// The import's staging directory and its helper on a signal, in a child
// process of the test so that the signal ends only the child: the helper
// (dcm2niix in a real import) is ended and waited for, and the directory
// removed, also when the signal comes while the helper is being started and
// its id is not known yet.
#include "import/stagingCleanup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Forks a process that sleeps until it is killed, without the pipe to the
// test (the test must see the pipe close when the child ends).
pid_t startSleeper(int pipe)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe);
        ::execl("/bin/sleep", "sleep", "120", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Writes the helper's id to the pipe, then ends the way the staging
// cleanup ends it.
[[noreturn]] void childImport(const std::string &staging, int signal, bool whileStarting, int pipe)
{
    armStagingCleanup(staging);
    if (whileStarting)
        setStagingHelper(kHelperStarting);
    const pid_t helper = startSleeper(pipe);
    if (whileStarting)
        ::raise(signal);  // held back: the helper's id is not known yet
    const bool wrote = ::write(pipe, &helper, sizeof helper) == sizeof helper;
    setStagingHelper(helper);  // a signal held back is acted on here
    if (!whileStarting)
        ::raise(signal);
    ::_exit(wrote ? 3 : 4);  // reached only if the signal did not end the child
}

}  // namespace

class TestStagingCleanup : public QObject {
    Q_OBJECT

private slots:
    void signalEndsHelperAndRemovesStaging_data();
    void signalEndsHelperAndRemovesStaging();
};

void TestStagingCleanup::signalEndsHelperAndRemovesStaging_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("whileStarting");
    QTest::newRow("SIGTERM with the helper running") << int(SIGTERM) << false;
    QTest::newRow("SIGINT while the helper is started") << int(SIGINT) << true;
    QTest::newRow("SIGHUP while the helper is started") << int(SIGHUP) << true;
}

void TestStagingCleanup::signalEndsHelperAndRemovesStaging()
{
    QFETCH(int, signal);
    QFETCH(bool, whileStarting);
    QTemporaryDir tmp;
    const QString staging = tmp.filePath(".scan.importing-test");
    QVERIFY(QDir().mkpath(staging + "/.dcm2niix"));
    QVERIFY(QFile(staging + "/.dcm2niix/1_.nii").open(QIODevice::WriteOnly));
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(fds[0]);
        childImport(QFile::encodeName(staging).toStdString(), signal, whileStarting, fds[1]);
    }
    ::close(fds[1]);
    pid_t helper = 0;
    const bool read = ::read(fds[0], &helper, sizeof helper) == sizeof helper;
    ::close(fds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(read && helper > 0);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == signal, qPrintable(QString("status %1").arg(status)));
    // The child waited for its helper before it ended: the helper is gone,
    // not a zombie waiting for a new parent to reap it.
    const bool helperGone = ::kill(helper, 0) != 0 && errno == ESRCH;
    if (!helperGone)
        ::kill(helper, SIGKILL);
    QVERIFY(helperGone);
    QVERIFY(!QFileInfo::exists(staging));
}

QTEST_GUILESS_MAIN(TestStagingCleanup)
#include "tst_stagingCleanup.moc"
