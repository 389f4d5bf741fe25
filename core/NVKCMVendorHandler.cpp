/*
 * Turns requests for a verification token, a masked number or a login token into calls on the
 * China Mobile client, and the client's answers into NVKResponse objects. A request is first
 * reduced to a RequestState, whose copy travels in the callback. The matching static result
 * handler then logs the masked answer, copies the carrier fields and fills in either the success
 * values or, through fail(), the error ones. Handlers come from initWithVendorConfig(), which sets
 * the sdkLogin_ pointer that the requests use without testing it. The client is shared, so
 * registration and scrip deletion reach beyond one handler.
 */
#include "core/NVKCMVendorHandler.h"

#include "carriers/china-mobile/ZVBusiness/ZVSDKLogin.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"
#include "core/NVKResultCode.h"
#include "monitoring/NVKLogger.h"

using platform::Value;
using Support = NVKVendorHandlerSupport;

namespace {

constexpr const char* kMalformed = "移动返回数据结构不正确";
// Message of a successful login-token response; the other two operations succeed with an empty
// message.
constexpr const char* kLoginMessage = "一键登录";
// How long a verification access code lives.
constexpr double kVerifyLifetime = 120;

// The result for a log line: the token (and any scrip) masked.
std::string maskedResult(const Value& result, const Value& info = Value()) {
    // Secrets are gathered from info as well as from result, because a value that info names as a
    // token or scrip could also turn up in the result being printed. Empty texts are left out so
    // that masking gets real values only.
    std::vector<std::string> secrets;
    for (const Value* v : {&result, &info})
        for (const char* key : {"token", "phonescrip"}) {
            const std::string s = Support::text(*v, key);
            if (!s.empty()) secrets.push_back(s);
        }
    // Only result is printed; info serves just as a source of secrets.
    return Support::maskedDescription(result, secrets);
}

// Fills the carrier fields; answers the code, or nothing when the result is not a dictionary (the
// response then holds the failure).
std::optional<std::string> readCarrierFields(const NVKResponseRef& response, const Value& result,
                                             Support::Operation op, std::int64_t milestone) {
    // Stored before the type check, so the caller can still see the raw answer when it is
    // malformed.
    response->carrierResultData = result;
    if (!result.isDictionary()) {
        response->resultCode = Support::failureCode(op, milestone);
        response->msg = kMalformed;
        // No value means that the response is finished and must be returned as it is. A string,
        // even an empty one, means that the caller still has to decide between success and
        // failure.
        return std::nullopt;
    }
    const std::string code = Support::text(result, "resultCode");
    response->carrierSdkCode = code;
    response->carrierSdkMsg = Support::text(result, "desc");
    response->carrierTraceId = Support::text(result, "traceId");
    return code;
}

// Expects readCarrierFields() to have run, since the message is built from the carrierSdkMsg it
// stored. The time-out code depends on the milestone alone, whereas other failures also depend on
// the operation: kZVTimeoutCode gives the same result code for a masked number as for a login
// token.
void fail(const NVKResponseRef& response, const std::string& code, Support::Operation op, std::int64_t milestone,
          bool fullWidthComma) {
    response->isSuccess = false;
    response->resultCode =
        code == kZVTimeoutCode ? Support::timeoutCode(milestone) : Support::failureCode(op, milestone);
    response->msg = NVKResultCode::carrierText(code, response->carrierSdkMsg, fullWidthComma);
}

}  // namespace

// Registers the configuration with the shared client and returns a handler bound to it. A null
// configuration, or one without an id or secret, registers empty strings in their place.
std::shared_ptr<NVKCMVendorHandler> NVKCMVendorHandler::initWithVendorConfig(const NVKVendorConfigRef& vendorConfig) {
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<NVKCMVendorHandler> handler(new NVKCMVendorHandler);
    handler->vendorConfig_ = vendorConfig;
    // Points to the shared instance, which the handler does not own and must not delete.
    handler->sdkLogin_ = &ZVSDKLogin::shareLogin();
    handler->sdkLogin_->registerAppId(vendorConfig ? vendorConfig->vendorAccessId.value_or("") : "",
                                      vendorConfig ? vendorConfig->vendorAccessSecret.value_or("") : "");
    handler->sdkLogin_->printConsoleEnable(false);
    return handler;
}

std::string NVKCMVendorHandler::description() const {
    return "<NVKCMVendorHandler: " + platform::pointerText(this) +
           ",vendorConfig=" + (vendorConfig_ ? vendorConfig_->description() : std::string("(null)")) + ">";
}

// Copies out the few values that the answer needs, so the callbacks need not keep the request
// alive. Without a request the milestone is 0.
NVKCMVendorHandler::RequestState NVKCMVendorHandler::stateOf(const NVKRequestRef& request) {
    RequestState state;
    state.timeout = Support::timeoutSeconds(request);
    state.milestone = request ? request->milestone : 0;
    return state;
}

// The callback captures the state and the completion by value and calls a static handler, so it
// stays valid even if this NVKCMVendorHandler is gone when the answer comes. A time-out of 3
// seconds is passed on as 3000.
void NVKCMVendorHandler::getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    const RequestState state = stateOf(request);
    const double ms = state.timeout * 1000;
    sdkLogin_->setTimeoutInterval(ms);
    sdkLogin_->mobileAuthCompletion(
        [state, complete](const Value& result) {
            auto response = cmVerifyTokenResultHandler(state, result);
            if (complete) complete(response);
        },
        ms);
}

