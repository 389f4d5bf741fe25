// ZRMMonitor: the monitoring engine's entry for monitor records and their uploads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/foundation/Value.h"

class ZRMMonitor {
public:
    // Queue a monitor record for storing: text as it is, or an array or dictionary of JSON values as
    // its compact JSON text. NO, and nothing stored, when monitor storing is off or the record is
    // null or of another kind. The record is written after the call returns; once it is, the upload
    // timer starts when the upload type asks for one.
    static bool monitorRecord(const platform::Value& record);          // ordinary (urgency 2)
    static bool monitorRealtimeRecord(const platform::Value& record);  // realtime (urgency 1), sent first
    // The same for a record that `build` makes later, on the store's queue, just before it is written
    // (urgency 1 or 2; sizeHint: about the size of its text). NO when monitor storing is off; a record
    // that build makes null or of another kind is not stored (its completion answers NO).
    static bool recordLater(std::int64_t urgency, std::function<platform::Value()> build, std::size_t sizeHint);

    // Uploads the stored monitor records when on-demand upload is on and no such upload runs.
    static void uploadMonitorByManual();
};
