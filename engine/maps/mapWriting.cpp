/*
 * Hands out the right to write maps, with one lock per directory for the whole process.
 * beginMapWriting looks the directory up in a shared registry, takes the lock and rolls back on
 * first use, and answers from the stored entry afterwards; endMapWriting erases that entry.
 */
#include "mapWriting.h"

#include "directoryLock.h"
#include "mapJournal.h"

#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace {

struct Held {
    std::shared_ptr<DirectoryLock> lock;
    std::string problem;  // a rollback that failed: no map may be written
};

std::mutex registryMutex;
std::map<std::string, Held> registry;

}  // namespace

std::string mapDirectory(const std::string &mapPath)
{
    const std::size_t slash = mapPath.rfind('/');
    return slash == std::string::npos ? "." : mapPath.substr(0, slash);
}

WritingStart beginMapWriting(const std::string &directory, bool wait,
                             const std::atomic<bool> *cancel)
{
    // Held through the wait and the rollback, so that two threads cannot both find the directory
    // missing and try to take its lock.
    const std::lock_guard<std::mutex> guard(registryMutex);
    auto found = registry.find(directory);
    if (found == registry.end()) {
        // Another spelling of a directory whose lock this process holds must
        // share it: a second flock from here would wait for ever.
        struct stat info {};
        std::shared_ptr<DirectoryLock> lock;
        if (::stat(DirectoryLock::lockPath(directory).c_str(), &info) == 0)
            for (const auto &entry : registry)
                if (entry.second.lock->device() == info.st_dev
                    && entry.second.lock->inode() == info.st_ino)
                    lock = entry.second.lock;
        std::string problem;
        if (!lock) {
            lock = std::make_shared<DirectoryLock>(directory, wait, cancel);
            // Nothing is registered on failure, so a later call tries again.
            if (!lock->held())
                return {false, lock->interrupted(), lock->cancelled(), lock->busy(),
                        lock->problem()};
            problem = rollBackInterruptedRun(directory);
        }
        found = registry.emplace(directory, Held{lock, problem}).first;
    }
    // A failed rollback stays registered: later calls for this spelling get the same problem until
    // endMapWriting.
    if (!found->second.problem.empty())
        return {false, false, false, false, found->second.problem};
    return {true, false, false, false, {}};
}

void endMapWriting(const std::string &directory)
{
    const std::lock_guard<std::mutex> guard(registryMutex);
    // The lock object lives on while another spelling's entry shares it.
    registry.erase(directory);
}
