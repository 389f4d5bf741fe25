#include "NVKMonitor.h"

// The record store arrives with the monitoring engine; until then no event is stored.
bool NVKMonitor::monitorWithType(std::int64_t, std::optional<platform::Date>, const NVKRequestRef&, const NVKResponseRef&,
                                 std::optional<std::int64_t>) {
    return false;
}
