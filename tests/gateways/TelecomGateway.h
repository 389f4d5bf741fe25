// The China Telecom pre-authorisation gateway on 127.0.0.1, for tests and the demo: one TLS server and
// one plain server with the same behaviour, so both routes (HTTP POST with a JSON body, and the socket
// route's raw GET with the parameters in the query) can run over TLS or plain TCP.
//
// It checks the request form (known access id, HMAC-SHA256 signature over the canonical query, fresh
// timestamp and nonce, the random key wrapped under the access secret) and answers, unless a script
// says otherwise, {"result":0,"msg":"success","extra":{nested objects},"data":<enciphered>} where the
// data is {"number","accessCode","expiredTime":600,...} sealed under the request's random key.
// Paths: "/auth/preauth.do"; "/auth/redirect.do?t=<session>&i=<n>" (redirect addresses of an answer
// 30002, answered by the redirect script, success by default); "/auth/hop.do?t=<session>&n=<hops>"
// (302 hops that end in a success); "/auth/loop.do" (302 to itself, for ever).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gateways/TestCA.h"
#include "gateways/TestHTTPServer.h"

namespace gateways {

class TelecomGateway {
public:
    static constexpr const char* kAppKey = "ct-test-app";
    static constexpr const char* kAppSecret = "ct-test-secret-7f3a91";
    static constexpr const char* kNumber = "189****0001";

    struct Options {
        // The CA that signs the TLS server's certificate; a fresh one when null.
        std::shared_ptr<TestCA> ca;
        std::vector<std::string> certificateNames{"127.0.0.1"};
    };

    // A pre-authorisation as received and checked.
    struct PreAuth {
        HTTPRequest http;
        bool tls = false;
        std::map<std::string, std::string> params;
        std::string randomKey;  // opened from "encKey"
        std::string refusal;    // why the request form was refused; "" when it is sound
    };
    // A request to a redirect address of an answer 30002.
    struct Redirect {
        HTTPRequest http;
        bool tls = false;
        std::string randomKey;  // of the session
        int index = 0;          // "i" of the address
    };

    using PreAuthScript = std::function<HTTPAnswer(TelecomGateway&, const PreAuth&)>;
    using RedirectScript = std::function<HTTPAnswer(TelecomGateway&, const Redirect&)>;

    TelecomGateway() : TelecomGateway(Options{}) {}
    explicit TelecomGateway(Options options);
    ~TelecomGateway();
    TelecomGateway(const TelecomGateway&) = delete;
    TelecomGateway& operator=(const TelecomGateway&) = delete;

    // Points "quillon.preauthBaseURL" at the TLS (or plain) server and "tls.caFile" at the CA.
    void installSettings(bool tls = true) const;

    std::string baseURL(bool tls) const;
    TestHTTPServer& server(bool tls) { return tls ? *tlsServer_ : *plainServer_; }
    const TestCA& ca() const { return *ca_; }

    // Scripts; null restores the default (success).
    void setPreAuthScript(PreAuthScript script);
    void setRedirectScript(RedirectScript script);

    // Answer builders for scripts.
    HTTPAnswer successAnswer(const std::string& randomKey, bool jsonp = false);
    static HTTPAnswer resultAnswer(int result, const std::string& msg);
    // An answer 30002 whose data (sealed under the key) is the given JSON text.
    static HTTPAnswer answer30002(const std::string& randomKey, const std::string& dataJSON);
    // A redirect address on the given base URL for a new session with this key.
    std::string redirectURL(const std::string& base, const std::string& randomKey, int index);
    // A 302 to the hop path on the given base URL, `hops` more 302s before the success.
    HTTPAnswer hopAnswer(const std::string& base, const std::string& randomKey, int hops);
    static HTTPAnswer loopAnswer(const std::string& base);

    // The gateway's cipher, written separately from the client's.
    static std::optional<std::string> seal(const std::string& plain, const std::string& key);
    static std::optional<std::string> open(const std::string& sealed, const std::string& key);

    // What was received.
    std::vector<PreAuth> preAuths() const;
    std::vector<Redirect> redirects() const;
    std::vector<std::string> issuedAccessCodes() const;
    // Every request line and head as received, both servers.
    std::vector<HTTPRequest> allRequests() const;

private:
    HTTPAnswer handle(const HTTPRequest& rq, bool tls);
    HTTPAnswer handlePreAuth(const HTTPRequest& rq, bool tls);
    std::string newSession(const std::string& randomKey);

    std::shared_ptr<TestCA> ca_;
    std::unique_ptr<TestHTTPServer> tlsServer_;
    std::unique_ptr<TestHTTPServer> plainServer_;

    mutable std::mutex mutex_;
    PreAuthScript preAuthScript_;
    RedirectScript redirectScript_;
    std::map<std::string, std::string> sessions_;  // token -> random key
    std::set<std::string> nonces_;
    std::vector<PreAuth> preAuths_;
    std::vector<Redirect> redirects_;
    std::vector<std::string> accessCodes_;
    std::vector<HTTPRequest> all_;
    int nextSession_ = 1;
};

}  // namespace gateways
