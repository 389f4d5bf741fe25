/*
 * Moves a content view on and off the page and times its stay: the clock is stamped on entry and
 * the difference is stored before the delegate hears of the exit, so it can read residenceTime at
 * once.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceCanvasView.h"

#include "platform/foundation/Clock.h"

void ZVAppearanceCanvasView::moveToView(const std::shared_ptr<platform::View>& superview) {
    if (!superview) return;
    superview->addSubview(shared_from_this());
    enteredAt_ = platform::Clock::monotonic();
    if (auto d = touchEventDelegate_.lock()) d->appearanceViewDidMoveToView(*this);
}

void ZVAppearanceCanvasView::removeFromView() {
    if (!superview()) return;
    // Leaving the superview may drop the last other reference, so this one keeps the view alive
    // until the delegate returns.
    auto keep = shared_from_this();
    removeFromSuperview();
    residenceTime_ = enteredAt_ >= 0 ? platform::Clock::monotonic() - enteredAt_ : 0;
    enteredAt_ = -1;
    if (auto d = touchEventDelegate_.lock()) d->appearanceViewDidRemoveFromView(*this);
}
