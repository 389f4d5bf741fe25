#include "NVKLogger.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>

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

std::optional<platform::Date> NVKLogger::commandDate(const std::string& text) {
    // yyyy-MM-dd-HH-mm-ss
    if (text.size() != 19) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        if (dash ? text[i] != '-' : !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    }
    auto num = [&](std::size_t at, std::size_t len) { return std::stoi(text.substr(at, len)); };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    tm.tm_isdst = -1;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return std::nullopt;
    const std::tm wanted = tm;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    // mktime carries a day past the month's end over (31 February); such a text names no moment.
    if (tm.tm_year != wanted.tm_year || tm.tm_mon != wanted.tm_mon || tm.tm_mday != wanted.tm_mday) return std::nullopt;
    return platform::Date{static_cast<double>(t)};
}

void NVKLogger::uploadLog(const Value& command) {
    if (!command.isDictionary()) return;
    auto text = [&](const char* key) {
        const Value& v = command[key];
        return v.isString() ? v.asString() : std::string();
    };
    const std::string start = text("start_time"), end = text("end_time"), level = text("level");
    if (start.empty() || end.empty() || level.empty()) return;
    auto startDate = commandDate(start), endDate = commandDate(end);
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
