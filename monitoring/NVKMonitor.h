// NVKMonitor: the single entry point for recording monitor events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "NVKRequest.h"
#include "platform/foundation/Date.h"

class NVKMonitor {
public:
    // Records one event; YES when the record was handed to the store.
    static bool monitorWithType(std::int64_t type, std::optional<platform::Date> startDate, const NVKRequestRef& request,
                                const NVKResponseRef& response, std::optional<std::int64_t> apiLevel);
};
