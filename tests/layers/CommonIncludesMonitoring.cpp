// The shared layer may not see monitoring.
#include "monitoring/NVKLogger.h"
