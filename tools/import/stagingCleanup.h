// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// Removing the staging directory of an import that does not finish. While an
// import builds its data directory beside the target (stagedDirectory.h),
// SIGINT, SIGTERM and SIGHUP end it as they would, status and all, but remove
// the staging directory first (and end the dcm2niix it runs, whose output
// lies inside). The handler makes system calls only, no allocation: the
// async-signal-safe work of unlinkat, openat and getdents64. A signal that was
// ignored when the cleanup was armed (under nohup) stays ignored.

// Removes the directory name in parent (a descriptor, or AT_FDCWD with an
// absolute name) and what it holds, down to `depth` levels of directories
// below it, never following a link. Safe in a signal handler. True when it
// is gone.
bool removeDirectoryTree(int parent, const char *name, int depth);

// The levels of directories a staging directory holds: dcm2niix's output.
constexpr int kStagingDepth = 1;

// Arms the handlers for the staging directory at the absolute path.
void armStagingCleanup(const std::string &path);
// The staging directory is being moved into place: a signal from now on
// ends the import without removing it (what is moved is complete).
void stagingCommitting();
// Puts the earlier handlers back.
void disarmStagingCleanup();
// The helper process (dcm2niix) running while the staging directory is
// armed, or 0 when none; a signal ends it before the removal. While it is
// kHelperStarting (being started, its id not known yet) a signal waits until
// the id or 0 is given, so that a helper started just then is ended too.
constexpr pid_t kHelperStarting = -1;
void setStagingHelper(pid_t process);

// The staging directories of imports into parent that ended without their
// cleanup (killed with SIGKILL, by the out-of-memory killer, a power cut):
// named .NAME.importing-XXXXXX, directories of this user, holding the marker
// of a staging directory whose import no longer holds its lock, and left
// untouched for ten minutes. Removes each, calling removed with its path.
void removeStaleStagingDirectories(const std::string &parent, const std::function<void(const std::string &)> &removed);

// The marker file of a staging directory, its first line, and how long one
// must lie untouched before another import removes it.
constexpr const char *kStagingMarker = ".relaxogram-import";
constexpr const char *kStagingMarkerText = "relaxogram-import staging directory\n";
constexpr long kStaleStagingSeconds = 600;
