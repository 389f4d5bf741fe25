/*
 * Puts a callback between the upload manager and the persisted limiter: each check is turned into
 * a refusal flag, a count flag and an information dictionary, and the callback's answer decides
 * whether the limiter counts.
 */
#include "monitoring/ZRMUploadProtect.h"

using platform::Dictionary;
using platform::Value;

ZRMUploadProtect::ZRMUploadProtect(platform::UserDefaults* store)
    : qlxLimitConfig_(std::make_shared<ZRMLimitConfig>(store)) {}

void ZRMUploadProtect::setLimitConfig(const Value& limitConfig) {
    if (!limitConfig.isDictionary() || limitConfig.asDictionary().empty()) return;
    qlxLimitConfig_->dictionaryToUpdateConfig(limitConfig);
    qlxLimitConfig_->flush();
}

Dictionary ZRMUploadProtect::buildProtectInfo(const GQPersistedLimit::Check& check) {
    return Dictionary{
        {"ZRM_Message", check.isLimit ? GQPersistedLimit::limitMessage(check) : std::string()},
        {"ZRM_Detail", Value(GQPersistedLimit::detailDictionary(check))},
    };
}

Dictionary ZRMUploadProtect::buildProtectInfoIsLimit(bool isLimit, ZRMLimitConfig& limitConfig) {
    return buildProtectInfo(limitConfig.snapshot(isLimit));
}

void ZRMUploadProtect::checkRequestLimit(const LimitCallback& callback) {
    qlxLimitConfig_->checkRequestLimit([&callback](const GQPersistedLimit::Check& c) {
        // The flag starts true only for a permitted batch under an active limit. The return tests
        // both conditions again, so a callback can clear the count but cannot force one.
        bool isCount = c.isLimit ? false : c.isLimited;
        if (callback) callback(c.isLimit, isCount, buildProtectInfo(c));
        return !c.isLimit && c.isLimited && isCount;
    });
}
