/*
 * Fetches an access code: it makes a session key, sends it in wrapped form with a signed query,
 * and decrypts the answer with the same key. getAccessCode() chooses HTTP or the socket route, and
 * both lead to preCheckResult() for an answer or errorResult() for an error. Those two report to
 * the listener, while sendCostReport() and uploadLog() record how the run went. kivAESKey_ links
 * request and answer, so a second getAccessCode() on the same object before the first answer would
 * replace the key that answer needs.
 */
#include "carriers/china-unicom/KivAccOpen.h"

#include "carriers/china-unicom/KivCryptUtil.h"
#include "carriers/china-unicom/KivMultConfig.h"
#include "carriers/china-unicom/KivPhoneTools.h"
#include "carriers/china-unicom/KivUpload.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/JSON.h"
#include "platform/security/Crypto.h"

using platform::Dictionary;
using platform::Value;

namespace {

std::string text(const Dictionary& d, const std::string& key) {
    const auto it = d.find(key);
    if (it == d.end()) return "";
    // Lets callers compare as text whatever the JSON type: a code of 0 and a code of "0" both give
    // "0". A missing key or another type gives an empty string.
    if (it->second.isString()) return it->second.asString();
    if (it->second.isInteger()) return std::to_string(it->second.asInteger());
    return "";
}

}  // namespace

// Each run gets its own network helper, so time-out and statistics are not shared. The object must
// be owned by a shared_ptr, because getAccessCode() calls shared_from_this().
std::shared_ptr<KivAccOpen> KivAccOpen::initWithListener(std::shared_ptr<KivResultUtils> resultUtils, double timeout) {
    std::shared_ptr<KivAccOpen> run(new KivAccOpen);
    run->kivResultUtils_ = std::move(resultUtils);
    run->kivNetHelper_ = KivNetHelper::create();
    run->kivNetHelper_->setTimeout(timeout);
    return run;
}

Dictionary KivAccOpen::getPrecheckParam(const std::string& wrappedKey, int type) const {
    Dictionary p;
    p["client_id"] = KivMultConfig::getAppId();
    p["client_type"] = "30300";
    p["format"] = "jsonp";
    p["packname"] = KivPhoneTools::getPackage().value_or("");
    p["version"] = KivMultConfig::getVersion();
    p["timeStamp"] = KivPhoneTools::currentTime();
    const std::string fp = KivPhoneTools::getIpAddress() + "|" + KivPhoneTools::getIpAddressV6();
    p["fp"] = platform::base64Encode(platform::bytesOf(fp));
    p["key"] = wrappedKey;
    if (type != Verification) p["business_type"] = "1";
    // The signature covers what is in p at this moment, business_type included when present. A
    // field added after this line would be sent unsigned.
    p["sign"] = KivPhoneTools::MD5(KivPhoneTools::buildSignContent(p));
    return p;
}

Dictionary KivAccOpen::buildPreHeader() const {
    Dictionary h;
    h["model"] = KivPhoneTools::getDeviceName();
    h["system"] = platform::DeviceProfile::current()->systemVersion;
    h["device_id"] = KivPhoneTools::getDeviceId();
    return h;
}

// Reads the helper's statistics, message id and error text as they stand at the call, so it
// belongs after the exchange has ended. code is a two-digit marker for the failing branch or,
// after a decoded answer, the access code itself.
void KivAccOpen::sendCostReport(const std::string& code) {
    KivUpload::getInstance().send302Report(kivNetHelper_->statistics302Array(), kivNetHelper_->accessCodeMsgId(), code,
                                           kivNetHelper_->errorDescription());
}

