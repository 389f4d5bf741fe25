// Stands in for the client's result-code text function: the text for people of a China Mobile
// result code, used for "desc"; "未知错误" for a code it does not know.
#pragma once

#include <string>

std::string ZVSDKErrorDescription(const std::string& resultCode);
