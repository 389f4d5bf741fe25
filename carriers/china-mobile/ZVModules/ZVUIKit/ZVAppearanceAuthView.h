// ZVAppearanceAuthView: the package's authorization page view. Places the masked number, the login
// button and the terms area from a ZVAppearanceAuth (open values fall back to defaults scaled from a
// 375 x 667 screen; a frame that would leave the view falls back too) and sends the page's events up
// the responder chain (cmcc_respondEvent). Main thread only.
#pragma once

#include <memory>
#include <string>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceAuth.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceLoginView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalPrivacyView.h"

// Event names; each holds its own name.
inline constexpr const char* kZVAuthLoginEvent = "kZVAuthLoginEvent";              // data: enabled (bool)
inline constexpr const char* kZVAuthSwitchEvent = "kZVAuthSwitchEvent";            // data: ""
inline constexpr const char* kZVAuthTouchPrivacyURL = "kZVAuthTouchPrivacyURL";    // data: the URL
inline constexpr const char* kZVAuthCheckPrivacyState = "kZVAuthCheckPrivacyState";  // data: accepted (bool)

class ZVAppearanceAuthView final : public ZVAppearanceLoginView, public ZVInternalPrivacyViewTouchDelegate {
public:
    explicit ZVAppearanceAuthView(platform::Rect frame) : ZVAppearanceLoginView(frame) {}
    std::string className() const override { return "ZVAppearanceAuthView"; }

    bool toastEnable() const { return toastEnable_; }
    const std::string& securityPhone() const { return securityPhone_; }
    void setSecurityPhone(std::string phone) { securityPhone_ = std::move(phone); }
    const std::shared_ptr<platform::ImageView>& backgroundImageView();
    const std::shared_ptr<platform::Label>& phoneNumberLabel();
    const std::shared_ptr<ZVInternalPrivacyView>& privacyView();

    void setAppearance(const std::shared_ptr<ZVAppearanceLogin>& appearance) override;
    void setWindowMode(bool windowMode) override;

    void privacyViewDidTouchPrivacyURL(ZVInternalPrivacyView& view, const std::string& url) override;
    void privacyViewDidAbidePrivacy(ZVInternalPrivacyView& view, bool abide) override;

protected:
    void loginButtonAction(platform::Button& button) override;
    void switchAccountButtonAction(platform::Button& button) override;

private:
    void layoutBackground(ZVAppearanceAuth& a);
    void layoutNumber(ZVAppearanceAuth& a);
    void layoutLoginButton(ZVAppearanceAuth& a);
    void layoutPrivacy(ZVAppearanceAuth& a);
    void callAuthViewBlock(ZVAppearanceAuth& a);

    bool toastEnable_ = false;
    std::string securityPhone_;
    std::shared_ptr<platform::ImageView> backgroundImageView_;
    std::shared_ptr<platform::Label> phoneNumberLabel_;
    std::shared_ptr<ZVInternalPrivacyView> privacyView_;
};
