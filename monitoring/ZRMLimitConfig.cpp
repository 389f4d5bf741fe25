/*
 * Builds six store keys from one prefix for the base class; they are matched to Keys by position,
 * so their order counts.
 */
#include "monitoring/ZRMLimitConfig.h"

namespace {

const std::string kPrefix = "ZRM_Qlx_";

GQPersistedLimit::Keys zrmKeys(const std::string& p) {
    return {p + "ZRM_IsLimited",  p + "ZRM_Msg",      p + "ZRM_LimitTimeHour",
            p + "ZRM_LimitCount", p + "ZRM_ReqCount", p + "ZRM_FirstReqDate"};
}

}  // namespace

ZRMLimitConfig::ZRMLimitConfig(platform::UserDefaults* store) : GQPersistedLimit(zrmKeys(kPrefix), store), prefix_(kPrefix) {}
