#include "platform/security/TrustEvaluation.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <time.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/foundation/Settings.h"

namespace platform {

namespace {

bool isIPLiteral(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// d2i_X509 moves p past what it parsed, so p must land exactly on the end: a 900-byte certificate
// in a 901-byte string is refused. The caller owns the returned reference.
X509* certificateFromDER(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // Trailing bytes mean this is not (only) a certificate.
    if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

std::string derOf(X509* cert) {
    unsigned char* out = nullptr;
    // With out null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below. An empty
    // string signals failure, which certificatesDERFromPEM treats as a broken input.
    const int n = i2d_X509(cert, &out);
    if (n <= 0) return {};
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

TrustStatus statusOfVerifyError(int error) {
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return TrustStatus::Expired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TrustStatus::HostMismatch;
    case X509_V_ERR_OUT_OF_MEM:
        return TrustStatus::Other;
    // Any error not named above, such as an unknown issuer or a wrong purpose, refuses as
    // Untrusted; evaluateServerTrust may still turn that into PinMismatch.
    default:
        return TrustStatus::Untrusted;
    }
}

// Not an exact inverse of statusOfVerifyError: a not-yet-valid certificate becomes Expired there
// and X509_V_ERR_CERT_HAS_EXPIRED here. Pin, anchor and setup refusals share the application code.
int verifyErrorOfStatus(TrustStatus status) {
    switch (status) {
    case TrustStatus::Expired: return X509_V_ERR_CERT_HAS_EXPIRED;
    case TrustStatus::HostMismatch: return X509_V_ERR_HOSTNAME_MISMATCH;
    case TrustStatus::Untrusted: return X509_V_ERR_CERT_UNTRUSTED;
    default: return X509_V_ERR_APPLICATION_VERIFICATION;
    }
}

TrustOutcome outcome(TrustStatus status, std::string reason) { return TrustOutcome{status, std::move(reason)}; }

}  // namespace

const char* trustStatusName(TrustStatus status) {
    switch (status) {
    case TrustStatus::Trusted: return "Trusted";
    case TrustStatus::NoCertificate: return "NoCertificate";
    case TrustStatus::NoHost: return "NoHost";
    case TrustStatus::AnchorsUnreadable: return "AnchorsUnreadable";
    case TrustStatus::Untrusted: return "Untrusted";
    case TrustStatus::Expired: return "Expired";
    case TrustStatus::HostMismatch: return "HostMismatch";
    case TrustStatus::PinMismatch: return "PinMismatch";
    case TrustStatus::Other: return "Other";
    }
    // Reached only by a value outside the enumerators, for example one made by a cast.
    return "Other";
}

// --- CertificateChain ----------------------------------------------------------------------------

CertificateChain::CertificateChain(const std::vector<X509*>& certificates) {
    for (X509* cert : certificates) {
        // The reference is counted before the pointer is stored, because the destructor frees one
        // reference per entry. An entry whose count cannot be raised is left out.
        if (cert && X509_up_ref(cert) == 1) certificates_.push_back(cert);
    }
}

std::optional<CertificateChain> CertificateChain::fromDER(const std::vector<std::string>& certificatesDER) {
    CertificateChain chain;
    for (const auto& der : certificatesDER) {
        X509* cert = certificateFromDER(der);
        // One unreadable entry rejects the whole list; the chain's destructor releases the
        // certificates parsed so far.
        if (!cert) return std::nullopt;
        chain.certificates_.push_back(cert);  // the reference made by d2i is the chain's
    }
    return chain;
}

std::optional<CertificateChain> CertificateChain::fromPEM(const std::string& pem) {
    const auto der = certificatesDERFromPEM(pem);
    if (!der) return std::nullopt;
    return fromDER(*der);
}

CertificateChain::~CertificateChain() {
    for (X509* cert : certificates_) X509_free(cert);
}

CertificateChain::CertificateChain(const CertificateChain& other) : CertificateChain(other.certificates_) {}

CertificateChain& CertificateChain::operator=(const CertificateChain& other) {
    if (this != &other) {
        CertificateChain copy(other);
        // After the swap the old references sit in copy and are freed when it goes out of scope.
        std::swap(certificates_, copy.certificates_);
    }
    return *this;
}

CertificateChain::CertificateChain(CertificateChain&& other) noexcept : certificates_(std::move(other.certificates_)) {
    other.certificates_.clear();
}

CertificateChain& CertificateChain::operator=(CertificateChain&& other) noexcept {
    // The previous certificates move into other and are released when it is destroyed or
    // reassigned, not here.
    std::swap(certificates_, other.certificates_);
    return *this;
}

std::vector<std::string> CertificateChain::der() const {
    std::vector<std::string> out;
    for (X509* cert : certificates_) out.push_back(derOf(cert));
    return out;
}

std::optional<std::vector<std::string>> certificatesDERFromPEM(const std::string& pem) {
    // The BIO reads the caller's text in place without copying it, so pem must stay unchanged
    // until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return std::nullopt;
    std::vector<std::string> out;
    bool broken = false;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        std::string der = derOf(cert);
        X509_free(cert);
        if (der.empty()) {
            broken = true;
            break;
        }
        out.push_back(std::move(der));
    }
    // The loop ends at the end of the text (no start line left) or at a broken block.
    const unsigned long last = ERR_peek_last_error();
    // With two good blocks, the third read fails with PEM_R_NO_START_LINE and both certificates
    // are returned. A damaged second block leaves a different error, and then even the first
    // certificate is discarded.
    if (last && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) broken = true;
    // Even a successful parse ends with an error in the thread's queue; left there, it could
    // mislead a later SSL_get_error on this thread.
    ERR_clear_error();
    BIO_free(bio);
    if (broken || out.empty()) return std::nullopt;
    return out;
}

// --- the evaluation ------------------------------------------------------------------------------

namespace {

// The anchors of a CA file, and the system store, each parsed once per content of its file: parsing
// is the larger part of an evaluation (the system bundle holds well over a hundred certificates).
// A file that changes is parsed again by the next evaluation. Its bytes are read and compared
// only while its status (inode, size, modified and changed times) says it may have changed: each new
// connection would otherwise open and read the file. A file read within a second of its modified time
// is read again next time, since a second write in the same timestamp tick would leave its status as
// it was.
// The caller frees its reference. OpenSSL fills caches inside the anchors while it verifies, so
// evaluations with a cached store take turns (anchorsInUse()); every reference count change and free
// of such a store happens under it too.
struct FileStatus {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    static std::optional<FileStatus> of(const std::string& path) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return FileStatus{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileStatus& o) const {
        auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return device == o.device && inode == o.inode && size == o.size && same(modified, o.modified) &&
               same(changed, o.changed);
    }
    // Whether `readAt` (the file's clock, not the library's) came a second or more after the modified
    // time: any write after the read then stamps a later one.
    bool settledBy(const timespec& readAt) const {
        const auto seconds = readAt.tv_sec - modified.tv_sec;
        return seconds >= 2 || (seconds == 1 && readAt.tv_nsec >= modified.tv_nsec);
    }
};

struct CachedAnchors {
    std::mutex mutex;
    std::string path, content;
    X509_STORE* store = nullptr;
    std::optional<FileStatus> settled;  // the file's status when its content was read, once settled
};

CachedAnchors& cachedAnchors(bool system) {
    static auto* file = new CachedAnchors;
    static auto* systemStore = new CachedAnchors;
    return system ? *systemStore : *file;
}

std::mutex& anchorsInUse() {
    static auto* inUse = new std::mutex;
    return *inUse;
}

// The file of the system store's bundle, as OpenSSL's defaults name it.
std::string systemAnchorFile() {
    const char* named = std::getenv(X509_get_default_cert_file_env());
    return named && *named ? named : X509_get_default_cert_file();
}

// system: the system store (its bundle and its hashed folder), whose bundle may be missing.
X509_STORE* cachedStore(const std::string& path, bool system) {
    CachedAnchors* cached = &cachedAnchors(system);
    // The status before the read: a change after it shows next time.
    const auto status = FileStatus::of(path);
    timespec readAt{};
    clock_gettime(CLOCK_REALTIME, &readAt);
    {
        std::lock_guard lk(cached->mutex);
        if (status && cached->store && cached->path == path && cached->settled == status) {
            std::lock_guard use(anchorsInUse());
            X509_STORE_up_ref(cached->store);
            return cached->store;
        }
    }
    const std::optional<FileStatus> settled = status && status->settledBy(readAt) ? status : std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!system && !in && !in.eof()) return nullptr;
    {
        std::lock_guard lk(cached->mutex);
        if (cached->store && cached->path == path && cached->content == content) {
            cached->settled = settled;
            std::lock_guard use(anchorsInUse());
            X509_STORE_up_ref(cached->store);
            return cached->store;
        }
    }
    X509_STORE* store = X509_STORE_new();
    const bool loaded =
        store && (system ? X509_STORE_set_default_paths(store) == 1 : X509_STORE_load_file(store, path.c_str()) == 1);
    if (!loaded) {
        X509_STORE_free(store);
        return nullptr;
    }
    std::lock_guard lk(cached->mutex);
    std::lock_guard use(anchorsInUse());
    if (cached->store) X509_STORE_free(cached->store);
    X509_STORE_up_ref(store);
    cached->store = store;
    cached->path = path;
    cached->content = std::move(content);
    cached->settled = settled;
    return store;
}

}  // namespace

TrustOutcome evaluateServerTrust(const CertificateChain& chain, const TrustPolicy& policy) {
    if (chain.empty()) return outcome(TrustStatus::NoCertificate, "the server presented no certificate");
    if (policy.host.empty()) return outcome(TrustStatus::NoHost, "no host to check the certificate against");

    const bool pinnedAnchors = !policy.anchorCertificatesDER.empty();
    const std::string caFile =
        pinnedAnchors ? std::string() : policy.caFile ? *policy.caFile : Settings::shared().value("tls.caFile");
    const bool fromFile = !pinnedAnchors && !caFile.empty();
    const bool fromSystem = !pinnedAnchors && caFile.empty();
    X509_STORE* store = fromFile     ? cachedStore(caFile, false)
                        : fromSystem ? cachedStore(systemAnchorFile(), true)
                                     : X509_STORE_new();
    // A cached store is shared: this evaluation's use of it, to its free, is its turn.
    std::unique_lock<std::mutex> turn;
    if (!pinnedAnchors) turn = std::unique_lock<std::mutex>(anchorsInUse());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    TrustOutcome result = outcome(TrustStatus::Other, "the check cannot be set up");
    do {
        if (!pinnedAnchors && !store) {
            result = outcome(TrustStatus::AnchorsUnreadable, "the trust anchors cannot be read");
            break;
        }
        if (!store || !ctx || !untrusted) break;
        if (pinnedAnchors) {
            bool readable = true;
            for (const auto& der : policy.anchorCertificatesDER) {
                X509* anchor = certificateFromDER(der);
                readable = anchor && X509_STORE_add_cert(store, anchor) == 1;
                X509_free(anchor);
                if (!readable) break;
            }
            if (!readable) {
                result = outcome(TrustStatus::PinMismatch, "the pinned certificate cannot be read");
                break;
            }
            // The pinned certificate may be the leaf or an intermediate, not only a root.
            X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
        }
        for (std::size_t i = 1; i < chain.size(); ++i) sk_X509_push(untrusted, chain.at(i));
        if (X509_STORE_CTX_init(ctx, store, chain.at(0), untrusted) != 1) break;
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        int named = 0;
        if (isIPLiteral(policy.host)) {
            named = X509_VERIFY_PARAM_set1_ip_asc(param, policy.host.c_str());
        } else {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            named = X509_VERIFY_PARAM_set1_host(param, policy.host.c_str(), policy.host.size());
        }
        if (named != 1) {
            result = outcome(TrustStatus::HostMismatch, "the host name cannot be checked");
            break;
        }
        if (X509_verify_cert(ctx) != 1) {
            const int error = X509_STORE_CTX_get_error(ctx);
            TrustStatus status = statusOfVerifyError(error);
            if (pinnedAnchors && status == TrustStatus::Untrusted) status = TrustStatus::PinMismatch;
            result = outcome(status, X509_verify_cert_error_string(error));
            break;
        }
        if (!policy.pinnedCertificatesDER.empty()) {
            EVP_PKEY* leafKey = X509_get0_pubkey(chain.at(0));
            bool matched = false;
            bool readable = true;
            for (const auto& der : policy.pinnedCertificatesDER) {
                X509* pin = certificateFromDER(der);
                if (!pin) {
                    readable = false;
                    break;
                }
                matched = leafKey && EVP_PKEY_eq(leafKey, X509_get0_pubkey(pin)) == 1;
                X509_free(pin);
                if (matched) break;
            }
            if (!readable) {
                result = outcome(TrustStatus::PinMismatch, "the pinned certificate cannot be read");
                break;
            }
            if (!matched) {
                result = outcome(TrustStatus::PinMismatch, "the server's key is not the pinned one");
                break;
            }
        }
        result = outcome(TrustStatus::Trusted, "");
    } while (false);
    sk_X509_free(untrusted);  // the certificates stay the chain's
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    ERR_clear_error();
    return result;
}

// --- TLSTrustVerifier ----------------------------------------------------------------------------

TLSTrustVerifier::TLSTrustVerifier(TrustPolicy policy)
    : policy_(std::move(policy)), outcome_{TrustStatus::Other, "not evaluated"} {}

bool TLSTrustVerifier::install(SSL_CTX* context) {
    if (!context) return false;
    // Without SSL_VERIFY_PEER a client handshake would carry on even after the callback returned
    // 0.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, &TLSTrustVerifier::verify, this);
    return true;
}

TrustOutcome TLSTrustVerifier::outcome() const {
    // Returns a copy under the lock because a handshake on another thread may be storing a new
    // result. A handshake can also finish between this call and peerChain(), so the two need not
    // describe the same evaluation.
    std::lock_guard lock(mutex_);
    return outcome_;
}

CertificateChain TLSTrustVerifier::peerChain() const {
    std::lock_guard lock(mutex_);
    return chain_;
}

int TLSTrustVerifier::verify(X509_STORE_CTX* context, void* arg) {
    auto* self = static_cast<TLSTrustVerifier*>(arg);
    std::vector<X509*> certs;
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    if (leaf) certs.push_back(leaf);
    if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(context)) {
        for (int i = 0; i < sk_X509_num(rest); ++i) {
            X509* cert = sk_X509_value(rest, i);
            // The untrusted list can contain the leaf again: leaf L with list L, I, R gives L, I,
            // R. X509_cmp compares content, so a separate object holding the same certificate is
            // skipped too.
            if (leaf && X509_cmp(cert, leaf) == 0) continue;
            certs.push_back(cert);
        }
    }
    CertificateChain chain(certs);
    // Runs without mutex_, so readers are not blocked during the check; policy_ is const and needs
    // no lock.
    const TrustOutcome result = evaluateServerTrust(chain, self->policy_);
    {
        std::lock_guard lock(self->mutex_);
        self->outcome_ = result;
        self->chain_ = std::move(chain);
    }
    if (result.trusted()) {
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }
    // The error set here is what SSL_get_verify_result reports; the more precise status and reason
    // remain available through outcome().
    X509_STORE_CTX_set_error(context, verifyErrorOfStatus(result.status));
    return 0;
}

}  // namespace platform
