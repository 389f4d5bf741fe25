// NVKLogSink: where the shared layer's log lines go. The logger of the monitoring layer installs
// itself when the program starts; until it does, lines are dropped as they are with logging off.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class NVKLogSink {
public:
    using Details = std::optional<platform::Dictionary>;
    struct Functions {
        bool (*isActive)();
        bool (*info)(const std::string& message, const Details& details);
        bool (*debug)(const std::string& message, const Details& details);
    };

    // `functions` must outlive every later call (a static object); none uninstalls.
    static void install(const Functions* functions);

    static bool isActive();
    static void infoLogger(const std::string& message, const Details& details = std::nullopt);
    static void debugLogger(const std::string& message, const Details& details = std::nullopt);
};
