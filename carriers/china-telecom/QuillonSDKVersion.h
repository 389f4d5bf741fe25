// Version text of the China Telecom client library.
#pragma once

inline constexpr const char* kQuillonSDKVersion = "3.6.4";
const char* QuillonSDKVersionString();
