/*
 * Serves all three token and number requests with one China Telecom call, requestPreAuthCode(),
 * and turns its answer into an NVKResponse. Each request builds a RequestState and a time-out
 * model, then puts its completion in a call-once slot shared by the success and failure callbacks.
 * Whichever callback comes first builds the response, logs it with the access code masked and
 * takes the completion out of the slot; a later one finds the slot empty and stops. The answer
 * handlers are static and work only from the captured state and slot, so they do not depend on the
 * handler still existing.
 */
#include "core/NVKCTVendorHandler.h"

#include "common/GQCommonUtils.h"
#include "monitoring/NVKLogger.h"
#include "core/NVKResultCode.h"
#include "carriers/china-telecom/QuillonConfigModel.h"

using platform::Value;
using Support = NVKVendorHandlerSupport;

namespace {

constexpr const char* kMalformed = "电信返回数据结构不正确";
// The client's time-out error code.
constexpr std::int64_t kClientTimeoutCode = 80000;
// The socket route's whole-request bound runs a little past the others, so that the route's own
// time-out (not a connect or read bound) answers last.
constexpr double kSocketTotalExtra = 0.1;

// Shared by the success and failure log lines, so both show the time-out and the route in the same
// form, the route as 1 or 0.
std::string logPrefix(const NVKCTVendorHandler::RequestState& s) {
    return "QuillonSDK requestPreAuthCode:isReachableViaWWAN:completion:,timeout = " + platform::formatDouble(s.timeout) +
           " s,isReachableViaWWAN = " + std::to_string(s.isReachableViaWWAN ? 1 : 0);
}

// The flag is all that tells requests apart here, so a login-token request, which passes false, is
// reported with the VerifyToken operation.
Support::Operation operationOf(const NVKCTVendorHandler::RequestState& s) {
    return s.isGetMaskNumber ? Support::Operation::MaskNumber : Support::Operation::VerifyToken;
}

// Taking the completion out before calling it is what keeps the answer single: the slot is already
// empty while the completion runs. A null slot, or one with nothing left in it, ends here quietly.
void deliver(const std::shared_ptr<NVKCallOnceSlot>& slot, const NVKResponseRef& response) {
    if (!slot) return;
    if (NVKCompletion complete = slot->take()) complete(response);
}

}  // namespace

// Each call makes a separate client object, so handlers with different ids do not replace each
// other's registration. A missing configuration, id or secret is registered as an empty string.
std::shared_ptr<NVKCTVendorHandler> NVKCTVendorHandler::initWithVendorConfig(const NVKVendorConfigRef& vendorConfig) {
    std::shared_ptr<NVKCTVendorHandler> handler(new NVKCTVendorHandler);
    handler->vendorConfig_ = vendorConfig;
    handler->accountSDK_ = QuillonSDK::initWithSelfKey(vendorConfig ? vendorConfig->vendorAccessId.value_or("") : "",
                                                       vendorConfig ? vendorConfig->vendorAccessSecret.value_or("") : "");
    return handler;
}

std::string NVKCTVendorHandler::description() const {
    return "<NVKCTVendorHandler: " + platform::pointerText(this) +
           ",vendorConfig=" + (vendorConfig_ ? vendorConfig_->description() : std::string("(null)")) + ">";
}

void NVKCTVendorHandler::getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    requestPreAuthCodeWithRequest(request, false, std::move(complete));
}

void NVKCTVendorHandler::getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    requestPreAuthCodeWithRequest(request, true, std::move(complete));
}

// Makes the same call as the verification token; on success the response carries the access code
// but not the number.
void NVKCTVendorHandler::getLoginTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    requestPreAuthCodeWithRequest(request, false, std::move(complete));
}

void NVKCTVendorHandler::requestPreAuthCodeWithRequest(const NVKRequestRef& request, bool isGetMaskNumber,
                                                       NVKCompletion complete) {
    RequestState state;
    state.timeout = Support::timeoutSeconds(request);
    state.milestone = request ? request->milestone : 0;
    state.isGetMaskNumber = isGetMaskNumber;
    // Read once: the log lines and the client see the same route even if the network changes meanwhile.
    state.isReachableViaWWAN = GQCommonUtils::reachableViaWWAN();

    // The limits are set per request on the model, not on the client. With a time-out of 3
    // seconds, the resource, API and connect limits are 3 and the socket total is 3.1.
    auto model = QuillonConfigModel::initWithDefaultConfig();
    model->setTimeoutIntervalForResource(state.timeout);
    model->setApiTimeoutInterval(state.timeout);
    model->setSocketTotalTimeoutInterval(state.timeout + kSocketTotalExtra);
    model->setSocketConnectTimeoutInterval(state.timeout);

    // Both callbacks hold this one slot, which owns the completion from here on; complete itself
    // has been moved from and must not be used below.
    auto slot = std::make_shared<NVKCallOnceSlot>(std::move(complete));
    if (!accountSDK_) {
        // Not reachable through initWithVendorConfig; answers rather than leaving the request open.
        ctPreAuthFailureHandler(state,
                                std::make_shared<platform::Error>(QuillonSDK::kErrorDomain, 80001,
                                                                  platform::Dictionary{{"msg", "网络错误"}}),
                                slot);
        // Needed because the call below dereferences accountSDK_.
        return;
    }
    // The callbacks capture copies of the state and of the slot pointer, not the handler, so the
    // slot lives as long as the client keeps either of them.
    accountSDK_->requestPreAuthCode(
        model, state.isReachableViaWWAN,
        [state, slot](const platform::Dictionary& result) { ctPreAuthCompletionHandler(state, Value(result), slot); },
        [state, slot](const std::shared_ptr<platform::Error>& error) { ctPreAuthFailureHandler(state, error, slot); });
}

