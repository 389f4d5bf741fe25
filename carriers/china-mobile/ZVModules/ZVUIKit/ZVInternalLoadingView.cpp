/*
 * Covers a host view with a loading veil and finds it again by searching the host's subviews, so
 * callers need not keep a pointer. Starting builds the small view tree, attaches it and fades it
 * in; the spinner turns only once that fade has ended. Veils can be stacked, and each stop takes
 * off the one added last. Only the host's direct subviews are searched, so stopping must name the
 * same view as starting.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalLoadingView.h"

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceBase.h"

ZVInternalLoadingView::ZVInternalLoadingView(platform::Rect frame) : View(frame) {
    setAlpha(0);
    setBackgroundColor(ZVAppearanceHexAlphaColor(0xBEBEBE, 0.8));
    // Centres a 30-point square in the frame: a 320 by 480 frame puts it at (145, 225). This is
    // worked out once from the constructor's frame. The corner radius of 15, half the side, makes
    // the square a circle.
    containerView_ = std::make_shared<platform::View>(
        platform::Rect((frame.width() - 30) / 2, (frame.height() - 30) / 2, 30, 30));
    containerView_->setBackgroundColor(platform::Color::colorWithRed(1, 1, 1, 0.5));
    containerView_->setCornerRadius(15);
    containerView_->setClipsToBounds(true);
    loadingActivity_ = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::Style::Gray);
    loadingActivity_->setFrame({0, 0, 20, 20});
    // The middle of the 30-point container, in the container's own coordinates.
    loadingActivity_->setCenter({15, 15});
}

std::shared_ptr<ZVInternalLoadingView> ZVInternalLoadingView::startLoadingInSuperView(
    const std::shared_ptr<platform::View>& view) {
    if (!view) return nullptr;
    auto loading = std::make_shared<ZVInternalLoadingView>(view->bounds());
    // The children are attached here and not in the constructor, because the view needs a shared
    // owner before subviews can point back to it.
    loading->addSubview(loading->containerView_);
    loading->containerView_->addSubview(loading->loadingActivity_);
    view->addSubview(loading);
    loading->startLoading();
    return loading;
}

void ZVInternalLoadingView::stopLoadingInSuperView(const std::shared_ptr<platform::View>& view) {
    if (auto loading = loadingViewForView(view)) loading->stopLoading();
}

std::shared_ptr<ZVInternalLoadingView> ZVInternalLoadingView::loadingViewForView(
    const std::shared_ptr<platform::View>& view) {
    if (!view) return nullptr;
    const auto& subviews = view->subviews();
    // Searches from the back, since the subview added last lies on top.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (auto loading = std::dynamic_pointer_cast<ZVInternalLoadingView>(*it)) return loading;
    return nullptr;
}

void ZVInternalLoadingView::startLoading() {
    if (loadingActivity_->isAnimating()) return;
    std::weak_ptr<View> weak = shared_from_this();
    // The view may be gone when the fade ends, so the weak pointer is checked before the member is
    // reached through this.
    animateWithDuration(0.5, 0, [this] { setAlpha(1); }, [weak, this](bool) {
        if (weak.lock()) loadingActivity_->startAnimating();
    });
}

void ZVInternalLoadingView::stopLoading() {
    loadingActivity_->stopAnimating();
    // Taken out of the view tree at once, so the next search finds the one below it.
    auto self = shared_from_this();
    // The pointer in self is taken before this call because the superview may hold the last
    // reference; removal would then destroy the view in the middle of the method. The fade's
    // completion captures it too, to keep the view alive until the fade ends.
    removeFromSuperview();
    animateWithDuration(0.5, 0, [this] { setAlpha(0); }, [self](bool) {});
}
