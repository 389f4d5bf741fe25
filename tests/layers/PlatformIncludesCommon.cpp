// The platform sees nothing else of ours.
#include "common/NVKRequest.h"
