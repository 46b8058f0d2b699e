// SPDX-License-Identifier: MPL-2.0
#include "maps/mapWriting.h"

#include "base/directoryEntry.h"
#include "maps/directoryLock.h"
#include "maps/mapJournal.h"

#include <map>
#include <mutex>
#include <sys/stat.h>

namespace {

// Keeps a table of the directory locks this process holds for writing maps, keyed by the path as
// the caller spelled it. The first request for a path takes the lock, unless another spelling
// holds it, and rolls back a journal left behind; later ones are answered from the table until
// endMapWriting erases the entry. rollBackBeforeReading takes the same steps but drops its entry
// at once. One mutex guards the table and stays locked while a request waits for a directory's
// lock.
struct Held {
    std::shared_ptr<DirectoryLock> lock;
    std::string problem;  // a rollback that failed: no map may be written
};

std::mutex registryMutex;
std::map<std::string, Held> registry;

// The lock of another spelling of directory that this process holds, if any:
// a second flock from here would wait for ever.
std::shared_ptr<DirectoryLock> heldUnderAnotherName(const std::string &directory)
{
    struct stat info {};
    // Two spellings such as maps and ./maps reach one lock file, so its device and inode are
    // compared instead of the paths.
    if (::lstat(DirectoryLock::lockPath(directory).c_str(), &info) == 0)
        for (const auto &entry : registry)
            if (entry.second.lock->device() == info.st_dev && entry.second.lock->inode() == info.st_ino)
                return entry.second.lock;
    return nullptr;
}

// beginMapWriting with the registry's mutex held.
WritingStart begin(const std::string &directory, bool wait, const std::atomic<bool> *cancel,
                   MessageSink &messages)
{
    auto found = registry.find(directory);
    if (found == registry.end()) {
        std::shared_ptr<DirectoryLock> lock = heldUnderAnotherName(directory);
        std::string problem;
        if (!lock) {
            lock = std::make_shared<DirectoryLock>(directory, wait, cancel, messages);
            if (!lock->held())
                return {false, lock->interrupted(), lock->cancelled(), lock->busy(),
                        lock->problem(), nullptr};
            problem = rollBackInterruptedRun(lock->directory()->get(), directory, messages);
        }
        // Stored even when the rollback failed: the lock stays held, and later requests for this
        // path get the same problem until the entry is erased.
        found = registry.emplace(directory, Held{lock, problem}).first;
    }
    if (!found->second.problem.empty())
        return {false, false, false, false, found->second.problem, nullptr};
    return {true, false, false, false, {}, found->second.lock->directory()};
}

}  // namespace

WritingStart beginMapWriting(const std::string &directory, bool wait, const std::atomic<bool> *cancel,
                             MessageSink &messages)
{
    const std::lock_guard<std::mutex> guard(registryMutex);
    return begin(directory, wait, cancel, messages);
}

void endMapWriting(const std::string &directory)
{
    const std::lock_guard<std::mutex> guard(registryMutex);
    // Drops this spelling's share of the lock; an entry under another spelling still keeps it
    // held.
    registry.erase(directory);
}

std::string rollBackBeforeReading(const std::string &directory, MessageSink &messages)
{
    {
        const FileDescriptor folder = openDirectory(directory);
        if (folder.get() < 0 || !journalOnDisk(folder.get()))
            return {};  // nothing to roll back; the reading says what else is wrong
    }
    const std::lock_guard<std::mutex> guard(registryMutex);
    // A journal of a run in progress in this process is live: rolling it back would cut off rows
    // being written.
    if (registry.count(directory) || heldUnderAnotherName(directory))
        return "this program is writing the maps in " + directory;
    const WritingStart start = begin(directory, false, nullptr, messages);
    // Erased whether or not the rollback worked; when the lock was busy there is no entry and this
    // does nothing.
    registry.erase(directory);
    return start.problem;
}
