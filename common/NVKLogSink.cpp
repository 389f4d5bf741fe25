/*
 * Forwards log calls through one atomic pointer to a table of functions. A call loads the pointer
 * once and tests that same copy, so an uninstall on another thread cannot turn it null between
 * test and use.
 */
#include "common/NVKLogSink.h"

#include <atomic>

namespace {

constinit std::atomic<const NVKLogSink::Functions*> gFunctions{nullptr};

}  // namespace

void NVKLogSink::install(const Functions* functions) { gFunctions.store(functions, std::memory_order_release); }

bool NVKLogSink::isActive() {
    const Functions* f = gFunctions.load(std::memory_order_acquire);
    return f && f->isActive();
}

void NVKLogSink::infoLogger(const std::string& message, const Details& details) {
    if (const Functions* f = gFunctions.load(std::memory_order_acquire)) f->info(message, details);
}

void NVKLogSink::debugLogger(const std::string& message, const Details& details) {
    if (const Functions* f = gFunctions.load(std::memory_order_acquire)) f->debug(message, details);
}