void NVKCTVendorHandler::ctPreAuthCompletionHandler(const RequestState& state, const Value& result,
                                                    const std::shared_ptr<NVKCallOnceSlot>& slot) {
    // A shortcut only; the decision about who answers falls in deliver(), when the completion is
    // taken.
    if (slot && slot->isEmpty()) return;  // answered already; nothing to build or log
    auto response = std::make_shared<NVKResponse>();
    response->carrierResultData = result;
    const Support::Operation op = operationOf(state);
    // Declared outside the branches because the log line below must mask it. It stays empty when
    // the answer is not a dictionary.
    std::string accessCode;
    if (!result.isDictionary()) {
        response->resultCode = Support::failureCode(op, state.milestone);
        response->msg = kMalformed;
    } else {
        // The code is turned into text first, so the test for success below compares strings.
        const std::string code = Support::resultCode(result["result"]);
        const std::string msg = Support::text(result, "msg");
        const std::string number = Support::text(result, "number");
        accessCode = Support::text(result, "accessCode");
        response->carrierTraceId = Support::text(result, "reqId");
        response->carrierSdkCode = code;
        response->carrierSdkMsg = msg;
        // All three conditions must hold whatever the operation. An answer with result 0 and an
        // access code but no number is a failure, even for a verification token, where the number
        // would not be passed on.
        if (code == "0" && !number.empty() && !accessCode.empty()) {
            response->isSuccess = true;
            response->resultCode = Support::successCode(state.milestone);
            response->msg = "";
            if (state.isGetMaskNumber) response->number = number;
            response->accessCode = accessCode;
            // The client's expiredTime is treated as a lifetime in seconds and becomes a point in
            // time here: 600 received at 1000 gives 1600.
            response->expiredTime = Support::now() + Support::seconds(result["expiredTime"]);
        } else {
            response->resultCode = Support::failureCode(op, state.milestone);
            response->msg = NVKResultCode::carrierText(code, msg);
        }
    }
    // Logged before delivery, so the line comes ahead of anything the completion logs itself.
    if (NVKLogger::isActive())
        NVKLogger::debugLogger(logPrefix(state) + ",resultDic = " + Support::maskedDescription(result, {accessCode}));
    deliver(slot, response);
}

// Handles errors from the client as well as the one made up when there is no client. The carrier's
// details come from the error's user info, which then also serves as the raw result data.
void NVKCTVendorHandler::ctPreAuthFailureHandler(const RequestState& state, const std::shared_ptr<platform::Error>& error,
                                                 const std::shared_ptr<NVKCallOnceSlot>& slot) {
    if (slot && slot->isEmpty()) return;
    // A null error is treated as one with no user info and code 0, so the request still gets its
    // answer.
    const platform::Dictionary info = error ? error->userInfo() : platform::Dictionary{};
    if (NVKLogger::isActive())
        NVKLogger::errorLogger(logPrefix(state) + ",error = " +
                               Support::maskedDescription(error, {Support::text(Value(info), "accessCode")}));
    const std::int64_t errorCode = error ? error->code() : 0;
    const std::string code = std::to_string(errorCode);
    const std::string msg = platform::stringValue(info, "msg");

    auto response = std::make_shared<NVKResponse>();
    response->carrierResultData = Value(info);
    response->carrierTraceId = platform::stringValue(info, "reqId");
    response->carrierSdkCode = code;
    response->carrierSdkMsg = msg;
    // Code 80000 gives the time-out code, which does not depend on the operation. Other codes,
    // such as the 80001 used when there is no client, give the failure code of the operation.
    response->resultCode = errorCode == kClientTimeoutCode ? Support::timeoutCode(state.milestone)
                                                           : Support::failureCode(operationOf(state), state.milestone);
    response->msg = NVKResultCode::carrierText(code, msg);
    deliver(slot, response);
}
