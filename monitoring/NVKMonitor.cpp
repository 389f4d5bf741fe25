#include "NVKMonitor.h"

#include <mutex>

namespace {
struct ObserverSlot {
    std::mutex mutex;
    NVKMonitor::Observer observer;
};
ObserverSlot& slot() {
    static auto* s = new ObserverSlot;
    return *s;
}
}  // namespace

void NVKMonitor::setObserver(Observer observer) {
    std::lock_guard lk(slot().mutex);
    slot().observer = std::move(observer);
}

// The record store arrives with the monitoring engine; until then no event is stored.
bool NVKMonitor::monitorWithType(std::int64_t type, std::optional<platform::Date>, const NVKRequestRef& request,
                                 const NVKResponseRef& response, std::optional<std::int64_t>) {
    Observer observer;
    {
        std::lock_guard lk(slot().mutex);
        observer = slot().observer;
    }
    if (observer) observer(type, request, response, request ? request->params() : platform::Dictionary{});
    return false;
}
