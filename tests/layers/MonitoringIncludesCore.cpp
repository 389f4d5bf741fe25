// Monitoring may not see a business header of the core.
#include "core/NVKBizService.h"
