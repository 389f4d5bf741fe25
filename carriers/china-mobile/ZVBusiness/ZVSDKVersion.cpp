#include "ZVSDKVersion.h"

const char* ZVSDKVersionString() { return kZVSDKVersion; }
