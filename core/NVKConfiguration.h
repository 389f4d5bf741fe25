// NVKConfiguration: the process-wide runtime state of the core.
#pragma once

#include <atomic>

// Keeps two independent on/off flags in one shared instance, both off at start. Each flag is
// atomic by itself, so threads can read and set it without a lock.
class NVKConfiguration {
public:
    static NVKConfiguration& sharedInstance();

    bool printLoggerEnable() const { return printLoggerEnable_; }
    void setPrintLoggerEnable(bool v) { printLoggerEnable_ = v; }
    bool printMonitorEnable() const { return printMonitorEnable_; }
    void setPrintMonitorEnable(bool v) { printMonitorEnable_ = v; }

private:
    NVKConfiguration() = default;
    std::atomic<bool> printLoggerEnable_{false};
    std::atomic<bool> printMonitorEnable_{false};
};
