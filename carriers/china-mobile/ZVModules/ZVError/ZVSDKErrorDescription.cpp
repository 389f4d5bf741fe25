/*
 * Looks up a result code, compared as exact text, in a table that is built on the first call and
 * then shared; the language guarantees one build even when threads make that call together.
 */
#include "carriers/china-mobile/ZVModules/ZVError/ZVSDKErrorDescription.h"

#include <map>

std::string ZVSDKErrorDescription(const std::string& resultCode) {
    static const std::map<std::string, std::string> kTexts = {
        {"103000", "成功"},
        {"200022", "网关不可用"},
        {"200023", "请求超时"},
        {"200027", "未开启数据网络或网络不可用"},
        {"200028", "网络请求出错"},
        {"200038", "异网取号网络请求失败"},
        {"200061", "授权页面异常"},
        {"200064", "服务端返回数据异常"},
        {"200072", "证书校验失败"},
        {"200086", "异网取号通知地址为空"},
        {"200087", "授权页已成功拉起"},
        {"200088", "授权页拉起失败"},
    };
    auto it = kTexts.find(resultCode);
    return it != kTexts.end() ? it->second : "未知错误";
}
