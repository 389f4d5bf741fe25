/*
 * Shows one navigation item at a time: its left and right custom views and its title view become
 * subviews of the bar, above a background that carries the hairline. The item keeps a link back to
 * its bar, so changing one of its views makes the bar set the same item again, which rebuilds the
 * subviews and asks for layout. Layout places the side views first, because the title has to fit
 * between them.
 */
#include "platform/uikit/NavigationBar.h"

#include <algorithm>

namespace platform {

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    left_ = std::move(item);
    changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    right_ = std::move(item);
    changed();
}

void NavigationItem::setTitleView(std::shared_ptr<View> view) {
    titleView_ = std::move(view);
    changed();
}

void NavigationItem::changed() {
    // An item that is not in a bar has nothing to lock, and its change is simply kept until it is
    // shown.
    if (auto bar = bar_.lock()) bar->setTopItem(bar->topItem());
}

std::shared_ptr<NavigationBar> NavigationBar::make() {
    std::shared_ptr<NavigationBar> bar(new NavigationBar());
    bar->background_ = std::make_shared<ImageView>();
    bar->background_->setBackgroundColor(Color{0.97, 0.97, 0.97, 1});
    bar->background_->setUserInteractionEnabled(false);
    bar->hairline_ = std::make_shared<ImageView>(Image::filled({1, 1}, 1, Color{0, 0, 0, 0.3}));
    bar->background_->addSubview(bar->hairline_);
    bar->addSubview(bar->background_);
    return bar;
}

void NavigationBar::setBarTintColor(std::optional<Color> color) {
    barTintColor_ = color;
    background_->setBackgroundColor(color ? *color : Color{0.97, 0.97, 0.97, 1});
}

std::shared_ptr<Image> NavigationBar::backgroundImageForBarMetrics(BarMetrics metrics) const {
    auto it = backgroundImages_.find(metrics);
    return it == backgroundImages_.end() ? nullptr : it->second;
}

void NavigationBar::setBackgroundImage(std::shared_ptr<Image> image, BarMetrics metrics) {
    if (image) backgroundImages_[metrics] = std::move(image);
    else backgroundImages_.erase(metrics);
    // Only the Default image is drawn; images for other metrics are stored for lookup. Without a
    // Default image this clears the background's image.
    background_->setImage(backgroundImageForBarMetrics(BarMetrics::Default));
}

void NavigationBar::setShadowImage(std::shared_ptr<Image> image) {
    shadowImage_ = std::move(image);
    // Without a shadow image the hairline goes back to the translucent black pixel that make()
    // gave it.
    hairline_->setImage(shadowImage_ ? shadowImage_ : Image::filled({1, 1}, 1, Color{0, 0, 0, 0.3}));
}

void NavigationBar::setTopItem(const std::shared_ptr<NavigationItem>& item) {
    // The old item is unlinked so that later changes to it no longer refresh this bar.
    if (item_ && item_ != item) item_->bar_.reset();
    item_ = item;
    // shared_from_this needs a bar owned by a shared pointer, as make() returns it.
    if (item_) item_->bar_ = std::static_pointer_cast<NavigationBar>(shared_from_this());
    syncItemViews();
    setNeedsLayout();
}

void NavigationBar::syncItemViews() {
    // A view that has since moved to another parent is left where it is.
    for (const auto& v : itemViews_)
        if (v->superview().get() == this) v->removeFromSuperview();
    itemViews_.clear();
    if (!item_) return;
    for (const auto& view : {item_->left_ ? item_->left_->customView() : nullptr, item_->titleView_,
                             item_->right_ ? item_->right_->customView() : nullptr}) {
        if (!view) continue;
        addSubview(view);
        itemViews_.push_back(view);
    }
}

void NavigationBar::layoutSubviews() {
    const double W = frame().width(), H = frame().height(), above = frame().y();
    // The background also covers the status bar above the bar.
    background_->setFrame(Rect(0, -above, W, H + above));
    const double line = 1.0 / 2;
    // The hairline is a child of the background, so its y counts from the background's top. For a
    // bar at y 20 and 44 high, the background starts at -20 and is 64 high, and the hairline at 64
    // sits just under the bar.
    hairline_->setFrame(Rect(0, H + above, W, line));
    if (!item_) return;
    const auto middle = [H](const View& v) { return (H - v.frame().height()) / 2; };
    double leftEdge = 0, rightEdge = W;
    if (const auto& l = item_->left_ ? item_->left_->customView() : nullptr) {
        l->setFrame(Rect(16, middle(*l), l->frame().width(), l->frame().height()));
        leftEdge = l->frame().maxX();
    }
    if (const auto& r = item_->right_ ? item_->right_->customView() : nullptr) {
        r->setFrame(Rect(W - 16 - r->frame().width(), middle(*r), r->frame().width(), r->frame().height()));
        rightEdge = r->frame().x();
    }
    if (const auto& t = item_->titleView_) {
        // Centred on the bar, kept clear of the side items.
        double x = (W - t->frame().width()) / 2;
        x = std::max(x, leftEdge);
        // The inner max lets the left edge win when the title does not fit. With W = 320, a left
        // edge of 100, a right edge of 280 and a title 200 wide, x goes from 60 to 100 and stays
        // there, though the title then runs over the right item.
        x = std::min(x, std::max(leftEdge, rightEdge - t->frame().width()));
        t->setFrame(Rect(x, middle(*t), t->frame().width(), t->frame().height()));
    }
}

}  // namespace platform
