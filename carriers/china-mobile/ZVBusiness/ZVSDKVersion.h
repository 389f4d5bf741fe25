// Version text of the China Mobile client library.
#pragma once

inline constexpr const char* kZVSDKVersion = "vantor_iOS_5.8.2";
const char* ZVSDKVersionString();
