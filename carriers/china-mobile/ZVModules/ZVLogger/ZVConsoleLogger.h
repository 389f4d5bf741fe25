// ZVConsoleLogger stands in for the client's console logger. Lines go to standard error (or to the
// sink a test installs) as "[HollinUISDK] <title>: <content>". Content is masked first: the values
// of "appkey", "scrip", "phonescrip", "token", "sign", "privateKey", "openId" and "accessToken", at any
// depth of dictionaries and arrays, print as "******". Safe to call from any thread.
#pragma once

#include <functional>
#include <string>

#include "platform/foundation/Value.h"

class ZVConsoleLogger {
public:
    // Prints when `control` is YES (callers pass the memory value "SDK-Debug-Control", or YES).
    static void printConsoleWithTitile(const std::string& title, const platform::Value& content, bool control);
    // Diagnostics: printed when the memory value "SDK-Debug-Control" is YES.
    static void internalPrintConsoleWithTitile(const std::string& title, const platform::Value& content);

    // The content with every secret value replaced by the mask.
    static platform::Value masked(const platform::Value& content);
    // Replaces the output (empty function: standard error again).
    static void setSink(std::function<void(const std::string& line)> sink);
};
