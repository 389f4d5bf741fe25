// The China Unicom pre-check gateway and the carrier's log service on 127.0.0.1, over TLS, for tests
// and the demo.
//
// The gateway checks the pre-check query (known client id, the signature over the ordered values and
// the secret, the session key unwrapped with its own RSA key) and, unless a script says otherwise,
// answers {"code":"0","msg":"success","data":<hex of AES-128-CBC of the percent-encoded JSON
// {"accessCode","mobile","expires"}>} under the session key. Paths:
// "/openapi/netauth/precheck/wp" (the pre-check); "/openapi/netauth/hop?t=<session>&msgId=<id>"
// (a redirect target that answers the session's success); "/openapi/netauth/loop?x=1" (302 to itself).
// The log service records every report it receives (both paths).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateways/TestCA.h"
#include "gateways/TestHTTPServer.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace gateways {

class UnicomGateway {
public:
    static constexpr const char* kAppId = "99166000000000000001";
    static constexpr const char* kAppSecret = "cu-test-secret-5d2e81";
    static constexpr const char* kMobile = "186****0001";
    static constexpr const char* kPrecheckPath = "/openapi/netauth/precheck/wp";
    static constexpr const char* kFallbackSessionKey = "0F1E2D3C4B5A6978";

    struct Options {
        std::shared_ptr<TestCA> ca;
        std::vector<std::string> certificateNames{"127.0.0.1"};
    };

    // A pre-check as received and checked.
    struct Precheck {
        HTTPRequest http;
        std::map<std::string, std::string> params;
        std::vector<std::string> keyOrder;  // parameter names in the order sent
        std::string sessionKey;             // unwrapped from "key"
        std::string refusal;                // "" when the request is sound
    };
    using Script = std::function<HTTPAnswer(UnicomGateway&, const Precheck&)>;

    UnicomGateway() : UnicomGateway(Options{}) {}
    explicit UnicomGateway(Options options);
    ~UnicomGateway();
    UnicomGateway(const UnicomGateway&) = delete;
    UnicomGateway& operator=(const UnicomGateway&) = delete;

    // Points the client's gateway and log-service settings, its RSA key, the fallback pair and
    // "tls.caFile" at this gateway.
    void installSettings() const;
    static void removeSettings();

    TestHTTPServer& server() { return *server_; }
    TestHTTPServer& logService() { return *logServer_; }
    std::string baseURL() const { return server_->baseURL(); }
    const TestCA& ca() const { return *ca_; }
    std::string publicKeyBase64() const;

    // null restores the default (success).
    void setScript(Script script);

    // Answer builders for scripts.
    HTTPAnswer successAnswer(const std::string& sessionKey, const std::string& accessCode = {});
    // {"code": code, "msg": msg} and, when given, "data".
    static HTTPAnswer codeAnswer(const std::string& code, const std::optional<std::string>& msg,
                                 const std::optional<std::string>& data = std::nullopt);
    // "code" "0" with data sealed from the given plain text under the key.
    static HTTPAnswer sealedAnswer(const std::string& plain, const std::string& key);
    // A 302 to the hop path of a new session of this key.
    HTTPAnswer redirectAnswer(const std::string& sessionKey, const std::string& msgId);
    HTTPAnswer loopAnswer() const;
    // The answer written raw: chunked (`chunked`) or with a Content-Length, cut into pieces of
    // `pieceSize` bytes (one TLS record each; 0: one piece).
    static HTTPAnswer rawAnswer(const HTTPAnswer& answer, bool chunked, std::size_t pieceSize);

    // The gateway's own cipher and key unwrapping, written apart from the client's.
    static std::optional<std::string> seal(const std::string& plain, const std::string& key);
    std::optional<std::string> unwrap(const std::string& base64) const;
    // The fallback session key wrapped under this gateway's key.
    std::string fallbackWrappedKey() const;

    std::vector<Precheck> prechecks() const;
    std::vector<std::string> issuedAccessCodes() const;
    std::size_t hopCount() const;
    // Reports as received: path and body.
    std::vector<HTTPRequest> reports() const;
    // Parsed bodies of the reports to one path.
    std::vector<std::map<std::string, std::string>> reportsTo(const std::string& path) const;

private:
    HTTPAnswer handle(const HTTPRequest& rq);
    HTTPAnswer handlePrecheck(const HTTPRequest& rq);
    std::string newSession(const std::string& key);

    std::shared_ptr<TestCA> ca_;
    EVP_PKEY* key_ = nullptr;
    std::unique_ptr<TestHTTPServer> server_;
    std::unique_ptr<TestHTTPServer> logServer_;

    mutable std::mutex mutex_;
    Script script_;
    std::vector<Precheck> prechecks_;
    std::vector<std::string> accessCodes_;
    std::map<std::string, std::string> sessions_;
    std::size_t hops_ = 0;
    int next_ = 1;
};

}  // namespace gateways
