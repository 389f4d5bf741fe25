// Stands in for the carrier client's log store: request records kept as JSON lines in a file under
// the application's caches, sent to the carrier's log service (the setting "quillon.logReportURL";
// empty, the default, keeps them) by logReport. Records and console lines never carry an access code,
// a token, a key or a secret: such entries are masked before anything is written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class QuillonLibLog {
public:
    // The record file, or none when its folder cannot be made.
    static std::optional<std::string> errorFilePath();
    // Appends one record; the file keeps its newest records within a size bound.
    static void appendToErrorFile(const platform::Dictionary& record);
    // The stored records, oldest first (unreadable lines are skipped).
    static std::vector<platform::Dictionary> storedRecords();
    // Sends the stored records (a JSON array; a line torn by a failed write is left out) and drops
    // the lines the service took. Returns at once.
    static void logReport();

    // Console lines, off unless switched on.
    static void setConsoleEnabled(bool enabled);
    static void console(const std::string& line);

    // The record with every sensitive entry masked ("accessCode", "token", keys, secrets, signatures).
    static platform::Dictionary masked(const platform::Dictionary& record);

    static constexpr std::size_t kMaxFileBytes = 256 * 1024;
};
