/*
 * Walks from a view up through its superviews and hands the event to the first responder found,
 * then stops. At each step the view itself is tried before its owning controller and that
 * controller's parents.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVResponder.h"

#include "platform/uikit/ViewController.h"

namespace {

bool deliverToController(std::shared_ptr<platform::ViewController> vc, const std::string& event,
                         const platform::Value& data) {
    for (; vc; vc = vc->parentViewController()) {
        if (auto* r = dynamic_cast<ZVEventResponder*>(vc.get())) {
            r->cmcc_respondEvent(event, data);
            return true;
        }
    }
    return false;
}

}  // namespace

bool cmcc_respondEvent(platform::View& view, const std::string& event, const platform::Value& data) {
    // The view must already be owned by a shared_ptr, or shared_from_this throws.
    std::shared_ptr<platform::View> current = view.shared_from_this();
    for (; current; current = current->superview()) {
        if (auto* r = dynamic_cast<ZVEventResponder*>(current.get())) {
            r->cmcc_respondEvent(event, data);
            return true;
        }
        if (deliverToController(current->owningViewController(), event, data)) return true;
    }
    return false;
}
