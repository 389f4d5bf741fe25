#include "NVKLogger.h"

#include <atomic>
#include <cstdio>

#include "GQCommonUtils.h"
#include "NVKConfiguration.h"
#include "ZRMLogger.h"

using platform::Dictionary;
using platform::Value;

namespace {

void stdoutSink(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::atomic<NVKLogger::ConsoleSink> gSink{&stdoutSink};

}  // namespace

void NVKLogger::setConsoleSink(ConsoleSink sink) { gSink = sink ? sink : &stdoutSink; }
void NVKLogger::printConsoleLine(const std::string& line) { gSink.load()(line); }

bool NVKLogger::isActive() { return NVKConfiguration::sharedInstance().printLoggerEnable(); }

bool NVKLogger::log(const char* level, const std::string& message, const Details& secDic) {
    (void)secDic;  // details go only into the encrypted part of a stored record
    if (NVKConfiguration::sharedInstance().printLoggerEnable()) {
        Dictionary record{
            {"osType", "iOS"},
            {"s", ""},
            {"u", Value::dictionary({{"level", level}, {"content", message}})},
        };
        printConsoleLine("NVK_LOGGER : " + Value(std::move(record)).description());
    }
    return false;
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
    if (start.empty() || end.empty() || level.empty()) return;
    auto startDate = GQCommonUtils::dateFromString(start), endDate = GQCommonUtils::dateFromString(end);
    if (!startDate || !endDate) return;
    std::vector<std::string> levels;
    std::size_t from = 0;
    for (;;) {
        const auto comma = level.find(',', from);
        levels.push_back(level.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    ZRMLogger::uploadLoggerRecordsWithStartDate(startDate, endDate, levels);
}

void NVKLogger::uploadLogWithStartDate(const std::optional<platform::Date>& startDate,
                                       const std::optional<platform::Date>& endDate,
                                       const std::optional<std::vector<std::string>>& levels) {
    ZRMLogger::uploadLoggerRecordsWithStartDate(startDate, endDate, levels);
}
