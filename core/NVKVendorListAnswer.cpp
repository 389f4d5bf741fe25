/*
 * Turns the gateway's vendor-list answer into a configuration set and a response that agree: the
 * response is a success exactly when a set was built. The answer is read with type checks, then
 * the response is filled, the monitor record written and both are returned.
 */
#include "core/NVKVendorListAnswer.h"

#include "core/NVKResultCode.h"
#include "monitoring/NVKMonitor.h"

using platform::Value;

namespace {

constexpr std::int64_t kMonitorVendorList = 11;

}  // namespace

NVKVendorListResult NVKDecodeVendorListAnswer(bool isSuccess, const std::string& msg, const std::string& aesKey,
                                              const Value& result, const std::optional<std::string>& sceneCode,
                                              const NVKRequestRef& request, std::optional<platform::Date> startDate) {
    // Without a request the legacy codes apply, "6666" or "3333".
    const std::int64_t milestone = request ? request->milestone : 0;
    std::optional<std::string> requestId;
    NVKVendorConfigsRef configs;
    if (result.isDictionary()) {
        // Read whether or not the call succeeded, so a failed answer can still be traced.
        const Value& rid = result["requestId"];
        if (rid.isString()) requestId = rid.asString();
        const Value& moduleList = result["module_list"];
        if (isSuccess && moduleList.isDictionary())
            configs = NVKVendorConfigs::moduleToModel(moduleList["module"], aesKey, sceneCode);
    }

    auto response = std::make_shared<NVKResponse>();
    // Tests the set, not isSuccess: a call that succeeded but gave no usable set still ends as a
    // failure.
    if (configs) {
        response->isSuccess = true;
        response->resultCode = NVKResultCode::code(NVKResult::Success, milestone);
        response->msg = NVKResultCode::message(NVKResult::Success, milestone);
    } else {
        response->isSuccess = false;
        response->resultCode = NVKResultCode::code(NVKResult::VendorListFailed, milestone);
        response->msg = msg;
    }
    response->vorpTraceId = requestId.value_or("");
    NVKMonitor::monitorWithType(kMonitorVendorList, startDate, request, response, std::nullopt);
    return NVKVendorListResult{std::move(configs), std::move(response)};
}