void KivAccOpen::getAccessCode(int netType, int type) {
    KivUpload::getInstance().uploadLog("1002", "");

    std::string wrapped;
    // At most two attempts. A key of the wrong length or a failed RSA encryption leaves wrapped
    // empty and uses one up.
    for (int attempt = 0; attempt < 2 && wrapped.empty(); ++attempt) {
        kivAESKey_ = KivPhoneTools::randomStr(16);
        if (kivAESKey_.size() != 16) continue;
        if (auto rsa = KivCryptUtil::encryptRSA(kivAESKey_)) wrapped = KivPhoneTools::URLEncoded(*rsa);
    }
    // Key and wrapped form are replaced together. Changing only one would leave kivAESKey_ unable
    // to decrypt the answer.
    if (wrapped.empty()) {
        kivAESKey_ = KivMultConfig::getFallbackSessionKey();
        wrapped = KivMultConfig::getFallbackWrappedKey();
    }

    const Dictionary params = getPrecheckParam(wrapped, type);
    const std::string query = KivPhoneTools::getSignContent(params);
    const std::string url = KivNetHelper::precheckURL() + "?" + query;
    const Dictionary header = buildPreHeader();

    // The callbacks hold the run strongly, so it lives until the helper lets go of them, even if
    // the caller keeps no reference.
    auto self = shared_from_this();
    auto onAnswer = [self, type](const Dictionary& answer) { self->preCheckResult(answer, type); };
    if (netType == 0) {
        kivNetHelper_->doHttp(url, "GET", "", header, onAnswer, [self](const std::shared_ptr<platform::Error>& error) {
            self->sendCostReport("04");
            self->errorResult(error);
        });
        return;
    }
    // The socket route gets its time-out from this separate timer, so any earlier one is stopped
    // before a new one starts. Time-out and socket error carry different markers, 05 and 06.
    kivNetHelper_->stopTimer();
    kivNetHelper_->startTimer([self](const std::shared_ptr<platform::Error>& error) {
        self->sendCostReport("05");
        self->errorResult(error);
    });
    kivNetHelper_->doSocket(url, query, header, onAnswer, [self](const std::shared_ptr<platform::Error>& error) {
        self->sendCostReport("06");
        self->errorResult(error);
    });
}

void KivAccOpen::preCheckResult(const Dictionary& answer, int) {
    try {
        if (answer.empty()) {
            sendCostReport("03");
            KivUpload::getInstance().uploadLog("1004", "");
            return kivResultUtils_->sendFail("获取accessCode失败", "");
        }
        const std::string code = text(answer, "code");
        // A missing code reads as an empty string and so counts as a refusal too. The data field
        // is then passed on as trace text, not decrypted.
        if (code != "0") {
            sendCostReport("02");
            KivUpload::getInstance().uploadLog("1004", "");
            const auto data = answer.find("data");
            std::string trace;
            if (data != answer.end()) trace = data->second.isString() ? data->second.asString() : data->second.description();
            return kivResultUtils_->sendFail(text(answer, "msg"), trace);
        }
        // The layers come off in order: AES, then URL encoding, then JSON. If either of the first
        // two fails, the throw leads to the catch below, which tells the listener of a general
        // failure.
        const auto plain = KivCryptUtil::decryptAES(text(answer, "data"), kivAESKey_);
        const auto decoded = plain ? KivPhoneTools::URLDecoded(*plain) : std::nullopt;
        if (!decoded) throw std::runtime_error("undecipherable data");
        const auto object = platform::parseJSON(*decoded);
        if (!object || !object->isDictionary()) {
            sendCostReport("01");
            KivUpload::getInstance().uploadLog("1004", "");
            return kivResultUtils_->sendFail("获取accessCode失败,异常data字段", "");
        }
        const Dictionary& data = object->asDictionary();
        const std::string accessCode = text(data, "accessCode");
        // Sent before the emptiness check, so an answer without an access code is reported with an
        // empty code. On success the listener receives the whole decrypted dictionary, not just
        // the code.
        sendCostReport(accessCode);
        if (!accessCode.empty()) {
            kivResultUtils_->sendSuccess("获取accessCode成功", data);
            KivUpload::getInstance().uploadLog("1003", accessCode);
        } else {
            kivResultUtils_->sendFail("accessCode为空", "");
            KivUpload::getInstance().uploadLog("1004", "");
        }
    } catch (...) {
        kivResultUtils_->sendFail("sdk异常", "");
    }
}

// The callers have already sent the cost report. A time-out has its own listener call and writes
// no 1004 log entry; a null error is reported as a failure with an empty message.
void KivAccOpen::errorResult(const std::shared_ptr<platform::Error>& error) {
    try {
        if (error && error->code() == KivNetHelper::kTimeoutCode) return kivResultUtils_->sendTimeOut();
        KivUpload::getInstance().uploadLog("1004", "");
        kivResultUtils_->sendFail(error ? error->localizedDescription() : "", "");
    } catch (...) {
        kivResultUtils_->sendFail("sdk异常", "");
    }
}
