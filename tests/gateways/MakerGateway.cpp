#include "gateways/MakerGateway.h"

#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"

using platform::Dictionary;
using platform::Value;

namespace gateways {

const std::vector<VendorEntry>& MakerGateway::defaultVendors() {
    static const std::vector<VendorEntry> v{
        {"cm_zyhl", "300011", "cm-secret-0123456789"},
        {"cu_xw", "99166000000000000001", "cu-secret-0123456789"},
        {"ct_sjl", "8138111111", "ct-secret-0123456789"},
    };
    return v;
}

namespace {
std::shared_ptr<const RSAKeyPair> sharedKeyPair() {
    static const auto key = std::make_shared<const RSAKeyPair>();
    return key;
}
}  // namespace

MakerGateway::MakerGateway(Options options)
    : ca_(options.ca ? options.ca : std::make_shared<TestCA>()),
      rsa_(options.freshKey ? std::make_shared<const RSAKeyPair>() : sharedKeyPair()),
      vendors_(defaultVendors()) {
    configModel_ = Value::dictionary({
        {"is_demoted", "false"},
        {"is_auth_demoted", "false"},
        {"is_login_demoted", "false"},
        {"is_qlx_demoted", "false"},
        {"is_crash_demoted", "false"},
    });
    uploadModule_ = Value::dictionary({
        {"limited_info", Value::dictionary({{"is_limited", "false"}, {"msg", ""}, {"limit_time_hour", 1}, {"limit_count", 100}})},
    });
    TestHTTPServer::Options serverOptions;
    serverOptions.tls = true;
    serverOptions.identity = ca_->issue(options.certificateNames);
    serverOptions.keepAlive = true;  // the library keeps its upload connection alive
    server_ = std::make_unique<TestHTTPServer>([this](const HTTPRequest& rq) { return handle(rq); },
                                               std::move(serverOptions));
}

// server_ is declared before the mutex and the scripted state, so those would be destroyed first.
// Stopping the server here keeps a running handler from using them after that.
MakerGateway::~MakerGateway() { server_->stop(); }

// The settings are shared by the whole process, so the last gateway installed is the one the
// client reaches.
void MakerGateway::installSettings() const {
    auto& s = platform::Settings::shared();
    s.set("vorp.baseURL", baseURL());
    s.set("vorp.publicKey", publicKeyPEM());
    s.set("tls.caFile", ca_->certificateFile());
}

void MakerGateway::setVendors(std::vector<VendorEntry> vendors) {
    std::lock_guard lk(mutex_);
    vendors_ = std::move(vendors);
}

// Replaces only the code and the model; the message stays as setCode last left it, "success" at
// the start.
void MakerGateway::setConfigAnswer(std::string code, Value model) {
    std::lock_guard lk(mutex_);
    codes_[static_cast<int>(Call::Config)] = std::move(code);
    configModel_ = std::move(model);
}

void MakerGateway::setUploadModule(Value module) {
    std::lock_guard lk(mutex_);
    uploadModule_ = std::move(module);
}

// Only "code" and "msg" change: a scripted vendor-list refusal still carries its module_list, and
// an unreadable session key is answered with 1001 whatever is set here.
void MakerGateway::setCode(Call call, std::string code, std::string msg) {
    std::lock_guard lk(mutex_);
    // The enum value is the index into codes_, msgs_ and calls_, so a new Call needs all three
    // arrays enlarged.
    codes_[static_cast<int>(call)] = std::move(code);
    msgs_[static_cast<int>(call)] = std::move(msg);
}

std::vector<std::string> MakerGateway::sessionKeys() const {
    std::lock_guard lk(mutex_);
    return sessionKeys_;
}

std::vector<Value> MakerGateway::uploads() const {
    std::lock_guard lk(mutex_);
    return uploads_;
}

std::size_t MakerGateway::callCount(Call call) const {
    std::lock_guard lk(mutex_);
    return calls_[static_cast<int>(call)];
}

// The common answer fields, under mutex_.
HTTPAnswer MakerGateway::answer(Call call, Dictionary fields) {
    // Written after the caller's fields, so these three keys win over the same names in them.
    fields["code"] = codes_[static_cast<int>(call)];
    fields["msg"] = msgs_[static_cast<int>(call)];
    // One counter serves the three calls, giving gw-1, gw-2 and so on; answers made by refuse()
    // use no number.
    fields["requestId"] = "gw-" + std::to_string(nextRequestId_++);
    return HTTPAnswer::json(200, *platform::writeJSON(Value(std::move(fields))));
}

// Checks run in the order path, method, content type, body. A request that fails one is neither
// counted in calls_ nor recorded here.
HTTPAnswer MakerGateway::handle(const HTTPRequest& rq) {
    // Touches no shared state, so it can be used both before and after the mutex is taken.
    auto refuse = [](int status, const char* code, const char* msg) {
        return HTTPAnswer::json(status, *platform::writeJSON(Value::dictionary({{"code", code}, {"msg", msg}})));
    };
    Call call;
    const std::string path = rq.path();
    if (path == "/vorp/v1/vendor-list")
        call = Call::VendorList;
    else if (path == "/vorp/v1/config")
        call = Call::Config;
    else if (path == "/vorp/v1/upload")
        call = Call::Upload;
    else
        return refuse(404, "404", "no such call");
    if (rq.method != "POST") return refuse(405, "405", "POST only");
    // A prefix test, so "application/json; charset=utf-8" is accepted too.
    if (rq.header("content-type").rfind("application/json", 0) != 0) return refuse(400, "400", "JSON bodies only");
    std::optional<Value> body = platform::parseJSON(rq.body);
    if (!body || !body->isDictionary()) return refuse(400, "400", "body is not a JSON object");

    // Held until the answer is built, which answer() relies on; it must not lock again, as
    // std::mutex is not recursive.
    std::lock_guard lk(mutex_);
    ++calls_[static_cast<int>(call)];
    switch (call) {
    case Call::VendorList: {
        const Value& wrapped = (*body)["session_key"];
        std::optional<std::string> cipher = wrapped.isString() ? base64Decode(wrapped.asString()) : std::nullopt;
        std::optional<std::string> key = cipher ? rsa_->decryptOAEP(*cipher) : std::nullopt;
        // A missing key, bad Base64, a failed RSA opening and a wrong length all end here, with
        // HTTP status 200 and the refusal in the body. Sixteen bytes is the whole AES-128 key used
        // for the fields below.
        if (!key || key->size() != 16) return refuse(200, "1001", "session key cannot be opened");
        // Recorded only once opened, so callCount can be larger than the number of session keys.
        sessionKeys_.push_back(*key);
        platform::Array modules;
        for (const auto& v : vendors_) {
            modules.push_back(Value::dictionary({
                {"vendor_key", aesEncryptField(v.vendorKey, *key).value_or("")},
                {"vendor_access_id", aesEncryptField(v.accessId, *key).value_or("")},
                {"vendor_access_secret", aesEncryptField(v.accessSecret, *key).value_or("")},
            }));
        }
        return answer(call, {{"module_list", Value::dictionary({{"module", Value(std::move(modules))}})}});
    }
    case Call::Config: {
        Dictionary fields;
        if (!configModel_.isNull()) fields["model"] = configModel_;
        return answer(call, std::move(fields));
    }
    case Call::Upload: {
        // Stored before the scripted code is looked at, so refused uploads are recorded as well.
        uploads_.push_back(*body);
        Dictionary fields;
        // A null module leaves the key out of the answer altogether.
        if (!uploadModule_.isNull()) fields["module"] = uploadModule_;
        return answer(call, std::move(fields));
    }
    }
    return refuse(500, "500", "unreachable");
}

}  // namespace gateways
