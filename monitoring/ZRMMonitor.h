// ZRMMonitor: the monitoring engine's entry for monitor records and their uploads.
#pragma once

#include "platform/foundation/Value.h"

class ZRMMonitor {
public:
    // Queue a monitor record for storing: text as it is, or an array or dictionary of JSON values as
    // its compact JSON text. NO, and nothing stored, when monitor storing is off or the record is
    // null or of another kind. The record is written after the call returns; once it is, the upload
    // timer starts when the upload type asks for one.
    static bool monitorRecord(const platform::Value& record);          // ordinary (urgency 2)
    static bool monitorRealtimeRecord(const platform::Value& record);  // realtime (urgency 1), sent first

    // Uploads the stored monitor records when on-demand upload is on and no such upload runs.
    static void uploadMonitorByManual();
};
