// The page may not see the core.
#include "core/NVKResultCode.h"
