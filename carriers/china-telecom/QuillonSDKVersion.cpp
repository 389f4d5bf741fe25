/*
 * Returns the header's version constant through an ordinary function for callers to link against.
 */
#include "carriers/china-telecom/QuillonSDKVersion.h"

const char* QuillonSDKVersionString() { return kQuillonSDKVersion; }
