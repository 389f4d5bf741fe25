/*
 * Sends verification requests to the China Unicom client's mobileAuth() and both masked-number and
 * login-token requests to its getAccessCode(). Each request fixes its time-out, milestone and
 * network type in a RequestState, which the listener captures together with the completion. The
 * two public listeners only name the kind of call; handle() does the work for both, checking the
 * shape of the answer, filling the response, logging it and calling the completion. The client is
 * a single shared instance, so every handler registers with and calls the same one.
 */
#include "core/NVKCUVendorHandler.h"

#include "common/GQCommonUtils.h"
#include "monitoring/NVKLogger.h"
#include "core/NVKResultCode.h"

using platform::Value;
using Support = NVKVendorHandlerSupport;

namespace {

constexpr const char* kMalformed = "联通返回数据结构不正确";

// The answer's text is the only sign of a time-out used here. The search is case-sensitive and
// finds the phrase anywhere in the message: "request time out" matches, "Time Out" does not.
bool isTimeoutMessage(const std::string& msg) {
    return msg.find("time out") != std::string::npos || msg.find("超时") != std::string::npos;
}

// Names the client call that an answer belongs to; it decides the operation, whether a number is
// read and the name in the log.
enum class Kind { AccessCode, MobileAuth };

void handle(Kind kind, const NVKCUVendorHandler::RequestState& s, const Value& data, const NVKCompletion& complete) {
    // The kind is tested first, so isGetMaskNumber matters only for access-code answers, where it
    // separates a masked number from a login token.
    const Support::Operation op = kind == Kind::MobileAuth ? Support::Operation::VerifyToken
                                  : s.isGetMaskNumber      ? Support::Operation::MaskNumber
                                                           : Support::Operation::LoginToken;
    auto response = std::make_shared<NVKResponse>();
    response->carrierResultData = data;
    std::string accessCode;
    // The outer test must come first, since the second one looks inside data. An answer without a
    // resultData dictionary ends here with the malformed text, and its carrier code, message and
    // trace id are not copied.
    if (!data.isDictionary() || !data["resultData"].isDictionary()) {
        response->resultCode = Support::failureCode(op, s.milestone);
        response->msg = kMalformed;
    } else {
        const Value resultData = data["resultData"];
        const std::string code = Support::resultCode(data["resultCode"]);
        const std::string resultMsg = Support::text(data, "resultMsg");
        accessCode = Support::text(resultData, "accessCode");
        response->carrierTraceId = Support::text(data, "traceId");
        response->carrierSdkCode = code;
        response->carrierSdkMsg = resultMsg;
        // Code "0" is not enough: with an empty access code the answer takes the failure branch.
        if (code == "0" && !accessCode.empty()) {
            response->isSuccess = true;
            response->resultCode = Support::successCode(s.milestone);
            response->msg = "";
            response->accessCode = accessCode;
            // Set for masked-number and login-token requests alike; a mobileAuth answer leaves the
            // number untouched.
            if (kind == Kind::AccessCode) response->number = Support::text(resultData, "mobile");
            // The client gives a lifetime in seconds, stored as a point in time: 300 received at
            // 1000 gives 1300.
            response->expiredTime = Support::now() + Support::seconds(resultData["expires"]);
        } else {
            // Only the message is searched for a time-out, so the carrier code plays no part in
            // choosing between these two results.
            response->resultCode = isTimeoutMessage(resultMsg) ? Support::timeoutCode(s.milestone)
                                                               : Support::failureCode(op, s.milestone);
            response->msg = NVKResultCode::carrierText(code, resultMsg);
        }
    }
    if (NVKLogger::isActive()) {
        const std::string call = kind == Kind::AccessCode ? "getAccessCode" : "mobileAuth";
        NVKLogger::debugLogger("KivAuthHelper " + call + ":netType:listener:,timeout = " + platform::formatDouble(s.timeout) +
                               " s,netType = " + std::to_string(s.netType) +
                               ",data = " + Support::maskedDescription(data, {accessCode}));
    }
    // Runs directly in the client's listener call, on whatever thread that uses, and after the log
    // line has been written.
    if (complete) complete(response);
}

}  // namespace

// Making another handler passes its id and secret to the same shared client that earlier handlers
// use. Missing values are passed as empty strings.
std::shared_ptr<NVKCUVendorHandler> NVKCUVendorHandler::initWithVendorConfig(const NVKVendorConfigRef& vendorConfig) {
    std::shared_ptr<NVKCUVendorHandler> handler(new NVKCUVendorHandler);
    handler->vendorConfig_ = vendorConfig;
    KivAuthHelper::getInstance().initWithAppId(vendorConfig ? vendorConfig->vendorAccessId.value_or("") : "",
                                               vendorConfig ? vendorConfig->vendorAccessSecret.value_or("") : "");
    return handler;
}

std::string NVKCUVendorHandler::description() const {
    return "<NVKCUVendorHandler: " + platform::pointerText(this) +
           ",vendorConfig=" + (vendorConfig_ ? vendorConfig_->description() : std::string("(null)")) + ">";
}

// The order of the tests matters: 0 means that the network is reached over cellular, 1 that it is
// not but isWWANOpen() holds, and -1 that neither is true.
int NVKCUVendorHandler::netType() {
    if (GQCommonUtils::reachableViaWWAN()) return 0;
    return GQCommonUtils::isWWANOpen() ? 1 : -1;
}

// The network type is read once per request, so the log line shows the value that the client was
// given even if the network changes before the answer.
NVKCUVendorHandler::RequestState NVKCUVendorHandler::stateOf(const NVKRequestRef& request, bool isGetMaskNumber) const {
    RequestState s;
    s.timeout = Support::timeoutSeconds(request);
    s.milestone = request ? request->milestone : 0;
    s.netType = netType();
    s.isGetMaskNumber = isGetMaskNumber;
    return s;
}

void NVKCUVendorHandler::getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    const RequestState s = stateOf(request, false);
    KivAuthHelper::getInstance().mobileAuth(s.timeout, s.netType, [s, complete](const platform::Dictionary& data) {
        cuMobileAuthListener(s, Value(data), complete);
    });
}

void NVKCUVendorHandler::getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    const RequestState s = stateOf(request, true);
    KivAuthHelper::getInstance().getAccessCode(s.timeout, s.netType, [s, complete](const platform::Dictionary& data) {
        cuAccessCodeListener(s, Value(data), complete);
    });
}

// Makes the same client call as the masked number. A success therefore carries both number and
// access code in either case, and the false flag only changes which failure code is used.
void NVKCUVendorHandler::getLoginTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    const RequestState s = stateOf(request, false);
    KivAuthHelper::getInstance().getAccessCode(s.timeout, s.netType, [s, complete](const platform::Dictionary& data) {
        cuAccessCodeListener(s, Value(data), complete);
    });
}

void NVKCUVendorHandler::cuAccessCodeListener(const RequestState& state, const Value& data, const NVKCompletion& complete) {
    handle(Kind::AccessCode, state, data, complete);
}

void NVKCUVendorHandler::cuMobileAuthListener(const RequestState& state, const Value& data, const NVKCompletion& complete) {
    handle(Kind::MobileAuth, state, data, complete);
}
