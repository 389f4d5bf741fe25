/*
 * Two atomic function pointers route lines and records, on the calling thread, to whichever sink
 * is installed.
 */
#include "monitoring/ZRMLogSink.h"

#include <atomic>
#include <cstdio>

namespace {

void stdoutSink(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Constant initialisation lets static constructors elsewhere log already.
constinit std::atomic<ZRMLogSink::ConsoleSink> gSink{&stdoutSink};
constinit std::atomic<ZRMLogSink::RecordSink> gRecordSink{nullptr};

}  // namespace

void ZRMLogSink::setConsoleSink(ConsoleSink sink) { gSink = sink ? sink : &stdoutSink; }
void ZRMLogSink::printConsoleLine(const std::string& line) { gSink.load()(line); }
void ZRMLogSink::setRecordSink(RecordSink sink) { gRecordSink = sink; }
void ZRMLogSink::record(const std::string& message) {
    // A single load serves test and call, so a concurrent reset to null cannot slip between.
    if (auto sink = gRecordSink.load()) sink(message);
}
