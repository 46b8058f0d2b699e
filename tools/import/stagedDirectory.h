// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QString>

#include <functional>
#include <string>

// A data directory built beside its final place and moved there whole at the
// end, so that an error leaves nothing half-written where the user looks.
// The staging directory (.NAME.importing-XXXXXX beside NAME) is private to
// the user, marked and locked as the import's own, and removed when the
// import fails or is ended by SIGINT, SIGTERM or SIGHUP (stagingCleanup.h);
// one left by a killed import is removed by the next import beside it.
class StagedDirectory {
public:
    explicit StagedDirectory(QString target);
    ~StagedDirectory();  // removes the staging directory unless committed
    StagedDirectory(const StagedDirectory &) = delete;
    StagedDirectory &operator=(const StagedDirectory &) = delete;

    // The target must not exist or be an empty directory, not a link. Removes
    // stale staging directories beside it (naming each through removed), then
    // makes the staging directory.
    bool prepare(std::string &error, const std::function<void(const std::string &)> &removed);
    // The staging directory's descriptor and path.
    int descriptor() const { return fd_; }
    std::string path() const { return path_; }
    std::string filePath(const std::string &name) const { return path_ + "/" + name; }
    // Moves the staged files to the target, without the marker and anything
    // else removed before (such as dcm2niix's output).
    bool commit(std::string &error);

private:
    QString target_;
    std::string path_;
    int fd_ = -1;
    int marker_ = -1;  // open and locked while the import lives
    bool committed_ = false;
};
