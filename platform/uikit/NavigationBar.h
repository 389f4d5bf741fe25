// The navigation bar and the items a controller shows in it. The bar shows the top controller's
// navigation item: the left and right items' custom views at the edges and the title view in the
// middle, each at its own size. Its background (the bar tint colour, a background image when one is
// set for the default metrics) reaches up under the status bar, with a hairline at its bottom edge
// drawn from the shadow image (an empty shadow image draws none). Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "platform/uikit/View.h"

namespace platform {

class NavigationBar;

// A bar item that shows a view of the application's own.
class BarButtonItem final : public Object {
public:
    explicit BarButtonItem(std::shared_ptr<View> customView) : customView_(std::move(customView)) {}
    std::string className() const override { return "UIBarButtonItem"; }
    const std::shared_ptr<View>& customView() const { return customView_; }

private:
    std::shared_ptr<View> customView_;
};

class NavigationItem final {
public:
    const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
    const std::shared_ptr<BarButtonItem>& rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
    const std::shared_ptr<View>& titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<View> view);

private:
    friend class NavigationBar;
    void changed();
    std::shared_ptr<BarButtonItem> left_, right_;
    std::shared_ptr<View> titleView_;
    std::weak_ptr<NavigationBar> bar_;
};

enum class BarMetrics : long { Default = 0, Compact = 1 };

class NavigationBar final : public View {
public:
    // A bar with its background and hairline in place.
    static std::shared_ptr<NavigationBar> make();
    std::string className() const override { return "UINavigationBar"; }

    // The colour of the bar's items; none: the platform's blue.
    const std::optional<Color>& tintColor() const { return tintColor_; }
    void setTintColor(std::optional<Color> color) { tintColor_ = color; }
    // The bar's background colour; none: the platform's light grey.
    const std::optional<Color>& barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::optional<Color> color);
    std::shared_ptr<Image> backgroundImageForBarMetrics(BarMetrics metrics) const;
    void setBackgroundImage(std::shared_ptr<Image> image, BarMetrics metrics);
    // The hairline under the bar; none: the platform's grey line.
    const std::shared_ptr<Image>& shadowImage() const { return shadowImage_; }
    void setShadowImage(std::shared_ptr<Image> image);

    // The item shown (the top controller's); none shows nothing.
    void setTopItem(const std::shared_ptr<NavigationItem>& item);
    std::shared_ptr<NavigationItem> topItem() const { return item_; }

    void layoutSubviews() override;

private:
    NavigationBar() = default;
    void syncItemViews();
    std::optional<Color> tintColor_, barTintColor_;
    std::map<BarMetrics, std::shared_ptr<Image>> backgroundImages_;
    std::shared_ptr<Image> shadowImage_;
    std::shared_ptr<NavigationItem> item_;
    std::shared_ptr<ImageView> background_, hairline_;
    std::vector<std::shared_ptr<View>> itemViews_;
};

}  // namespace platform
