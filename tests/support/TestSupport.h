// Helpers shared by the suites.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Puts platform::Clock into manual mode for the scope and back to real time after. The monotonic time
// starts at `monotonicStart` seconds, a value unrelated to the machine's uptime.
class ManualClock {
public:
    static constexpr double kDefaultStart = 20000.0;
    explicit ManualClock(double monotonicStart = kDefaultStart);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    // Moves time forward; returns once every due timer is on its queue and every due wait has woken.
    void advance(double seconds);
    // Waits (in real time, bounded) until at least `n` waits are in progress on the manual time.
    bool waitForWaiters(std::size_t n, double seconds = 5.0);
};

// Runs the main queue until pred holds or `seconds` of real time pass.
bool runMainUntil(const std::function<bool()>& pred, double seconds = 5.0);

// Runs what is already queued to its end: the main queue, and every global-queue task, again until a
// round posts nothing new. Work still waiting on the network or on time is not waited for. Answers
// NO when `seconds` of real time passed first.
bool settle(double seconds = 5.0);

// Waits (without running the main queue) until pred holds or `seconds` of real time pass.
bool waitUntil(const std::function<bool()>& pred, double seconds = 5.0);

// The process's open descriptors: number, and what it is (its /proc/self/fd link, "socket:[<inode>]"
// for a socket).
std::map<int, std::string> openDescriptors();

// The inode of each socket descriptor the process holds, one entry per descriptor.
std::vector<std::string> socketDescriptorInodes();

// Where page pictures go: $PIRELOX_PAGE_PICTURES, else "page-pictures" beside the test program.
std::filesystem::path pagePictureFolder();

}  // namespace testsupport
