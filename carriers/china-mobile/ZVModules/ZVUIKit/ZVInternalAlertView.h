// ZVInternalAlertView: a short message over a view that fades in, stays for a delay and fades out
// and removes itself. Main thread only; the hiding is scheduled on the main queue.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/Image.h"
#include "platform/uikit/View.h"

class ZVInternalAlertView final : public platform::View {
public:
    explicit ZVInternalAlertView(platform::Rect frame);
    std::string className() const override { return "ZVInternalAlertView"; }

    static constexpr double kDefaultDelay = 1.5;
    static std::shared_ptr<ZVInternalAlertView> showAlertText(const std::string& text,
                                                             std::shared_ptr<platform::Image> background,
                                                             const std::shared_ptr<platform::View>& view,
                                                             double autoHideDelay = kDefaultDelay);

    const std::shared_ptr<platform::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ImageView>& backgroundImageView() const { return backgroundImageView_; }
    double autoHideDelay = kDefaultDelay;

    // Lays the message out for the view that holds this one.
    void setAlertText(const std::string& text, std::shared_ptr<platform::Image> background);
    void show();

private:
    std::shared_ptr<platform::Label> titleLabel_;
    std::shared_ptr<platform::ImageView> backgroundImageView_;
};
