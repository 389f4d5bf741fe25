/*
 * Serves the page's built-in wording from one constant table, with a row per language and a column
 * per text. Each accessor picks the row through textsFor and returns its column as a new string,
 * so callers may change what they get.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVLanguageConfiguration.h"

namespace {

// The rows below are filled by position and every field has the same type, so swapped columns
// would compile and show the wrong text.
struct Texts {
    const char* cmcc;
    const char* cucc;
    const char* ctcc;
    const char* login;
    const char* privacyTemplate;
};

const Texts& textsFor(unsigned languageType) {
    // The placeholder stays the same in every language's template, because
    // ZVInternalPrivacyResolver by default looks for exactly these characters.
    static const Texts kTexts[] = {
        {"中国移动认证服务条款", "中国联通认证服务条款", "中国电信认证服务条款", "本机号码一键登录",
         "登录即同意&&默认&&并授权获取本机号码"},
        {"China Mobile Authentication Terms", "China Unicom Authentication Terms",
         "China Telecom Authentication Terms", "Log in with this number",
         "By logging in you accept &&默认&& and allow this number to be read"},
        {"中國移動認證服務條款", "中國聯通認證服務條款", "中國電信認證服務條款", "本機號碼一鍵登錄",
         "登錄即同意&&默认&&並授權獲取本機號碼"},
    };
    // The index is unsigned, so a negative number passed in wraps to a large one and also reads
    // row 0. The bound must grow with the table, or a new row is never reached.
    return kTexts[languageType < 3 ? languageType : 0];
}

}  // namespace

std::string ZVLanguageConfiguration::privacyForCMCC(unsigned t) { return textsFor(t).cmcc; }
std::string ZVLanguageConfiguration::privacyForCUCC(unsigned t) { return textsFor(t).cucc; }
std::string ZVLanguageConfiguration::privacyForCTCC(unsigned t) { return textsFor(t).ctcc; }
std::string ZVLanguageConfiguration::loginBtnText(unsigned t) { return textsFor(t).login; }
std::string ZVLanguageConfiguration::privacyTemplate(unsigned t) { return textsFor(t).privacyTemplate; }
