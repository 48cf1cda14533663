#include "platform/HostCleanup.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace orv::platform {

namespace {

// A slot is taken (Free -> Filling), written, then Armed. The handler
// claims an armed slot before it reads the path, so a slot it reads is
// never refilled under it; a claimed slot stays claimed (the process is ending).
enum SlotState : int { kFree, kFilling, kArmed, kClaimed };

struct Slot {
    std::atomic<int> state {kFree};
    char path[kMaxCleanupPathBytes];
};

static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

Slot g_slots[kMaxCleanupPaths];
std::atomic<std::size_t> g_armed {0};
// Serialises registering and forgetting; the handler never takes it.
std::mutex g_editing;

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// Only async-signal-safe calls: unlink and raise.
void onSignal(int signal) {
    const int saved = errno;
    for (Slot& slot : g_slots) {
        int armed = kArmed;
        if (slot.state.compare_exchange_strong(armed, kClaimed)) ::unlink(slot.path);
    }
    // SA_RESETHAND put the default action back; the signal stays blocked
    // until this handler returns and then ends the process as it would have.
    ::raise(signal);
    errno = saved;
}

}  // namespace

bool RegisterCleanupPath(const std::string& path) {
    if (path.empty()) return false;
    const std::string full = absolutePath(path);
    if (full.size() >= kMaxCleanupPathBytes) return false;
    std::lock_guard<std::mutex> lock(g_editing);
    for (Slot& slot : g_slots) {
        int free = kFree;
        if (!slot.state.compare_exchange_strong(free, kFilling)) continue;
        std::memcpy(slot.path, full.c_str(), full.size() + 1);
        slot.state.store(kArmed);
        g_armed.fetch_add(1);
        return true;
    }
    return false;
}

void ForgetCleanupPath(const std::string& path) {
    if (path.empty() || g_armed.load() == 0) return;
    const std::string full = absolutePath(path);
    std::lock_guard<std::mutex> lock(g_editing);
    for (Slot& slot : g_slots) {
        if (slot.state.load() != kArmed || std::strcmp(slot.path, full.c_str()) != 0) continue;
        int armed = kArmed;
        if (slot.state.compare_exchange_strong(armed, kFree)) {
            g_armed.fetch_sub(1);
            return;
        }
    }
}

std::size_t CleanupPathCount() { return g_armed.load(); }

void RemoveCleanupPaths() {
    std::lock_guard<std::mutex> lock(g_editing);
    for (Slot& slot : g_slots) {
        int armed = kArmed;
        if (!slot.state.compare_exchange_strong(armed, kFilling)) continue;
        ::unlink(slot.path);
        slot.state.store(kFree);
        g_armed.fetch_sub(1);
    }
}

void InstallCleanupHandlers() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the process was started with ignored (nohup, a background
        // job) stays ignored.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace orv::platform
