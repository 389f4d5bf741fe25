// TLSSession: a TLS client session over caller-supplied read and write callbacks, the stand-in for
// the system's TLS session of the same shape. Status numbers are those of that interface. The
// session runs entirely on the caller's thread; it never touches a socket itself.
//
// The peer is always verified: either by the session (against the anchors, with the peer domain
// name) or, with the option BreakOnServerAuth, by the caller, who gets kPeerAuthCompleted from
// handshake(), judges copyPeerTrust() and calls handshake() again to go on (or gives up).
//
// TLSTrust holds the peer chain for the caller's judgement, which goes through the one server trust
// evaluation (platform/security/TrustEvaluation.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/security/TrustEvaluation.h"

typedef struct x509_st X509;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace platform {

namespace tls {
inline constexpr int kNoErr = 0;
inline constexpr int kParamErr = -50;
inline constexpr int kProtocol = -9800;
inline constexpr int kWouldBlock = -9803;
inline constexpr int kClosedGraceful = -9805;
inline constexpr int kClosedAbort = -9806;
inline constexpr int kBadCert = -9808;
inline constexpr int kPeerAuthCompleted = -9841;
}  // namespace tls

using TLSConnectionRef = const void*;
// Fill at most *length bytes, set *length to the count given; answer a status (kWouldBlock: no more
// now, ask again).
using TLSReadFunc = int (*)(TLSConnectionRef connection, void* data, std::size_t* length);
// Take *length bytes, set *length to the count taken; answer a status.
using TLSWriteFunc = int (*)(TLSConnectionRef connection, const void* data, std::size_t* length);

class TLSTrust {
public:
    // Takes references of its own to the certificates (leaf first).
    explicit TLSTrust(const std::vector<X509*>& chain);
    ~TLSTrust();
    TLSTrust(const TLSTrust&) = delete;
    TLSTrust& operator=(const TLSTrust&) = delete;

    std::size_t certificateCount() const { return chain_.size(); }
    // True when the chain is trusted for `host` (a DNS name, or an IP address in text form) against the
    // anchors of "tls.caFile" (else the system store). An empty host never passes. *error gets the
    // reason of a failure.
    bool evaluate(const std::string& host, std::string* error = nullptr) const;
    // The same under a policy of the caller's (in-memory anchors, a pin).
    TrustOutcome evaluate(const TrustPolicy& policy) const;

private:
    std::vector<X509*> chain_;
};

class TLSSession {
public:
    enum class Option { BreakOnServerAuth };

    // None when no session can be made.
    static std::unique_ptr<TLSSession> createClient();
    ~TLSSession();
    TLSSession(const TLSSession&) = delete;
    TLSSession& operator=(const TLSSession&) = delete;

    int setIOFuncs(TLSReadFunc read, TLSWriteFunc write);
    int setConnection(TLSConnectionRef connection);
    int setSessionOption(Option option, bool value);
    // The name sent as server-name indication (unless it is an IP address) and, without
    // BreakOnServerAuth, the name the session verifies the peer against.
    int setPeerDomainName(const std::string& name);

    // kNoErr when complete; kWouldBlock: call again; kPeerAuthCompleted: judge copyPeerTrust(), then
    // call again to continue; anything else ends the session.
    int handshake();
    // kNoErr with *trust set to the peer chain, or none when the peer sent none.
    int copyPeerTrust(std::shared_ptr<TLSTrust>* trust) const;
    // Takes all `length` bytes (*processed = length) and sends them; kWouldBlock when sending has to
    // be finished by another call (a write of no bytes flushes).
    int write(const void* data, std::size_t length, std::size_t* processed);
    // Up to `length` bytes of application data; kClosedGraceful when the peer closed the session.
    int read(void* data, std::size_t length, std::size_t* processed);

    bool isComplete() const { return complete_; }

private:
    TLSSession() = default;
    static int verifyCallback(X509_STORE_CTX* ctx, void* arg);
    int flush();
    int fill();

    enum class AuthState { Waiting, Paused, Accepted };

    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;   // network to session
    BIO* out_ = nullptr;  // session to network
    TLSReadFunc read_ = nullptr;
    TLSWriteFunc write_ = nullptr;
    TLSConnectionRef connection_ = nullptr;
    bool breakOnServerAuth_ = false;
    bool started_ = false;
    bool complete_ = false;
    bool verifyFailed_ = false;
    AuthState auth_ = AuthState::Waiting;
    std::string peerName_;
    std::vector<unsigned char> pendingOut_;
    std::vector<X509*> peerChain_;
};

}  // namespace platform