void NVKCMVendorHandler::getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    const RequestState state = stateOf(request);
    ZVOperationSettings settings;
    settings.timeOutMs = state.timeout * 1000;
    settings.requestType = "preGetMobile_ios";
    sdkLogin_->setTimeoutInterval(settings.timeOutMs);
    // The settings carry the type for this call, while the stored entry is shared: a login-token
    // request overwrites the same key with its own type.
    ZVSDKStorage::setMemoryObject(Value(settings.requestType), "requestType");
    // The capability code stays whatever was stored last.
    settings.userCapaid = ZVSDKStorage::memoryObjectWithKey("userCapaid");
    // The callback's bool is ignored; the result handler judges success from the result code.
    ZVServiceOperation::performGetPhoneServiceCompletion(
        [state, complete](const Value& result, bool, const Value& info) {
            auto response = cmMaskNumberResultHandler(state, result, info);
            if (complete) complete(response);
        },
        settings);
}

void NVKCMVendorHandler::getLoginTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    const RequestState state = stateOf(request);
    ZVOperationSettings settings;
    settings.timeOutMs = state.timeout * 1000;
    settings.requestType = "loginAuth_ios";
    settings.userCapaid = Value("200");
    sdkLogin_->setTimeoutInterval(settings.timeOutMs);
    // A masked-number request reads this entry back, so after a login it goes out with "200"
    // unless something else has been stored meanwhile.
    ZVSDKStorage::setMemoryObject(settings.userCapaid, "userCapaid");
    ZVSDKStorage::setMemoryObject(Value(settings.requestType), "requestType");
    ZVServiceOperation::performLoginServiceUseGetPhone(
        true,
        [state, complete](const Value& result, bool, const Value& info) {
            auto response = cmLoginTokenResultHandler(state, result, info);
            if (complete) complete(response);
        },
        settings);
}

// Acts on the shared client, so the scrip is gone for other handlers of this class too.
void NVKCMVendorHandler::deleteCache() { sdkLogin_->delectScrip(); }

NVKResponseRef NVKCMVendorHandler::cmVerifyTokenResultHandler(const RequestState& state, const Value& result) {
    // The test comes first so that the masked text is not built when nothing would log it.
    if (NVKLogger::isActive())
        NVKLogger::debugLogger("ZVSDKLogin mobileAuthCompletion,timeout = " + platform::formatDouble(state.timeout) +
                               " s,result = " + maskedResult(result));
    auto response = std::make_shared<NVKResponse>();
    const auto op = Support::Operation::VerifyToken;
    auto code = readCarrierFields(response, result, op, state.milestone);
    if (!code) return response;
    const std::string token = Support::text(result, "token");
    // A success code without a token counts as a failure: it goes to fail() like an error code,
    // and carrierSdkCode keeps the code that the client gave.
    if (*code == kZVSuccessCode && !token.empty()) {
        response->isSuccess = true;
        response->resultCode = Support::successCode(state.milestone);
        response->msg = "";
        response->accessCode = token;
        // The lifetime is the constant above, not a value from the answer: a token received at
        // 1000 expires at 1120.
        response->expiredTime = Support::now() + kVerifyLifetime;
    } else {
        fail(response, *code, op, state.milestone, false);
    }
    return response;
}

NVKResponseRef NVKCMVendorHandler::cmMaskNumberResultHandler(const RequestState& state, const Value& result,
                                                             const Value& info) {
    if (NVKLogger::isActive())
        NVKLogger::debugLogger("ZVSDKLogin getPhoneNumberCompletion,timeout = " + platform::formatDouble(state.timeout) +
                               " s,result = " + maskedResult(result, info));
    auto response = std::make_shared<NVKResponse>();
    const auto op = Support::Operation::MaskNumber;
    auto code = readCarrierFields(response, result, op, state.milestone);
    if (!code) return response;
    // No token is needed for this operation, so the code alone decides. The number is read from
    // info, not from result.
    if (*code == kZVSuccessCode) {
        response->isSuccess = true;
        response->resultCode = Support::successCode(state.milestone);
        response->msg = "";
        response->number = Support::text(info, "securityPhone");
    } else {
        fail(response, *code, op, state.milestone, false);
    }
    return response;
}

// Needs both values: the token that becomes the access code comes from result, the phone number
// from info. The success code has its own helper for this operation, and no expiry time is set.
NVKResponseRef NVKCMVendorHandler::cmLoginTokenResultHandler(const RequestState& state, const Value& result,
                                                             const Value& info) {
    if (NVKLogger::isActive())
        NVKLogger::debugLogger("ZVSDKLogin getAuthorizationWithModel,result = " + maskedResult(result, info));
    auto response = std::make_shared<NVKResponse>();
    const auto op = Support::Operation::LoginToken;
    auto code = readCarrierFields(response, result, op, state.milestone);
    if (!code) return response;
    const std::string token = Support::text(result, "token");
    if (*code == kZVSuccessCode && !token.empty()) {
        response->isSuccess = true;
        response->resultCode = Support::chinaMobileLoginSuccessCode(state.milestone);
        response->msg = kLoginMessage;
        response->number = Support::text(info, "securityPhone");
        response->accessCode = token;
    } else {
        // Login failures are the ones that ask carrierText() for the full-width comma; the other
        // two handlers pass false.
        fail(response, *code, op, state.milestone, true);
    }
    return response;
}
