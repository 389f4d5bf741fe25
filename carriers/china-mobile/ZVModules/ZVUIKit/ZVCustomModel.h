// ZVCustomModel: how the host application describes the package's own authorization page. A plain
// record: nothing is checked or defaulted here; ZVLoginCarrierConfiguration reads it. Values that may
// be left open are platform::Value and count as given only when they hold a number (arrays: when they
// hold an array). Built by the application, read on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceAuth.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/AttributedString.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/ViewController.h"

class ZVCustomModel final : public platform::Object {
public:
    using ImageRef = std::shared_ptr<platform::Image>;
    using TextRef = std::shared_ptr<platform::AttributedString>;

    static std::shared_ptr<ZVCustomModel> make() { return std::make_shared<ZVCustomModel>(); }
    std::string className() const override { return "ZVCustomModel"; }

    std::weak_ptr<platform::ViewController> currentVC;
    ZVAppearanceAuth::AuthViewBlock authViewBlock;
    std::uint32_t presentType = 0;  // 0 bottom, 1 right, 2 top, 3 left
    ImageRef authPageBackgroundImage;
    ZVAppearanceAuth::AuthLoadingViewBlock authLoadingViewBlock;

    TextRef logBtnText;
    platform::Value logBtnOffsetY;
    platform::Value logBtnOriginLR;  // [both] or [left, right]
    double logBtnHeight = 0;
    std::vector<ImageRef> logBtnImgs;  // [normal] or [normal, disabled]
    platform::Value logBtnOffsetY_B;

    std::optional<platform::TextAttributes> numberTextAttributes;
    platform::Value numberOffsetX;
    platform::Value numberOffsetY;
    platform::Value numberOffsetY_B;

    ImageRef uncheckedImg;
    ImageRef checkedImg;
    platform::Value checkboxWH;
    platform::Value appPrivacyOriginLR;  // [left] or [left, right]
    TextRef appPrivacyDemo;
    bool privacySymbol = false;
    std::int32_t appPrivacyAlignment = 0;
    std::optional<std::vector<TextRef>> appPrivacy;
    std::optional<platform::Color> privacyColor;
    platform::Value privacyOffsetY;
    bool privacyState = false;
    platform::Value privacyOffsetY_B;

    ImageRef webNavReturnImg;
    std::optional<platform::TextAttributes> webNavTitleAttrs;
    std::optional<platform::Color> webNavColor;

    bool authWindow = false;
    std::int32_t modalTransitionStyle = 0;
    double cornerRadius = 0;
    double scaleW = 0;
    double scaleH = 0;
    platform::Size controllerSize;
    std::int32_t statusBarStyle = 0;
    std::int32_t faceOrientation = 0;
    std::int32_t modalPresentationStyle = 0;
    std::optional<std::string> checkTipText;
    std::uint32_t appLanguageType = 0;
};
