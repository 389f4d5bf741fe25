#include "common/GQVorpRequest.h"

#include "platform/foundation/Bundle.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <strings.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/net/URLSession.h"

using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kSDKVersion = "2.10.1";
constexpr std::size_t kSessionKeyLength = 16;
constexpr int kMinRSABits = 2048;

using Completion = std::function<void(bool, std::string, Value)>;

// The whole text must be a finite number above zero: "0.5" is taken as it is, "90" is cut to 60,
// while "10s", "-1" and "inf" give the default.
double configuredTimeout() {
    const std::string text = platform::Settings::shared().value("vorp.timeout");
    if (text.empty()) return GQVorpRequest::kDefaultTimeout;
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it, so an older error would otherwise make
    // a good value look bad.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v) || v <= 0)
        return GQVorpRequest::kDefaultTimeout;
    return v > GQVorpRequest::kMaxTimeout ? GQVorpRequest::kMaxTimeout : v;
}

// A random key of [A-Za-z0-9]; none when the random source fails.
std::optional<std::string> makeSessionKey() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kCount = sizeof(kAlphabet) - 1;           // 62
    // 256 % 62 is 8, so the limit is 248 and bytes 248 to 255 are dropped. Kept, they would map to
    // 'A' to 'H' and make those letters more frequent.
    constexpr unsigned kLimit = 256 - (256 % kCount);            // rejection keeps the draw uniform
    std::string key;
    while (key.size() < kSessionKeyLength) {
        // Drawing 32 bytes for 16 characters leaves room for rejected ones; the outer loop draws
        // again if too few remain.
        unsigned char buf[32];
        if (RAND_bytes(buf, sizeof buf) != 1) return std::nullopt;
        for (unsigned char b : buf) {
            if (b >= kLimit) continue;
            key.push_back(kAlphabet[b % kCount]);
            if (key.size() == kSessionKeyLength) break;
        }
    }
    return key;
}

std::string base64(const unsigned char* data, std::size_t len) {
    // The extra byte is for the NUL that EVP_EncodeBlock writes after the text. The 256 bytes of a
    // 2048-bit wrap need 4 * 86 + 1 = 345, and the resize to the returned 344 drops the NUL.
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Base64 of RSA-OAEP (SHA-256, MGF1-SHA-256) of `plain` under the PEM public key; the error text
// otherwise.
bool wrapSessionKey(const std::string& pem, const std::string& plain, std::string& wrapped, std::string& error) {
    if (pem.empty()) {
        error = "gateway public key is not configured";
        return false;
    }
    // The BIO reads straight from pem without copying it, so pem must stay unchanged until the key
    // has been parsed.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // Covers a PEM that did not parse, a key that is not RSA and one that is too short, all with
    // the same message. EVP_PKEY_free accepts null, so one exit serves them all.
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) < kMinRSABits) {
        EVP_PKEY_free(key);
        error = "gateway public key is not usable";
        return false;
    }
    bool ok = false;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::size_t outLen = 0;
    auto in = reinterpret_cast<const unsigned char*>(plain.data());
    // The padding mode is set first because the OAEP digest settings apply only to it. Both
    // digests are named since OpenSSL defaults to SHA-1, which would not match the gateway. The
    // encrypt call with a null output only asks for the buffer size; the one below does the work
    // and sets outLen to the true length.
    if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
        EVP_PKEY_encrypt(ctx, nullptr, &outLen, in, plain.size()) == 1) {
        std::vector<unsigned char> out(outLen);
        if (EVP_PKEY_encrypt(ctx, out.data(), &outLen, in, plain.size()) == 1) {
            wrapped = base64(out.data(), outLen);
            ok = true;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) error = "session key could not be wrapped";
    return ok;
}

// Runs `complete` once, off the calling thread.
void completeLater(Completion complete, bool ok, std::string msg, Value result) {
    platform::dispatch::globalQueue()->async(
        [complete = std::move(complete), ok, msg = std::move(msg), result = std::move(result)]() mutable {
            if (complete) complete(ok, std::move(msg), std::move(result));
        });
}

