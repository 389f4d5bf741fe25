#include "monitoring/NVKLogger.h"

#include <atomic>
#include <cstdio>

#include "common/GQCommonUtils.h"
#include "common/NVKLogSink.h"
#include "common/NVKConfiguration.h"
#include "monitoring/NVKUploadInfoBuilder.h"
#include "monitoring/ZRMConfig.h"
#include "monitoring/ZRMLogSink.h"
#include "monitoring/ZRMLogger.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Writes by length, so a zero byte inside the line does not cut it short, and flushes at once, so
// the line has left the buffer even if the process dies soon after.
void stdoutSink(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Atomic because the sink may be swapped while other threads print.
std::atomic<NVKLogger::ConsoleSink> gSink{&stdoutSink};

bool sharedInfo(const std::string& m, const NVKLogger::Details& d) { return NVKLogger::infoLogger(m, d); }
bool sharedDebug(const std::string& m, const NVKLogger::Details& d) { return NVKLogger::debugLogger(m, d); }
constexpr NVKLogSink::Functions kSharedSink{&NVKLogger::isActive, &sharedInfo, &sharedDebug};

void storeConsoleLine(const std::string& line) { NVKLogger::printConsoleLine(line); }
void storeRecord(const std::string& message) { NVKLogger::errorLogger(message); }

// The layers below log through their own sinks; this logger takes them over before main.
const bool kSinksInstalled = (NVKLogSink::install(&kSharedSink), ZRMLogSink::setConsoleSink(&storeConsoleLine),
                              ZRMLogSink::setRecordSink(&storeRecord), true);

}  // namespace

void NVKLogger::setConsoleSink(ConsoleSink sink) { gSink = sink ? sink : &stdoutSink; }
void NVKLogger::printConsoleLine(const std::string& line) { gSink.load()(line); }

bool NVKLogger::isActive() {
    return NVKConfiguration::sharedInstance().printLoggerEnable() || ZRMConfig::sharedInstance().loggerIsSaveInDB();
}

namespace {
// Objects describe themselves on their own threads only: details that hold one are built at once.
bool holdsObject(const Value& v) {
    if (v.isObject()) return true;
    if (v.isArray()) {
        for (const auto& e : v.asArray())
            if (holdsObject(e)) return true;
    } else if (v.isDictionary()) {
        for (const auto& [k, e] : v.asDictionary())
            if (holdsObject(e)) return true;
    }
    return false;
}
bool holdsObject(const Dictionary& d) {
    for (const auto& [k, e] : d)
        if (holdsObject(e)) return true;
    return false;
}
// About the bytes a value holds, for the bound on what waits for the store.
std::size_t approximateSize(const Value& v) {
    std::size_t n = 16;
    if (v.isString()) n += v.asString().size();
    else if (v.isBytes()) n += v.asBytes().size();
    else if (v.isArray())
        for (const auto& e : v.asArray()) n += approximateSize(e);
    else if (v.isDictionary())
        for (const auto& [k, e] : v.asDictionary()) n += k.size() + approximateSize(e);
    return n;
}
std::size_t approximateSize(const Dictionary& d) {
    std::size_t n = 16;
    for (const auto& [k, e] : d) n += k.size() + approximateSize(e);
    return n;
}
}  // namespace

bool NVKLogger::log(const char* level, const std::string& message, const Details& secDic) {
    // Unless the line is printed (which shows the record), the record is built on the store's queue,
    // off the caller's path, from what holds now.
    // The details are walked where they are, not copied into a Value first.
    if (!NVKConfiguration::sharedInstance().printLoggerEnable() && !(secDic && holdsObject(*secDic))) {
        auto inputs = NVKUploadInfoBuilder::loggerInputs(message, level, secDic);
        const std::size_t hint = message.size() + (secDic ? approximateSize(*secDic) : 0) + 512;
        const char* stored = level[0] == 'v'   ? "verbose"
                             : level[0] == 'd' ? "debug"
                             : level[0] == 'i' ? "info"
                             : level[0] == 'w' ? "warn"
                                               : "error";
        return ZRMLogger::recordLater(
            stored, [inputs = std::move(inputs)] { return Value(NVKUploadInfoBuilder::buildLogger(inputs)); }, hint);
    }
    Dictionary record = NVKUploadInfoBuilder::buildLoggerWithContent(message, level, secDic);
    // The printed line shows the details only as the encrypted "s" part.
    if (NVKConfiguration::sharedInstance().printLoggerEnable())
        printConsoleLine("NVK_LOGGER : " + Value(record).description());
    Value stored(std::move(record));
    switch (level[0]) {
        case 'v': return ZRMLogger::verboseRecord(stored);
        case 'd': return ZRMLogger::debugRecord(stored);
        case 'i': return ZRMLogger::infoRecord(stored);
        case 'w': return ZRMLogger::warnRecord(stored);
        default: return ZRMLogger::errorRecord(stored);
    }
}

bool NVKLogger::verboseLogger(const std::string& m, const Details& d) { return log("verbose", m, d); }
bool NVKLogger::debugLogger(const std::string& m, const Details& d) { return log("debug", m, d); }
bool NVKLogger::infoLogger(const std::string& m, const Details& d) { return log("info", m, d); }
bool NVKLogger::warnLogger(const std::string& m, const Details& d) { return log("warn", m, d); }
bool NVKLogger::errorLogger(const std::string& m, const Details& d) { return log("error", m, d); }

void NVKLogger::uploadLog(const Value& command) {
    if (!command.isDictionary()) return;
    auto text = [&](const char* key) {
        const Value& v = command[key];
        return v.isString() ? v.asString() : std::string();
    };
    const std::string start = text("start_time"), end = text("end_time"), level = text("level");
    // All three texts are required; a missing, empty or non-string one makes the command end here
    // without an upload.
    if (start.empty() || end.empty() || level.empty()) return;
    auto startDate = GQCommonUtils::dateFromString(start), endDate = GQCommonUtils::dateFromString(end);
    if (!startDate || !endDate) return;
    std::vector<std::string> levels;
    // Splits at commas without trimming or skipping blanks: "info,warn" gives "info" and "warn",
    // while "info, warn" keeps the space in " warn" and "info," adds an empty last entry. The text
    // is not empty here, so there is at least one entry.
    std::size_t from = 0;
    for (;;) {
        const auto comma = level.find(',', from);
        levels.push_back(level.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    ZRMLogger::uploadLoggerRecordsWithStartDate(startDate, endDate, levels);
}

// Passes its arguments on unchecked, absent ones included, unlike the command form above, which
// requires both dates and a level.
void NVKLogger::uploadLogWithStartDate(const std::optional<platform::Date>& startDate,
                                       const std::optional<platform::Date>& endDate,
                                       const std::optional<std::vector<std::string>>& levels) {
    ZRMLogger::uploadLoggerRecordsWithStartDate(startDate, endDate, levels);
}
