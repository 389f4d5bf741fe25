// The China Mobile gateway's transport on 127.0.0.1, for tests and the demo: one TLS server and one
// plain server with the same handler, so both the pinned session (https) and the cellular-bound socket
// (http and https) can talk to it. Answers are framed as the script says (Content-Length, chunked,
// or by the close), may stay open afterwards as a keep-alive server does, or may be raw bytes; the
// faults of TestHTTPServer (silence, early close, reset) apply to both servers.
//
// It also holds the gateway's own RSA key, published as a certificate in the word form that the
// client's request data carries, to open what the client encrypts and to check what it signs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateways/TestCA.h"
#include "gateways/TestHTTPServer.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace gateways {

struct MobileAnswer {
    enum class Framing { Length, Chunked, Close };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Framing framing = Framing::Length;
    // Chunked: the body cut into chunks of this many bytes (0: one chunk).
    std::size_t chunkSize = 0;
    // Written as they are, in place of everything above; the connection is closed afterwards.
    std::optional<std::string> raw;
    // After a Length or Chunked answer, keep the connection open until the client closes it.
    bool holdOpen = true;

    static MobileAnswer json(std::string body, Framing framing = Framing::Length);
    // The bytes on the wire.
    std::string serialised() const;
};

using MobileHandler = std::function<MobileAnswer(const HTTPRequest& request, bool tls)>;

class MobileGateway {
public:
    struct Options {
        // The CA that signs the TLS server's certificate; a fresh one when null.
        std::shared_ptr<TestCA> ca;
        std::vector<std::string> certificateNames{"127.0.0.1"};
    };

    MobileGateway() : MobileGateway(Options{}) {}
    explicit MobileGateway(Options options);
    ~MobileGateway();
    MobileGateway(const MobileGateway&) = delete;
    MobileGateway& operator=(const MobileGateway&) = delete;

    // Null restores the default: 200 {"resultCode":"103000"}, framed by length.
    void setHandler(MobileHandler handler);

    std::string baseURL(bool tls) const { return server(tls).baseURL(); }
    std::uint16_t port(bool tls) const { return server(tls).port(); }
    TestHTTPServer& server(bool tls) { return tls ? *tlsServer_ : *plainServer_; }
    const TestHTTPServer& server(bool tls) const { return tls ? *tlsServer_ : *plainServer_; }
    const TestCA& ca() const { return *ca_; }
    std::shared_ptr<TestCA> sharedCA() const { return ca_; }
    // The TLS server's certificate (the one a client pins), DER.
    std::string certificateDER() const;
    // Points "tls.caFile" at the CA.
    void installSettings() const;
    // Requests of both servers, in arrival order per server (TLS first).
    std::vector<HTTPRequest> requests() const;

    // The gateway's RSA public key as a certificate in the word form ("%08x" little-endian 32-bit
    // words separated by blanks).
    const std::string& publicKeyCertificateWords() const { return certificateWords_; }
    // Opens RSA PKCS#1 v1.5 cipher text made with that key; none when it does not open.
    std::optional<std::string> rsaDecrypt(const std::string& cipher) const;
    // A client signing key the gateway knows (PEM, private), and the check of its signatures
    // (RSA PKCS#1 v1.5 over SHA-256).
    const std::string& clientSigningKeyPEM() const { return clientKeyPEM_; }
    bool verifyClientSignature(const std::string& text, const std::string& signature) const;
    // Opens the client's AES-128-CBC cipher text (base64, zero IV, PKCS#7, key text zero-padded to
    // 16 bytes); none when it does not open.
    static std::optional<std::string> aesDecrypt(const std::string& base64, const std::string& keyText);

private:
    RawHTTPAnswer answer(const HTTPRequest& request, bool tls);

    std::shared_ptr<TestCA> ca_;
    ServerIdentity identity_;
    mutable std::mutex mutex_;
    MobileHandler handler_;
    std::unique_ptr<TestHTTPServer> tlsServer_;
    std::unique_ptr<TestHTTPServer> plainServer_;
    EVP_PKEY* gatewayKey_ = nullptr;
    EVP_PKEY* clientKey_ = nullptr;
    std::string certificateWords_;
    std::string clientKeyPEM_;
};

}  // namespace gateways
