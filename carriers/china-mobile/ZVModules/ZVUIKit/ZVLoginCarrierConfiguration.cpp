/*
 * Turns a carrier code and the application's model into the objects the login page reads. The
 * constructor picks the slogan and builds the carrier's terms name with its link;
 * setConvertedModel then fills the page, window and terms page settings from the model. A privacy
 * text set later reaches the page appearance only with the next conversion, which puts it at the
 * head of the agreements. forceDeviceOrientation relies on the window settings of the latest
 * conversion.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVLoginCarrierConfiguration.h"

#include <algorithm>
#include <cmath>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVLanguageConfiguration.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Font.h"

namespace {

std::string termsAddress(const char* key, const char* fallbackHost, const char* path) {
    return "https://" + platform::Settings::shared().value(key, fallbackHost) + path;
}

// The number's value, or the marker when the entry is not a number.
double numberOrNotSet(const platform::Value& v) { return v.isNumber() ? v.asDouble() : kZVAppearanceNotSet; }

// Numbers that are not finite count as the out-of-range ones do: not taken.
bool isMarginNumber(const platform::Value& v) { return v.isNumber() && v.asDouble() >= 0 && std::isfinite(v.asDouble()); }

}  // namespace

// The language type changes only the terms name; the slogan is Chinese for every type.
ZVLoginCarrierConfiguration::ZVLoginCarrierConfiguration(int carrier, unsigned languageType) {
    std::string name, link;
    if (carrier == 2) {
        sloganText_ = "中国联通提供认证服务";
        name = ZVLanguageConfiguration::privacyForCUCC(languageType);
        link = termsAddress("hollin.termsHost.cu", "terms.cu.example", kUnicomTermsPath);
    } else if (carrier == 3) {
        sloganText_ = "中国电信提供认证服务";
        name = ZVLanguageConfiguration::privacyForCTCC(languageType);
        link = termsAddress("hollin.termsHost.ct", "terms.ct.example", kTelecomTermsPath);
    } else {
        sloganText_ = "中国移动提供认证服务";
        name = ZVLanguageConfiguration::privacyForCMCC(languageType);
        link = termsAddress("hollin.termsHost.cm", "terms.cm.example", kMobileTermsPath);
    }
    // The link travels as an attribute of the name, so it survives when ZVInternalPrivacyResolver
    // copies the piece or rebuilds it with a mark.
    platform::TextAttributes attributes;
    attributes.link = link;
    privacy_ = platform::AttributedString::make(name, attributes);
}

void ZVLoginCarrierConfiguration::setConvertedModel(const ZVCustomModel& model) {
    convertAppearanceAuth(model);
    convertWindowConfiguration(model);
    convertAppearanceWeb(model);
}

// The appearance object is reused, so a field assigned under a condition keeps its earlier value
// when the model leaves it open, while a field assigned directly is overwritten on every
// conversion.
void ZVLoginCarrierConfiguration::convertAppearanceAuth(const ZVCustomModel& m) {
    if (!appearanceAuth_) appearanceAuth_ = std::make_shared<ZVAppearanceAuth>();
    ZVAppearanceAuth& a = *appearanceAuth_;

    a.appLanguageType = m.appLanguageType;
    a.backGroundImage = m.authPageBackgroundImage;
    a.setPhoneNumberAttributes(m.numberTextAttributes);

    // Open offsets are written as the marker instead of being skipped, so a second conversion can
    // clear them and a given 0 still counts as set.
    a.phoneNumberOffsetPoint = {numberOrNotSet(m.numberOffsetX), numberOrNotSet(m.numberOffsetY)};
    if (m.numberOffsetY_B.isNumber()) a.phoneNumberBottomMargin = m.numberOffsetY_B.asDouble();

    if (m.logBtnOffsetY.isNumber()) a.loginBtnOffsetY = m.logBtnOffsetY.asDouble();
    if (m.logBtnOffsetY_B.isNumber()) a.loginBtnBottomMargin = m.logBtnOffsetY_B.asDouble();

    // Both margins change together or not at all: [16] gives 16 on both sides, [16, 24] gives left
    // 16 and right 24, and [16, -1] or three entries change neither.
    if (m.logBtnOriginLR.isArray()) {
        const auto& lr = m.logBtnOriginLR.asArray();
        if (lr.size() == 1 && isMarginNumber(lr[0])) {
            a.loginBtnOriginXL = a.loginBtnOriginXR = lr[0].asDouble();
        } else if (lr.size() == 2 && isMarginNumber(lr[0]) && isMarginNumber(lr[1])) {
            a.loginBtnOriginXL = lr[0].asDouble();
            a.loginBtnOriginXR = lr[1].asDouble();
        }
    }

    a.setLoginBtnText(m.logBtnText);
    // 40 is the lowest height: 55 stays 55, while 0, NaN and infinity give 40.
    a.loginBtnHeight = m.logBtnHeight > 40 && std::isfinite(m.logBtnHeight) ? m.logBtnHeight : 40;

    // A single image replaces only the normal background. An empty list, or one of three or more,
    // leaves both as they were.
    if (m.logBtnImgs.size() == 1) {
        a.loginBtnNormalImg = m.logBtnImgs.front();
    } else if (m.logBtnImgs.size() == 2) {
        a.loginBtnNormalImg = m.logBtnImgs.front();
        a.loginBtnSelectedImg = m.logBtnImgs.back();
    }

    // Without the clearing, a second conversion would append the agreements again. The carrier's
    // terms go in first because the resolver fills the placeholder from the first agreement it is
    // given.
    a.appPrivacies.clear();
    a.appPrivacies.push_back(privacy_);
    if (m.appPrivacy) {
        for (const auto& entry : *m.appPrivacy)
            if (entry) a.appPrivacies.push_back(entry);
    }

    a.privacyState = m.privacyState;
    // Only the characters of the template are taken, not its attributes; a model without one
    // passes nullopt, which stays distinct from an empty template.
    a.setPrivacyTemplate(m.appPrivacyDemo ? std::optional<std::string>(m.appPrivacyDemo->string()) : std::nullopt);
    a.privacyAligment = m.appPrivacyAlignment;
    a.setPrivacyCheckedImg(m.checkedImg);
    a.setPrivacyUncheckedImg(m.uncheckedImg);

    // 12 is also the smallest side ZVInternalPrivacyView uses; a smaller or non-finite value
    // leaves the current length.
    if (m.checkboxWH.isNumber() && m.checkboxWH.asDouble() >= 12 && std::isfinite(m.checkboxWH.asDouble()))
        a.checkBoxSideLength = m.checkboxWH.asDouble();

    // Unlike the login button's margins, each side is judged alone and may be negative: a single
    // entry sets only the left, and a pair whose first entry is not a number still sets the right.
    if (m.appPrivacyOriginLR.isArray()) {
        const auto& lr = m.appPrivacyOriginLR.asArray();
        if (lr.size() == 1 && lr[0].isNumber()) {
            a.privacyOriginXL = lr[0].asDouble();
        } else if (lr.size() == 2) {
            if (lr.front().isNumber()) a.privacyOriginXL = lr.front().asDouble();
            if (lr.back().isNumber()) a.privacyOriginXR = lr.back().asDouble();
        }
    }

    a.setPrivacyColor(m.privacyColor);
    a.enableGuillemet = m.privacySymbol;
    if (m.privacyOffsetY_B.isNumber()) a.privacyBottomMargin = m.privacyOffsetY_B.asDouble();
    if (m.privacyOffsetY.isNumber()) a.privacyOffsetY = m.privacyOffsetY.asDouble();
    a.authViewBlock = m.authViewBlock;
    a.authLoadingViewBlock = m.authLoadingViewBlock;
    a.checkTipText = m.checkTipText;
}

// A new object each time, so nothing carries over from an earlier conversion, and a holder of the
// previous configuration does not see it change.
void ZVLoginCarrierConfiguration::convertWindowConfiguration(const ZVCustomModel& m) {
    auto w = std::make_shared<ZVWindowConfiguration>();
    w->direction = m.presentType;
    w->windowMode = m.authWindow;
    w->orientation = m.faceOrientation;
    w->cornerRadius = m.cornerRadius;
    w->statusBarStyle = m.statusBarStyle;
    w->windowSizeScale = {m.scaleW, m.scaleH};
    w->modalTransitionStyle = m.modalTransitionStyle;
    w->modalPresentationStyle = m.modalPresentationStyle;
    w->controllerSize = m.controllerSize;
    const bool landscape = m.faceOrientation == 3 || m.faceOrientation == 4;
    // A landscape page without its own size takes the whole screen with the longer side as width,
    // however the device is held now: a 390 by 844 screen gives 844 by 390.
    if (landscape && m.controllerSize == platform::Size{}) {
        const platform::Size screen = platform::Screen::mainScreen().bounds.size;
        w->controllerSize = {std::max(screen.width, screen.height), std::min(screen.width, screen.height)};
    }
    windowConfiguration_ = std::move(w);
}

void ZVLoginCarrierConfiguration::convertAppearanceWeb(const ZVCustomModel& m) {
    if (!appearanceWeb_) appearanceWeb_ = std::make_shared<ZVAppearanceWeb>();
    appearanceWeb_->webNavColor = m.webNavColor;
    appearanceWeb_->topLeftImage = m.webNavReturnImg;
    platform::TextAttributes title;
    // Given attributes replace the white 16-point default as a whole; nothing is merged, so a
    // model that sets only a font does not get the white colour from here.
    if (m.webNavTitleAttrs) {
        title = *m.webNavTitleAttrs;
    } else {
        title.foregroundColor = platform::Color::whiteColor();
        title.font = platform::Font::systemFontOfSize(16);
    }
    appearanceWeb_->attributedTopTitle = platform::AttributedString::make("服务条款", title);
}

// Before the first conversion there is no window configuration, which counts as orientation 0 and
// so takes the status bar's.
void ZVLoginCarrierConfiguration::forceDeviceOrientation() const {
    long orientation = windowConfiguration_ ? windowConfiguration_->orientation : 0;
    if (orientation == 0) orientation = platform::Device::currentDevice().statusBarOrientation();
    platform::Device::currentDevice().setOrientation(orientation);
}
