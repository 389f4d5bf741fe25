#include "ZRMMonitor.h"

// The upload engine arrives with the monitoring engine; until then there is nothing to upload.
void ZRMMonitor::uploadMonitorByManual() {}
