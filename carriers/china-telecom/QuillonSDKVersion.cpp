#include "QuillonSDKVersion.h"

const char* QuillonSDKVersionString() { return kQuillonSDKVersion; }