// Judges one exchange by the protocol of the header.
void judge(const platform::URLResponse& response, const std::shared_ptr<platform::Error>& error,
           const Completion& complete) {
    if (error) {
        if (complete) complete(false, "gateway request failed: " + error->localizedDescription(), Value(Dictionary{}));
        return;
    }
    // Parsed before the status is looked at, because an HTTP error may also carry a JSON object
    // with a message worth passing on.
    std::optional<Value> parsed = platform::parseJSON(response.body);
    const bool isObject = parsed && parsed->isDictionary();
    // Anything but an object is replaced by an empty dictionary, so the lookups below work and the
    // completion gets a dictionary in every case.
    Value result = isObject ? std::move(*parsed) : Value(Dictionary{});
    const std::string answerMsg = result["msg"].isString() ? result["msg"].asString() : std::string();
    if (response.statusCode < 200 || response.statusCode > 299) {
        std::string msg = "gateway answered HTTP " + std::to_string(response.statusCode);
        if (!answerMsg.empty()) msg += ": " + answerMsg;
        if (complete) complete(false, std::move(msg), std::move(result));
        return;
    }
    if (!isObject) {
        if (complete) complete(false, "gateway answer is not a JSON object", std::move(result));
        return;
    }
    const Value& codeValue = result["code"];
    // A boolean code counts as missing and so as a refusal, while the text "0" and the number 0
    // both pass. The code is copied into a string because result is moved away below.
    const std::string code = codeValue.isBool() ? std::string() : platform::textOrNumber(codeValue);
    if (code != "0") {
        // The gateway's own message wins. Without one, code "7" gives "gateway refused the
        // request, code 7".
        std::string msg = !answerMsg.empty() ? answerMsg
                          : code.empty()     ? std::string("gateway refused the request")
                                             : "gateway refused the request, code " + code;
        if (complete) complete(false, std::move(msg), std::move(result));
        return;
    }
    if (complete) complete(true, answerMsg.empty() ? std::string("success") : answerMsg, std::move(result));
}

void post(const char* path, std::string body, Completion complete, bool reuseConnection = false) {
    const std::string base = platform::Settings::shared().value("vorp.baseURL", GQVorpRequest::kDefaultBaseURL);
    if (strncasecmp(base.c_str(), "https://", 8) != 0) {
        completeLater(std::move(complete), false, "gateway address must be https", Value(Dictionary{}));
        return;
    }
    platform::URLRequest rq;
    rq.url = (!base.empty() && base.back() == '/' ? base.substr(0, base.size() - 1) : base) + path;
    rq.method = "POST";
    rq.headers = {
        {"Content-Type", "application/json; charset=utf-8"},
        {"Accept", "application/json"},
        {"X-Vorp-App-Id", platform::Bundle::mainBundle().bundleIdentifier().value_or("")},
        {"X-Vorp-SDK-Version", kSDKVersion},
    };
    rq.body = std::move(body);
    rq.timeoutInterval = configuredTimeout();
    rq.followRedirects = false;
    rq.maxBodyBytes = GQVorpRequest::kMaxAnswerBytes;
    rq.reuseConnection = reuseConnection;
    auto task = platform::URLSession::shared().dataTask(
        std::move(rq), [complete = std::move(complete)](const platform::URLResponse& response,
                                                         const std::shared_ptr<platform::Error>& error) {
            judge(response, error, complete);
        });
    task->resume();
}

}  // namespace

void GQVorpRequest::requestVendorListWithComplete(
    std::function<void(bool isSuccess, std::string msg, std::string aesKey, platform::Value result)> complete) {
    std::optional<std::string> key = makeSessionKey();
    std::string wrapped, error;
    if (!key) error = "session key could not be made";
    // The test of key comes first, so *key is read only when a key was made; error then already
    // holds the right text.
    if (!key || !wrapSessionKey(platform::Settings::shared().value("vorp.publicKey"), *key, wrapped, error)) {
        // Done here instead of through completeLater because this completion also takes the key,
        // given as "" on failure.
        platform::dispatch::globalQueue()->async([complete = std::move(complete), error] {
            if (complete) complete(false, error, std::string(), Value(Dictionary{}));
        });
        return;
    }
    std::string body = *platform::writeJSON(Value::dictionary({{"session_key", wrapped}}));
    // The lambda holds its own copy of the key, since the local one is gone by the time the answer
    // arrives.
    post(kVendorListPath, std::move(body),
         [complete = std::move(complete), key = *key](bool ok, std::string msg, Value result) {
             if (complete) complete(ok, std::move(msg), ok ? key : std::string(), std::move(result));
         });
}

void GQVorpRequest::requestConfigWithComplete(
    std::function<void(bool isSuccess, std::string msg, platform::Value result)> complete) {
    // The call has no parameters, but the body must still be a JSON object, hence the empty one.
    post(kConfigPath, "{}", std::move(complete));
}

void GQVorpRequest::uploadMonitorOrLoggerJsonInfo(
    const std::string& jsonInfo, std::function<void(bool isSuccess, std::string msg, platform::Value result)> complete) {
    std::optional<Value> payload = platform::parseJSON(jsonInfo);
    if (!payload || !payload->isDictionary()) {
        completeLater(std::move(complete), false, "upload payload is not a JSON object", Value(Dictionary{}));
        return;
    }
    // Uploads come in runs (monitor, retried and log batches): one connection kept alive serves them.
    post(kUploadPath, jsonInfo, std::move(complete), true);
}
