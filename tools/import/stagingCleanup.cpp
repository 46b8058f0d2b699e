// SPDX-License-Identifier: MPL-2.0
#include "import/stagingCleanup.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

char gStaging[PATH_MAX];
volatile sig_atomic_t gArmed = 0;
volatile sig_atomic_t gCommitting = 0;
std::atomic<pid_t> gHelper{0};  // kHelperStarting while its id is not known yet
volatile sig_atomic_t gDeferred = 0;  // a signal that came then
static_assert(std::atomic<pid_t>::is_always_lock_free, "the handler reads the helper's id");
struct sigaction gPrevious[3];
bool gInstalled[3] = {};

void removeAndEnd(int signal)
{
    if (gArmed && !gCommitting) {
        const pid_t helper = gHelper.load();
        if (helper == kHelperStarting) {
            // dcm2niix may already run but its id is not known: the signal
            // is acted on once it is (setStagingHelper).
            gDeferred = signal;
            return;
        }
        if (helper > 0) {
            // Ended and waited for, so that it writes nothing after the removal.
            // Another handler may reap it first (ECHILD): then it is gone too.
            ::kill(helper, SIGKILL);
            while (::waitpid(helper, nullptr, __WALL) < 0 && errno == EINTR) {
            }
        }
        removeDirectoryTree(AT_FDCWD, gStaging, kStagingDepth);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // Delivered once the handler returns: the import ends as the signal ends it.
    ::raise(signal);
}

bool isDotName(const char *name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

}  // namespace

bool removeDirectoryTree(int parent, const char *name, int depth)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    // Removing entries while listing them may skip some: list again until a
    // pass removes nothing.
    alignas(struct dirent64) char buffer[4096];
    for (bool removedAny = true; removedAny;) {
        removedAny = false;
        if (::lseek(fd, 0, SEEK_SET) != 0)
            break;
        for (;;) {
            const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
                at += entry->d_reclen;
                if (isDotName(entry->d_name))
                    continue;
                if (::unlinkat(fd, entry->d_name, 0) == 0 ||
                    (errno == EISDIR && depth > 0 && removeDirectoryTree(fd, entry->d_name, depth - 1)))
                    removedAny = true;
            }
        }
    }
    ::close(fd);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

void armStagingCleanup(const std::string &path)
{
    if (path.size() >= sizeof gStaging || path.empty() || path[0] != '/')
        return;
    sigset_t block, saved;
    sigemptyset(&block);
    for (int s : kSignals)
        sigaddset(&block, s);
    ::pthread_sigmask(SIG_BLOCK, &block, &saved);
    std::memcpy(gStaging, path.c_str(), path.size() + 1);
    gCommitting = 0;
    gArmed = 1;
    for (int i = 0; i < 3; ++i) {
        struct sigaction current {};
        ::sigaction(kSignals[i], nullptr, &current);
        gInstalled[i] = current.sa_handler != SIG_IGN;
        if (!gInstalled[i])
            continue;
        struct sigaction action {};
        action.sa_handler = removeAndEnd;
        sigemptyset(&action.sa_mask);
        for (int s : kSignals)
            sigaddset(&action.sa_mask, s);
        // Qt's handler of SIGCHLD would otherwise cut the wait for the helper short.
        sigaddset(&action.sa_mask, SIGCHLD);
        ::sigaction(kSignals[i], &action, &gPrevious[i]);
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void stagingCommitting() { gCommitting = 1; }

void disarmStagingCleanup()
{
    if (!gArmed)
        return;
    for (int i = 0; i < 3; ++i)
        if (gInstalled[i])
            ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    gArmed = 0;
    gHelper = 0;
    gDeferred = 0;
}

void setStagingHelper(pid_t process)
{
    gHelper = process;
    if (process != kHelperStarting && gDeferred)
        ::raise(gDeferred);
}

namespace {

// Whether the directory name in parent is the staging directory of an import
// of this user that ended without its cleanup, and old.
bool isStaleStaging(int parent, const char *name)
{
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || std::time(nullptr) - info.st_mtime < kStaleStagingSeconds)
        return false;
    const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return false;
    const int marker = ::openat(dir, kStagingMarker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(dir);
    if (marker < 0)
        return false;
    char text[64] = {};
    const std::size_t length = std::strlen(kStagingMarkerText);
    struct stat markerInfo {};
    // A live import holds the marker's lock until it ends, however it ends.
    const bool stale = ::fstat(marker, &markerInfo) == 0 && S_ISREG(markerInfo.st_mode) &&
                       markerInfo.st_uid == ::geteuid() && ::read(marker, text, length) == ssize_t(length) &&
                       std::memcmp(text, kStagingMarkerText, length) == 0 &&
                       ::flock(marker, LOCK_EX | LOCK_NB) == 0;
    ::close(marker);
    return stale;
}

}  // namespace

void removeStaleStagingDirectories(const std::string &parent, const std::function<void(const std::string &)> &removed)
{
    static const QRegularExpression pattern("^\\..+\\.importing-[A-Za-z0-9]{6}$");
    const QStringList names = QDir(QFile::decodeName(parent.c_str()))
                                  .entryList({".*.importing-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot |
                                                                     QDir::NoSymLinks | QDir::System);
    const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    for (const QString &name : names) {
        const QByteArray encoded = QFile::encodeName(name);
        if (pattern.match(name).hasMatch() && isStaleStaging(dir, encoded.constData()) &&
            removeDirectoryTree(dir, encoded.constData(), kStagingDepth))
            removed(parent + "/" + encoded.toStdString());
    }
    ::close(dir);
}
