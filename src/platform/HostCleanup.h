#pragma once

// Temporary outputs that must not outlive the process when it is ended by
// a signal: a Save As copy, a conversion's or extraction's part file. They
// are registered while they are written and forgotten once renamed into
// place or removed; the handlers that InstallCleanupHandlers sets for
// SIGINT, SIGTERM and SIGHUP unlink whatever is still registered and then
// end the process with the signal's default action.

#include <cstddef>
#include <string>

namespace orv::platform {

// Paths that can be registered at once, and the longest one kept.
inline constexpr std::size_t kMaxCleanupPaths = 64;
inline constexpr std::size_t kMaxCleanupPathBytes = 4096;

// Registers `path` (made absolute against the current folder) for removal
// on those signals. False when the registry is full or the path too long:
// the file is then left to the caller alone.
bool RegisterCleanupPath(const std::string& path);
// Forgets `path` (no effect when it is not registered).
void ForgetCleanupPath(const std::string& path);
// How many paths are registered now.
std::size_t CleanupPathCount();
// Removes every registered path now and forgets it: for a process that
// gives up on an error its writers could not unwind from.
void RemoveCleanupPaths();

// Installs the handlers; once per process, before any worker starts.
void InstallCleanupHandlers();

}  // namespace orv::platform
