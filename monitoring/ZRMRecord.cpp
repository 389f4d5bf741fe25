/*
 * Stamps each new record with the current time and renders records as one line of text, with
 * (null) where the content is absent or the date cannot be formatted.
 */
#include "monitoring/ZRMRecord.h"

#include <cmath>
#include <ctime>

#include "platform/foundation/Clock.h"

ZRMRecord::ZRMRecord() : date(platform::Clock::now()) {}

// Floors rather than truncates, so half a second before 1970 gives -1 and prints 1969-12-31
// 23:59:59, not the first second of 1970.
std::string ZRMRecord::dateText() const {
    // As a date prints itself: "2024-05-01 08:30:00 +0000".
    const auto seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970));
    std::tm tm{};
    char buf[40];
    // Both calls can fail, on a year too large for tm or on text longer than the buffer; the usual
    // text takes 25 characters.
    if (!gmtime_r(&seconds, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm) == 0) return "(null)";
    return buf;
}

std::string ZRMRecord::contentText() const { return content ? *content : "(null)"; }

std::string ZRMLoggerRecord::description() const {
    return className() + "[" + platform::pointerText(this) + "] : recordId = " + std::to_string(recordId) +
           ", date = " + dateText() + ", strategy = " + std::to_string(strategy) +
           ", uploadFlag = " + std::to_string(uploadFlag) + ", uploadCount = " + std::to_string(uploadCount) +
           ", level = " + level + ", content = " + contentText();
}

std::string ZRMMonitorRecord::description() const {
    return className() + "[" + platform::pointerText(this) + "] : recordId = " + std::to_string(recordId) +
           ", date = " + dateText() + ", strategy = " + std::to_string(strategy) + ", urgency = " + std::to_string(urgency) +
           ", uploadFlag = " + std::to_string(uploadFlag) + ", uploadCount = " + std::to_string(uploadCount) +
           ", content = " + contentText();
}
