/*
 * Turns the outcome of a request into the code and message text of the interface it came through.
 * The lookups search one constant table by outcome and take the legacy column for milestone 0, the
 * current column for any other value. Message patterns then pass through format, which fills the
 * placeholders from left to right; carrierText uses the same function to join a carrier's own code
 * and message. The table is constant, so lookups need no lock.
 */
#include "core/NVKResultCode.h"

#include <array>

namespace {

struct Row {
    NVKResult result;
    const char* current;   // "" where the current interface never produces it
    const char* legacy;    // "" where the legacy interface never produces it
    const char* message;   // current interface's message
    const char* legacyMessage;  // legacy interface's message
};

constexpr const char* kCMMalformed = "移动返回数据结构不正确";
constexpr const char* kCUMalformed = "联通返回数据结构不正确";
constexpr const char* kCTMalformed = "电信返回数据结构不正确";

// Rows are found by their result, not by position, so their order is free except for the first,
// which also serves results without a row. A new NVKResult value needs its own row here.
constexpr std::array kRows{
    Row{NVKResult::Success, "600000", "6666", "", ""},
    Row{NVKResult::InfoParsed, "600000", "", "AppID、Appkey解析成功", ""},
    Row{NVKResult::LoginSuccess, "600000", "6668", "", ""},
    Row{NVKResult::PageShown, "600001", "6665", "授权页成功唤起", "授权页成功唤起"},
    Row{NVKResult::ControllerUnsupported, "600002", "3344", "vc类型不支持", "vc类型不支持"},
    Row{NVKResult::ControllerPresenting, "600002", "3344", "vc已有present界面，无法再弹起授权页",
        "vc已有present界面，无法再弹起授权页"},
    Row{NVKResult::NoCarrierConfiguration, "600004", "3344", "当前网络构建配置信息失败 carrier name = %@",
        "当前网络构建配置信息失败 carrier name = %@"},
    Row{NVKResult::VendorArrayEmpty, "", "3344", "", "VendorArray为空，请先保证调用check接口成功"},
    Row{NVKResult::VendorListFailed, "600004", "3333", "", ""},
    Row{NVKResult::NoSim, "600007", "1111", "无SIM卡", "无SIM卡"},
    Row{NVKResult::NetworkUnusable, "600008", "2222", "请检查手机蜂窝网络及APP网络使用权限是否开启",
        "请检查手机蜂窝网络及APP网络使用权限是否开启"},
    Row{NVKResult::NotChinaCarrier, "600009", "3333", "不属于中国三大运营商 ispName = %@", "不属于中国三大运营商 ispName = %@"},
    Row{NVKResult::CarrierRefusedToken, "600011", "4444", "", ""},
    Row{NVKResult::CarrierMalformedCM, "600011", "4444", kCMMalformed, kCMMalformed},
    Row{NVKResult::CarrierMalformedCU, "600011", "4444", kCUMalformed, kCUMalformed},
    Row{NVKResult::CarrierMalformedCT, "600011", "4444", kCTMalformed, kCTMalformed},
    Row{NVKResult::UnsupportedVendorToken, "600011", "4444", "暂不支持的供应商 vendorKey = %@", "暂不支持的供应商 vendorKey = %@"},
    Row{NVKResult::CarrierRefusedMask, "600012", "4444", "", ""},
    Row{NVKResult::UnsupportedVendorMask, "600012", "4444", "暂不支持的供应商 vendorKey = %@", "暂不支持的供应商 vendorKey = %@"},
    Row{NVKResult::Demoted, "600013", "4445", "运营商维护升级，该功能不可用", ""},
    Row{NVKResult::RateLimited, "600014", "4446", "运营商维护升级，该功能已达最大调用次数", ""},
    Row{NVKResult::Timeout, "600015", "5555", "请求超时", "请求超时"},
    Row{NVKResult::CarrierTimeout, "600015", "5555", "", ""},
    Row{NVKResult::InfoAbsent, "600017", "", "AppID、Appkey解析失败，参数info为空", ""},
    Row{NVKResult::InfoDecryptFailed, "600017", "", "AppID、Appkey解析失败", ""},
    Row{NVKResult::InfoTooFewFields, "600017", "", "AppID、Appkey解析失败，参数info异常", ""},
    Row{NVKResult::InfoKeysInvalid, "600017", "", "秘钥信息有误 info = %@", ""},
    Row{NVKResult::InfoNotSet, "600017", "", "请先调用 setAuthSDKInfo:complete: 函数进行相关信息的初始化", ""},
    Row{NVKResult::NetworkChanged, "600021", "4444", "网络环境状况波动", "网络环境状况波动"},
    Row{NVKResult::AuthTypeInvalid, "600025", "", "auth type 类型错误", ""},
    Row{NVKResult::PageLoadedPrefetch, "600026", "", "授权页已加载时不允许调用加速或预取号接口", ""},
    // Page events: their messages belong to the page controller.
    Row{NVKResult::PageClose, "700000", "6667", "", ""},
    Row{NVKResult::PageSwitch, "700001", "6669", "", ""},
    Row{NVKResult::PageLogin, "700002", "6672", "", ""},
    Row{NVKResult::PageCheckBox, "700003", "6670", "", ""},
    Row{NVKResult::PageAgreement, "700004", "6671", "", ""},
};

const Row& row(NVKResult r) {
    for (const auto& x : kRows)
        if (x.result == r) return x;
    // A result without a row reads as Success, "600000" or "6666", so a forgotten row would report
    // a failure as a success.
    return kRows[0];
}

}  // namespace

std::string NVKResultCode::code(NVKResult result, std::int64_t milestone) {
    const Row& r = row(result);
    // Demoted gives "4445" for milestone 0 and "600013" for milestone 2; InfoAbsent gives "" for
    // milestone 0, because its legacy column is empty.
    return milestone == 0 ? r.legacy : r.current;
}

std::string NVKResultCode::message(NVKResult result, std::int64_t milestone) {
    const Row& r = row(result);
    // An empty message can go with a real code: Demoted with milestone 0 has code "4445" but no
    // text, so the caller has to supply it.
    return milestone == 0 ? r.legacyMessage : r.message;
}

std::string NVKResultCode::message(NVKResult result, std::int64_t milestone, std::initializer_list<std::string_view> args) {
    return format(message(result, milestone), args);
}

// One pass over the pattern; inserted text is not scanned again, so a "%@" inside an argument
// stays as it is. "%@-%@" with the single argument "a" gives "a-(null)", and surplus arguments are
// ignored.
std::string NVKResultCode::format(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // The length check comes before the look at the next character, so a "%" at the very end
        // is copied as plain text.
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '@') {
            if (arg != args.end()) out.append(*arg++);
            else out += "(null)";
            // Steps onto the "@"; the loop's own increment then moves past it.
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string NVKResultCode::carrierText(std::string_view code, std::string_view msg, bool fullWidthComma) {
    return format(fullWidthComma ? "%@，%@" : "%@,%@", {code, msg});
}
