// The China Mobile gateway's service endpoints on 127.0.0.1, for tests and the demo, over the China
// Mobile gateway transport (MobileGateway: TLS and plain servers) for the number and token gateway,
// one TLS server for the log service and one plain server that plays the China Unicom and China
// Telecom gateways behind the redirect.
//
// Number and token gateway (every signature checked with the gateway's own keys):
//   POST /unisdk/rs/getPrePhonescrip?ver=2.0   sign = md5(version appid msgid timestamp appkey);
//        a China Mobile SIM ("operatortype" "1") gets {"resultCode":"103000","securityPhone",
//        "phonescrip","phonescripED","operatorName"}; a China Unicom ("2") or China Telecom ("3")
//        SIM gets a 302 to the other carrier with "pplocation" "notify/cu?ver=2.0&session=..."
//        (or notify/ct);
//   GET  <other>/wap/getnumber?session=...     the other carrier's answer (opaque text);
//   POST /unisdk/notify/{cu,ct}                {"data": that text, "ver", "session"}: the number;
//   POST /unisdk/api/getAuthToken              sign = md5(version appid appkey scrip) of a live
//        scrip: {"resultCode":"103000","token","openId" (capability "200"),"phonescrip","phonescripED"}.
// Log service: POST /log/logReport, header sign = MD5("2.0" appid systemtime msgid "@" secret) upper.
// A refused request is answered {"resultCode":"103101"} (signature) or "103102" (unknown scrip).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateways/MobileGateway.h"
#include "gateways/TestCA.h"
#include "gateways/TestHTTPServer.h"
#include "platform/foundation/Value.h"

namespace gateways {

class MobileServiceGateway {
public:
    static constexpr const char* kAppId = "cm-test-app";
    static constexpr const char* kAppKey = "cm-test-key-5d21";
    static constexpr const char* kLogSecret = "Lg7Q2m9XrT4vB8sK";
    static constexpr const char* kMobileNumber = "138****0001";
    static constexpr const char* kUnicomNumber = "186****0002";
    static constexpr const char* kTelecomNumber = "189****0003";

    struct Options {
        std::shared_ptr<TestCA> ca;  // a fresh one when null
        double scripLifetime = 3600;  // seconds (platform::Clock)
    };

    // One request as received and checked.
    struct Received {
        HTTPRequest http;
        platform::Value body;  // parsed JSON (null when not JSON)
        std::string refusal;   // "" when sound
    };

    // Answers a request in place of the built-in behaviour; none: the built-in answer.
    using Script = std::function<std::optional<HTTPAnswer>(const Received&)>;

    MobileServiceGateway() : MobileServiceGateway(Options{}) {}
    explicit MobileServiceGateway(Options options);
    ~MobileServiceGateway();
    MobileServiceGateway(const MobileServiceGateway&) = delete;
    MobileServiceGateway& operator=(const MobileServiceGateway&) = delete;

    // Points the client's settings at the servers: gateway and log hosts, the pinned certificate
    // (the gateway's own), the log secret and "tls.caFile".
    void installSettings() const;
    static void removeSettings();

    TestHTTPServer& gatewayServer() { return gateway_->server(true); }
    MobileGateway& transport() { return *gateway_; }
    // How the gateway frames its JSON answers (length by default).
    void setFraming(MobileAnswer::Framing framing);
    TestHTTPServer& logServer() { return *log_; }
    TestHTTPServer& otherCarrierServer() { return *other_; }
    const TestCA& ca() const { return *ca_; }
    // PEM file of a certificate the gateway does not present (for a wrong pin).
    std::string otherCertificateFile() const { return otherCertFile_; }
    std::string gatewayCertificateFile() const { return certFile_; }

    // Scripts by path ("/unisdk/api/getAuthToken", ...); null removes.
    void setScript(const std::string& path, Script script);

    std::vector<Received> received(const std::string& path) const;
    std::vector<std::string> issuedTokens() const;
    std::vector<std::string> issuedScrips() const;

    static std::string getPhoneSign(const platform::Value& body, const std::string& appKey);
    static std::string tokenSign(const platform::Value& body);

private:
    HTTPAnswer handleGateway(const HTTPRequest& rq);
    HTTPAnswer handleLog(const HTTPRequest& rq);
    HTTPAnswer handleOther(const HTTPRequest& rq);
    HTTPAnswer builtIn(Received& r);
    HTTPAnswer scrip(const std::string& number, const std::string& operatorName);
    std::optional<HTTPAnswer> scripted(const std::string& path, Received& r);
    void record(const std::string& path, const Received& r);

    Options options_;
    std::shared_ptr<TestCA> ca_;
    std::unique_ptr<MobileGateway> gateway_;
    MobileAnswer::Framing framing_ = MobileAnswer::Framing::Length;
    std::unique_ptr<TestHTTPServer> log_;
    std::unique_ptr<TestHTTPServer> other_;
    std::string certFile_;
    std::string otherCertFile_;

    mutable std::mutex mutex_;
    std::map<std::string, Script> scripts_;
    std::map<std::string, std::vector<Received>> received_;
    struct ScripEntry {
        std::string number;
        std::string operatorName;
        double expiry;
    };
    std::map<std::string, ScripEntry> scrips_;
    std::vector<std::string> scripOrder_;
    std::vector<std::string> tokens_;
    struct Session {
        std::string carrier;  // "cu" or "ct"
        std::string answer;   // what the other carrier hands out
        bool answered = false;
    };
    std::map<std::string, Session> sessions_;
    int next_ = 1;
};

}  // namespace gateways
