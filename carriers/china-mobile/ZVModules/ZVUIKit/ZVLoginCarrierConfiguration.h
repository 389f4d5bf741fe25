// ZVLoginCarrierConfiguration: the page's texts for the carrier that serves the SIM, and the
// conversion of the application's model into what the page reads: the page appearance, the window
// configuration and the terms page's appearance. A second conversion updates the same appearances and
// replaces the window configuration. Main thread only.
//
// Settings: "hollin.termsHost.cm", "hollin.termsHost.cu", "hollin.termsHost.ct": host[:port] of each
// carrier's terms page (always https).
#pragma once

#include <memory>
#include <string>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceAuth.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceWeb.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVCustomModel.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVWindowConfiguration.h"
#include "platform/uikit/AttributedString.h"

class ZVLoginCarrierConfiguration final {
public:
    // Carrier code: 1 China Mobile, 2 China Unicom, 3 China Telecom; any other reads as 1.
    ZVLoginCarrierConfiguration(int carrier, unsigned languageType);

    static constexpr const char* kMobileTermsPath = "/resources/html/contract.html";
    static constexpr const char* kUnicomTermsPath = "/authz/resource/html/disclaimer.html?fromsdk=true";
    static constexpr const char* kTelecomTermsPath = "/sdk/agreement/detail.do";

    void setConvertedModel(const ZVCustomModel& model);
    bool isSmsAuthOn() const { return false; }
    // Turns the device to the window configuration's orientation, or to the status bar's when that is 0.
    void forceDeviceOrientation() const;

    const std::string& securityPhone() const { return securityPhone_; }
    void setSecurityPhone(std::string phone) { securityPhone_ = std::move(phone); }
    // None before the first conversion.
    const std::shared_ptr<ZVAppearanceAuth>& appearanceAuth() const { return appearanceAuth_; }
    const std::shared_ptr<ZVAppearanceWeb>& appearanceWeb() const { return appearanceWeb_; }
    const std::shared_ptr<ZVWindowConfiguration>& windowConfiguration() const { return windowConfiguration_; }
    const std::string& sloganText() const { return sloganText_; }
    void setSloganText(std::string text) { sloganText_ = std::move(text); }
    const std::shared_ptr<platform::AttributedString>& privacy() const { return privacy_; }
    void setPrivacy(std::shared_ptr<platform::AttributedString> privacy) { privacy_ = std::move(privacy); }

private:
    void convertAppearanceAuth(const ZVCustomModel& model);
    void convertWindowConfiguration(const ZVCustomModel& model);
    void convertAppearanceWeb(const ZVCustomModel& model);

    std::string securityPhone_;
    std::shared_ptr<ZVAppearanceAuth> appearanceAuth_;
    std::shared_ptr<ZVAppearanceWeb> appearanceWeb_;
    std::shared_ptr<ZVWindowConfiguration> windowConfiguration_;
    std::string sloganText_;
    std::shared_ptr<platform::AttributedString> privacy_;
};
