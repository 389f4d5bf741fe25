/*
 * Gives tests control over time and over the queues that asynchronous code runs on, and a view of
 * the process's own descriptors. ManualClock freezes platform::Clock, while settle and waitUntil
 * measure their limits on steady_clock, so a stopped manual clock can't stall them. runMainUntil
 * and settle run main-queue blocks on the way; waitUntil only polls, so a condition that depends
 * on such a block needs one of the other two.
 */
#include "support/TestSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"

namespace testsupport {

ManualClock::ManualClock(double monotonicStart) { platform::Clock::useManual(monotonicStart); }
ManualClock::~ManualClock() { platform::Clock::useReal(); }

void ManualClock::advance(double seconds) { platform::Clock::advance(seconds); }

bool ManualClock::waitForWaiters(std::size_t n, double seconds) {
    return waitUntil([&] { return platform::Clock::manualWaitCount() >= n; }, seconds);
}

bool runMainUntil(const std::function<bool()>& pred, double seconds) {
    return platform::dispatch::MainQueue::shared().runUntil(pred, seconds);
}

bool settle(double seconds) {
    using namespace platform::dispatch;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Read before anything runs, so a task posted at any point in this round shows as a
        // difference at the end.
        const std::uint64_t posted = globalQueuePostedCount();
        std::size_t ran = MainQueue::shared().drain();
        // Slices, running the main queue in between: a global task may be waiting for it.
        while (!waitForGlobalQueue(0.002)) {
            ran += MainQueue::shared().drain();
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        ran += MainQueue::shared().drain();
        // One global task that posts a single block to the main queue leaves ran at 1 and so
        // causes another round.
        if (ran == 0 && globalQueuePostedCount() == posted) return true;
    }
}

bool waitUntil(const std::function<bool()>& pred, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        // A last look, in case pred turned true after the loop tested it.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        // A poll, not a pause for work to run: pred is checked again at once after each slice.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::filesystem::path pagePictureFolder() {
    if (const char* env = std::getenv("PIRELOX_PAGE_PICTURES"); env && *env) return env;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::temp_directory_path() : exe.parent_path()) / "page-pictures";
}

std::map<int, std::string> openDescriptors() {
    std::map<int, std::string> out;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return out;
    // The listing needs a descriptor itself, which is left out of the result.
    const int own = dirfd(d);
    while (const dirent* e = readdir(d)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        // Drops "." and "..", which hold no number.
        if (end == e->d_name || *end != '\0' || fd == own) continue;
        char buf[256];
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t len = readlink(path.c_str(), buf, sizeof buf - 1);
        // readlink adds no terminator, so the length sets the string's end.
        if (len > 0) out[static_cast<int>(fd)] = std::string(buf, static_cast<std::size_t>(len));
    }
    closedir(d);
    return out;
}

std::vector<std::string> socketDescriptorInodes() {
    std::vector<std::string> out;
    for (const auto& [fd, what] : openDescriptors()) {
        // "socket:[12345]" has 14 characters: substr(8, 14 - 9) gives "12345".
        if (what.rfind("socket:[", 0) == 0 && what.back() == ']') out.push_back(what.substr(8, what.size() - 9));
    }
    return out;
}

}  // namespace testsupport
