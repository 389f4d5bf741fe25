// Monitoring stands on the shared layer: this one builds.
#include "common/NVKRequest.h"
#include "monitoring/NVKMonitor.h"

int pireloxLayerProbe() { return sizeof(NVKRequest) > 0; }
