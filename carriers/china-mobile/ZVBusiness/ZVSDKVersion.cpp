/*
 * Gives the header's version constant to callers needing a linked function.
 */
#include "carriers/china-mobile/ZVBusiness/ZVSDKVersion.h"

const char* ZVSDKVersionString() { return kZVSDKVersion; }
