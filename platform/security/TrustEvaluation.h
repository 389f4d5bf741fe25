// The one trust evaluation of a TLS server: every TLS path of the library (URL sessions, the carrier
// sockets, the TLS session over caller-supplied I/O, the bound socket's TLS mode) judges the server's
// chain here and nowhere else.
//
// A chain is trusted when all of these hold:
// - it leads to an anchor: the certificates of the anchor file (the setting "tls.caFile", or the
//   policy's own file), or the system store when no file is named; or, for a pinned certificate, the
//   anchors handed over in memory, which then are the only ones;
// - every certificate of it is inside its validity period, and the leaf serves a TLS server;
// - the leaf is valid for the host: a DNS name (wildcards only as a whole left-most label) or an IP
//   literal, which must match an IP address entry of the certificate;
// - when a pin is set, the leaf's public key is the pinned one. A pin only narrows: it never makes
//   trusted what the anchors refuse.
// Verification cannot be switched off: an empty host, an empty chain or an anchor file that cannot be
// read trusts nothing.
//
// Threads: everything here may be called from any thread. The anchors (the file, or the system
// store's bundle) are parsed once and kept for the process; the file is read again on every
// evaluation and parsed again when it changed, so a changed file counts from the next handshake on.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace platform {

// Why a chain was refused; Trusted is the only success.
enum class TrustStatus {
    Trusted,
    NoCertificate,      // the peer presented no certificate, or one that cannot be read
    NoHost,             // no host name or address to check against
    AnchorsUnreadable,  // the anchor file (or the system store) cannot be read: nothing is trusted
    Untrusted,          // the chain does not lead to an anchor (self-signed, unknown issuer, bad signature)
    Expired,            // a certificate of the chain is not yet or no longer valid
    HostMismatch,       // the leaf is not valid for the host
    // Pinned trust refused: with in-memory anchors, the chain does not end at one of them or an
    // anchor cannot be read; with a pin, the leaf's key is not the pinned one or the pin cannot be read.
    PinMismatch,
    Other,  // the check could not be set up (out of memory and the like)
};

// A stable name of the status ("Trusted", "Untrusted", "Expired", ...), for error details and logs.
const char* trustStatusName(TrustStatus status);

struct TrustOutcome {
    TrustStatus status = TrustStatus::Other;
    std::string reason;  // for people: what the verifier said

    bool trusted() const { return status == TrustStatus::Trusted; }
    bool isPinFailure() const { return status == TrustStatus::PinMismatch; }
};

struct TrustPolicy {
    // The name the leaf must be valid for: a DNS name or an IP address in text form (IPv6 without
    // brackets). Empty: nothing is trusted (NoHost).
    std::string host;
    // Anchor file (a PEM bundle). None: the setting "tls.caFile"; "" (either way): the system store.
    std::optional<std::string> caFile;
    // In-memory anchors (DER), for a pinned certificate. Not empty: these are the only anchors (no
    // file, no system store) and the chain must end at exactly one of them; the anchor may be the leaf
    // itself or any other certificate the server sends. Validity and host are still checked. A chain
    // that does not reach them, or an anchor that cannot be read, is PinMismatch.
    std::vector<std::string> anchorCertificatesDER;
    // Pin (DER certificates): not empty, the leaf's public key must be the public key of one of them,
    // on top of the anchors. A pin that cannot be read refuses everything (PinMismatch).
    std::vector<std::string> pinnedCertificatesDER;
};

// A certificate chain as a peer sent it, leaf first. Holds references of its own; copies share them.
class CertificateChain {
public:
    CertificateChain() = default;
    // Takes a reference of its own to each certificate; null entries are left out.
    explicit CertificateChain(const std::vector<X509*>& certificates);
    // None when an entry cannot be read.
    static std::optional<CertificateChain> fromDER(const std::vector<std::string>& certificatesDER);
    // The certificates of a PEM text, in order; none when it holds no certificate or a broken one.
    static std::optional<CertificateChain> fromPEM(const std::string& pem);
    ~CertificateChain();
    CertificateChain(const CertificateChain& other);
    CertificateChain& operator=(const CertificateChain& other);
    CertificateChain(CertificateChain&& other) noexcept;
    CertificateChain& operator=(CertificateChain&& other) noexcept;

    bool empty() const { return certificates_.empty(); }
    std::size_t size() const { return certificates_.size(); }
    // Borrowed: valid as long as this chain (or a copy) lives.
    X509* at(std::size_t index) const { return certificates_.at(index); }
    const std::vector<X509*>& certificates() const { return certificates_; }
    std::vector<std::string> der() const;

private:
    std::vector<X509*> certificates_;
};

// The DER forms of the certificates of a PEM text; none when it holds no certificate or a broken one.
std::optional<std::vector<std::string>> certificatesDERFromPEM(const std::string& pem);

// Judges the chain (leaf first, as sent) against the policy.
TrustOutcome evaluateServerTrust(const CertificateChain& chain, const TrustPolicy& policy);

// Makes OpenSSL handshakes on a context judge the peer through evaluateServerTrust and nothing else:
// install() sets SSL_VERIFY_PEER and replaces the library's own chain check with this evaluation, so
// a handshake fails (certificate verify failed) exactly when the evaluation refuses. The verifier must
// outlive every handshake on the context; outcome() tells why the last one was refused.
class TLSTrustVerifier {
public:
    explicit TLSTrustVerifier(TrustPolicy policy);
    TLSTrustVerifier(const TLSTrustVerifier&) = delete;
    TLSTrustVerifier& operator=(const TLSTrustVerifier&) = delete;

    // False when it cannot be installed (then the context must not be used).
    bool install(SSL_CTX* context);
    const TrustPolicy& policy() const { return policy_; }
    // The last evaluation's outcome; status Other with reason "not evaluated" before the first.
    TrustOutcome outcome() const;
    // The chain of the last evaluation (empty before the first).
    CertificateChain peerChain() const;

private:
    static int verify(X509_STORE_CTX* context, void* self);

    const TrustPolicy policy_;
    mutable std::mutex mutex_;
    TrustOutcome outcome_;
    CertificateChain chain_;
};

}  // namespace platform
