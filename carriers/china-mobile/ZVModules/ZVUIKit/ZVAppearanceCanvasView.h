// ZVAppearanceCanvasView: the base of the package's page content views. Its controller tells it when
// it enters and leaves the page (didMoveToView / didRemoveFromView), and it tells its delegate, with
// the seconds it stayed (residenceTime, on platform::Clock's monotonic time). Main thread only.
#pragma once

#include <memory>

#include "platform/uikit/View.h"

class ZVAppearanceCanvasView;

class ZVAppearanceCanvasViewDelegate {
public:
    virtual ~ZVAppearanceCanvasViewDelegate() = default;
    virtual void appearanceViewDidMoveToView(ZVAppearanceCanvasView& view) = 0;
    virtual void appearanceViewDidRemoveFromView(ZVAppearanceCanvasView& view) = 0;
};

class ZVAppearanceCanvasView : public platform::View {
public:
    explicit ZVAppearanceCanvasView(platform::Rect frame) : View(frame) {}
    std::string className() const override { return "ZVAppearanceCanvasView"; }

    void setTouchEventDelegate(std::weak_ptr<ZVAppearanceCanvasViewDelegate> delegate) {
        touchEventDelegate_ = std::move(delegate);
    }
    // Adds this view to the superview and tells the delegate.
    void moveToView(const std::shared_ptr<platform::View>& superview);
    // Removes this view from its superview and tells the delegate, with the time it stayed.
    void removeFromView();
    double residenceTime() const { return residenceTime_; }

private:
    std::weak_ptr<ZVAppearanceCanvasViewDelegate> touchEventDelegate_;
    double enteredAt_ = -1;
    double residenceTime_ = 0;
};
