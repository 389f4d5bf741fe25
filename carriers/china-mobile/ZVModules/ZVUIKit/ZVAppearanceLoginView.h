// ZVAppearanceLoginView: the base of the package's login page views: owns the login button, the
// logo, the slogan and the switch-account button, and turns button taps into loginButtonAction and
// switchAccountButtonAction of the subclass. The logo sits centred near the top; the slogan and then
// the switch-account button sit centred under the login button; each moves down by its offset and
// falls back to its place without the offset when that would take it out of the view.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceCanvasView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceLogin.h"
#include "platform/uikit/View.h"

class ZVAppearanceLoginView : public ZVAppearanceCanvasView {
public:
    explicit ZVAppearanceLoginView(platform::Rect frame);
    std::string className() const override { return "ZVAppearanceLoginView"; }

    const std::shared_ptr<platform::Button>& loginButton();
    const std::shared_ptr<platform::Button>& switchAccountButton();
    const std::shared_ptr<platform::ImageView>& logoImageView();
    const std::shared_ptr<platform::Label>& sloganLabel();

    // The carrier's slogan; set it before the appearance.
    const std::string& sloganText() const { return sloganText_; }
    void setSloganText(std::string text) { sloganText_ = std::move(text); }

    // The login button; for a page appearance (ZVAppearanceAuth) also the logo, slogan and
    // switch-account button's content.
    virtual void setAppearance(const std::shared_ptr<ZVAppearanceLogin>& appearance);
    virtual void setWindowMode(bool windowMode) { windowMode_ = windowMode; }
    bool windowMode() const { return windowMode_; }
    // The login button's title and backgrounds from the appearance.
    void configLoginAppearance(const ZVAppearanceLogin& appearance);

protected:
    // Places the logo, the slogan and the switch-account button; subclasses call it once the login
    // button has its frame.
    void layoutLogoSloganAndSwitch();
    virtual void loginButtonAction(platform::Button& button) { (void)button; }
    virtual void switchAccountButtonAction(platform::Button& button) { (void)button; }

private:
    bool windowMode_ = false;
    std::string sloganText_;
    double logoOffsetY_ = 0, sloganOffsetY_ = 0, switchAccountOffsetY_ = 0;
    std::shared_ptr<platform::Button> loginButton_, switchAccountButton_;
    std::shared_ptr<platform::ImageView> logoImageView_;
    std::shared_ptr<platform::Label> sloganLabel_;
};
