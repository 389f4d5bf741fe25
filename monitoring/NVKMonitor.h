// NVKMonitor: the single entry point for recording monitor events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "NVKRequest.h"
#include "platform/foundation/Date.h"

class NVKMonitor {
public:
    // Records one event; YES when the record was handed to the store.
    static bool monitorWithType(std::int64_t type, std::optional<platform::Date> startDate, const NVKRequestRef& request,
                                const NVKResponseRef& response, std::optional<std::int64_t> apiLevel);

    // Sees every event as it is recorded, with a copy of the request's parameters at that moment, on
    // the recording thread (tests observe the flags that live in the parameters only while recorded).
    using Observer = std::function<void(std::int64_t type, const NVKRequestRef& request, const NVKResponseRef& response,
                                        const platform::Dictionary& params)>;
    static void setObserver(Observer observer);
};
