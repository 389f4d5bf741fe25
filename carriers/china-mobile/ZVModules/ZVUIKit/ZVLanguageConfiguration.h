// ZVLanguageConfiguration: the page's built-in texts per language type (0 simplified Chinese, 1
// English, 2 traditional Chinese; any other type reads as 0). The terms template holds "&&默认&&"
// where the carrier's terms name goes.
#pragma once

#include <string>

class ZVLanguageConfiguration {
public:
    ZVLanguageConfiguration() = delete;

    static constexpr const char* kPrivacyPlaceholder = "&&默认&&";

    static std::string privacyForCMCC(unsigned languageType);
    static std::string privacyForCUCC(unsigned languageType);
    static std::string privacyForCTCC(unsigned languageType);
    static std::string loginBtnText(unsigned languageType);
    static std::string privacyTemplate(unsigned languageType);
};
