/*
 * Supplies the authorization page's default texts, colours and images. Most defaults are built on
 * the first read and stored in the same optional that the setter fills, so passing none to such a
 * setter brings the default back at the next read. The template and the login title depend on
 * appLanguageType: the template is kept once read, so the language must be set before that, while
 * the title follows the language at each read.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceAuth.h"

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVImages.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVLanguageConfiguration.h"
#include "platform/uikit/Font.h"

ZVAppearanceAuth::ZVAppearanceAuth()
    : logoImage(cmcc_logoImage()),
      privacyCheckedImg_(cmcc_checkBoxCheckImage()),
      privacyUncheckedImg_(cmcc_checkBoxUnCheckImage()) {}

// Not const, because the first read fills the field. The reference points into the optional, so it
// must not be used after the setter has cleared it.
const platform::TextAttributes& ZVAppearanceAuth::phoneNumberAttributes() {
    if (!phoneNumberAttributes_) {
        platform::TextAttributes attributes;
        attributes.foregroundColor = platform::Color::blackColor();
        attributes.font = platform::Font::boldSystemFontOfSize(20);
        phoneNumberAttributes_ = attributes;
    }
    return *phoneNumberAttributes_;
}

void ZVAppearanceAuth::setPhoneNumberAttributes(std::optional<platform::TextAttributes> attributes) {
    phoneNumberAttributes_ = std::move(attributes);
}

const platform::TextAttributes& ZVAppearanceAuth::switchAccountAttributes() {
    if (!switchAccountAttributes_) {
        platform::TextAttributes attributes;
        attributes.foregroundColor = ZVAppearanceHexColor(0x0091D8);
        attributes.font = platform::Font::systemFontOfSize(15);
        switchAccountAttributes_ = attributes;
    }
    return *switchAccountAttributes_;
}

void ZVAppearanceAuth::setSwitchAccountAttributes(std::optional<platform::TextAttributes> attributes) {
    switchAccountAttributes_ = std::move(attributes);
}

const std::string& ZVAppearanceAuth::switchAccountText() {
    if (!switchAccountText_) switchAccountText_ = "切换账号";
    return *switchAccountText_;
}

void ZVAppearanceAuth::setSwitchAccountText(std::optional<std::string> text) { switchAccountText_ = std::move(text); }

const std::string& ZVAppearanceAuth::privacyTemplate() {
    // A text without the placeholder would leave no spot for the terms, so it is overwritten, not
    // just bypassed: after this read the application's text is gone. A template kept from an
    // earlier language contains the placeholder and therefore stays.
    if (!privacyTemplate_ || privacyTemplate_->find(ZVLanguageConfiguration::kPrivacyPlaceholder) == std::string::npos)
        privacyTemplate_ = ZVLanguageConfiguration::privacyTemplate(appLanguageType);
    return *privacyTemplate_;
}

void ZVAppearanceAuth::setPrivacyTemplate(std::optional<std::string> text) { privacyTemplate_ = std::move(text); }

platform::Color ZVAppearanceAuth::privacyColor() {
    if (!privacyColor_) privacyColor_ = ZVAppearanceHexColor(0x0091D8);
    return *privacyColor_;
}

void ZVAppearanceAuth::setPrivacyColor(std::optional<platform::Color> color) { privacyColor_ = color; }

// Const, so the default is returned without being stored; two reads without a set title give two
// separate objects.
ZVAppearanceAuth::TextRef ZVAppearanceAuth::loginBtnText() const {
    if (loginBtnText_) return loginBtnText_;
    platform::TextAttributes attributes;
    attributes.foregroundColor = platform::Color::whiteColor();
    return platform::AttributedString::make(ZVLanguageConfiguration::loginBtnText(appLanguageType), attributes);
}

void ZVAppearanceAuth::setPrivacyCheckedImg(ImageRef image) {
    // The constructor has already put in the package's image, so ignoring none keeps that one or
    // the last image set.
    if (image) privacyCheckedImg_ = std::move(image);
}

void ZVAppearanceAuth::setPrivacyUncheckedImg(ImageRef image) {
    if (image) privacyUncheckedImg_ = std::move(image);
}
