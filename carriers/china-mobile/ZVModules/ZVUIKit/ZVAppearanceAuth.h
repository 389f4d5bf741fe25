// ZVAppearanceAuth: what the package's authorization page shows, converted from the application's
// model by ZVLoginCarrierConfiguration. Margins and offsets the application left open hold
// kZVAppearanceNotSet (read them through ZVAppearanceIsSet). The readers below supply a default when
// nothing usable is stored, and keep it, so later reads give the same value. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceBase.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceLogin.h"
#include "platform/uikit/AttributedString.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/View.h"

class ZVAppearanceAuth final : public ZVAppearanceLogin {
public:
    using ImageRef = std::shared_ptr<platform::Image>;
    using TextRef = std::shared_ptr<platform::AttributedString>;
    // (page content view, number frame, login button frame, check box frame, terms text frame)
    using AuthViewBlock = std::function<void(const std::shared_ptr<platform::View>& view, platform::Rect numberFrame,
                                             platform::Rect loginFrame, platform::Rect checkBoxFrame,
                                             platform::Rect privacyFrame)>;
    using AuthLoadingViewBlock = std::function<void(const std::shared_ptr<platform::View>& view)>;

    ZVAppearanceAuth();

    bool logoHidden = false, switchAccountHidden = false, privacyState = false, enableGuillemet = false;
    AuthViewBlock authViewBlock;
    AuthLoadingViewBlock authLoadingViewBlock;
    ImageRef backGroundImage;
    double logoOffsetY = 0;
    ImageRef logoImage;
    double loginBtnHeight = 0;
    double loginBtnOffsetY = kZVAppearanceNotSet, loginBtnBottomMargin = kZVAppearanceNotSet;
    double loginBtnOriginXL = kZVAppearanceNotSet, loginBtnOriginXR = kZVAppearanceNotSet;
    double phoneNumberBottomMargin = kZVAppearanceNotSet;
    double sloganOffsetY = 0, switchAccountOffsetY = 0;
    double checkBoxSideLength = 0;
    long privacyAligment = 0;
    double privacyOffsetY = kZVAppearanceNotSet, privacyBottomMargin = kZVAppearanceNotSet;
    double privacyOriginXL = kZVAppearanceNotSet, privacyOriginXR = kZVAppearanceNotSet;
    std::optional<platform::TextAttributes> privacyAttributes;
    std::vector<TextRef> appPrivacies;
    std::optional<std::string> checkTipText;
    unsigned appLanguageType = 0;
    platform::Size logoSize;
    platform::Point phoneNumberOffsetPoint;

    // {black, bold system font 20} unless set.
    const platform::TextAttributes& phoneNumberAttributes();
    void setPhoneNumberAttributes(std::optional<platform::TextAttributes> attributes);
    // {0x0091D8, system font 15} unless set.
    const platform::TextAttributes& switchAccountAttributes();
    void setSwitchAccountAttributes(std::optional<platform::TextAttributes> attributes);
    // "切换账号" unless set.
    const std::string& switchAccountText();
    void setSwitchAccountText(std::optional<std::string> text);
    // The language's template unless a template with the terms placeholder is set.
    const std::string& privacyTemplate();
    void setPrivacyTemplate(std::optional<std::string> text);
    // 0x0091D8 unless set.
    platform::Color privacyColor();
    void setPrivacyColor(std::optional<platform::Color> color);
    // The language's login title in white unless a title is set (built at each read).
    TextRef loginBtnText() const override;

    const ImageRef& privacyCheckedImg() const { return privacyCheckedImg_; }
    const ImageRef& privacyUncheckedImg() const { return privacyUncheckedImg_; }
    // None leaves the image as it is.
    void setPrivacyCheckedImg(ImageRef image);
    void setPrivacyUncheckedImg(ImageRef image);

private:
    std::optional<platform::TextAttributes> phoneNumberAttributes_, switchAccountAttributes_;
    std::optional<std::string> switchAccountText_, privacyTemplate_;
    std::optional<platform::Color> privacyColor_;
    ImageRef privacyCheckedImg_, privacyUncheckedImg_;
};
