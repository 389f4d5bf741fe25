// ZRMMonitor: the monitoring engine's entry for monitor records and their uploads.
#pragma once

class ZRMMonitor {
public:
    // Uploads the stored monitor records when manual upload is on.
    static void uploadMonitorByManual();
};
