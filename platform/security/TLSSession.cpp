/*
 * Runs an OpenSSL client over two memory BIOs and moves the bytes between them and the caller's
 * callbacks. Output goes from one BIO into a pending buffer and on to the write callback; input
 * goes from the read callback into the other BIO. During the handshake OpenSSL calls back to have
 * the peer judged, and the chain is either evaluated at once or held while the caller decides.
 * Callbacks, options and the peer name must be set before the handshake starts, and application
 * data has to wait until it is complete.
 */
#include "platform/security/TLSSession.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <array>


namespace platform {

namespace {

// Only whether parsing succeeds matters; the buffer takes the 16 bytes of an IPv6 address and is
// then dropped.
bool isIPAddress(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

// --- TLSTrust ------------------------------------------------------------------------------------

TLSTrust::TLSTrust(const std::vector<X509*>& chain) {
    for (X509* cert : chain) {
        // Each certificate kept has a reference of its own, so this object may outlive the session
        // it came from.
        if (cert && X509_up_ref(cert) == 1) chain_.push_back(cert);
    }
}

TLSTrust::~TLSTrust() {
    for (X509* cert : chain_) X509_free(cert);
}

TrustOutcome TLSTrust::evaluate(const TrustPolicy& policy) const {
    return evaluateServerTrust(CertificateChain(chain_), policy);
}

bool TLSTrust::evaluate(const std::string& host, std::string* error) const {
    TrustPolicy policy;
    policy.host = host;
    const TrustOutcome outcome = evaluate(policy);
    if (!outcome.trusted() && error) *error = outcome.reason;
    return outcome.trusted();
}

// --- TLSSession ----------------------------------------------------------------------------------

std::unique_ptr<TLSSession> TLSSession::createClient() {
    std::unique_ptr<TLSSession> s(new TLSSession);
    s->ctx_ = SSL_CTX_new(TLS_client_method());
    if (!s->ctx_) return nullptr;
    SSL_CTX_set_min_proto_version(s->ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(s->ctx_, SSL_VERIFY_PEER, nullptr);
    // This callback replaces OpenSSL's own chain verification, so its answer alone decides about
    // the peer. The raw pointer stays valid because the session cannot be copied and its
    // destructor frees the context.
    SSL_CTX_set_cert_verify_callback(s->ctx_, &TLSSession::verifyCallback, s.get());
    s->ssl_ = SSL_new(s->ctx_);
    s->in_ = BIO_new(BIO_s_mem());
    s->out_ = BIO_new(BIO_s_mem());
    // The BIOs do not belong to the SSL object yet, and the destructor does not free them, so they
    // are released here.
    if (!s->ssl_ || !s->in_ || !s->out_) {
        BIO_free(s->in_);
        BIO_free(s->out_);
        s->in_ = s->out_ = nullptr;
        return nullptr;
    }
    // An empty input BIO now means "try again later" rather than end of stream, which is what
    // makes OpenSSL ask for more data.
    BIO_set_mem_eof_return(s->in_, -1);
    SSL_set_bio(s->ssl_, s->in_, s->out_);  // the session owns both now
    SSL_set_connect_state(s->ssl_);
    return s;
}

TLSSession::~TLSSession() {
    for (X509* cert : peerChain_) X509_free(cert);
    // Frees both BIOs as well.
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
}

int TLSSession::setIOFuncs(TLSReadFunc read, TLSWriteFunc write) {
    if (!read || !write || started_) return tls::kParamErr;
    read_ = read;
    write_ = write;
    return tls::kNoErr;
}

int TLSSession::setConnection(TLSConnectionRef connection) {
    if (started_) return tls::kParamErr;
    connection_ = connection;
    return tls::kNoErr;
}

int TLSSession::setSessionOption(Option option, bool value) {
    if (started_) return tls::kParamErr;
    switch (option) {
        case Option::BreakOnServerAuth:
            breakOnServerAuth_ = value;
            return tls::kNoErr;
    }
    return tls::kParamErr;
}

int TLSSession::setPeerDomainName(const std::string& name) {
    if (started_) return tls::kParamErr;
    peerName_ = name;
    // Server-name indication carries DNS names only. An IP address is left out of it but stays
    // stored for the peer check.
    if (!name.empty() && !isIPAddress(name) && SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1)
        return tls::kParamErr;
    return tls::kNoErr;
}

int TLSSession::verifyCallback(X509_STORE_CTX* ctx, void* arg) {
    auto* self = static_cast<TLSSession*>(arg);
    if (self->auth_ == AuthState::Paused) {
        // Called again after the pause: the caller judged the chain and chose to go on.
        self->auth_ = AuthState::Accepted;
        return 1;
    }
    for (X509* cert : self->peerChain_) X509_free(cert);
    self->peerChain_.clear();
    // OpenSSL only lends these certificates, so a reference is taken on each one kept. The leaf
    // goes in first, as TLSTrust expects.
    if (X509* leaf = X509_STORE_CTX_get0_cert(ctx); leaf && X509_up_ref(leaf) == 1) self->peerChain_.push_back(leaf);
    if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(ctx)) {
        for (int i = 0; i < sk_X509_num(rest); ++i) {
            X509* cert = sk_X509_value(rest, i);
            // The peer's list normally contains the leaf too, and it must not appear twice.
            if (!self->peerChain_.empty() && X509_cmp(cert, self->peerChain_[0]) == 0) continue;
            if (X509_up_ref(cert) == 1) self->peerChain_.push_back(cert);
        }
    }
    if (self->breakOnServerAuth_) {
        SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
        // With the retry flag set, returning 1 suspends the handshake instead of accepting the
        // peer; handshake() then sees SSL_ERROR_WANT_RETRY_VERIFY.
        if (!ssl || SSL_set_retry_verify(ssl) != 1) {
            self->verifyFailed_ = true;
            return 0;
        }
        self->auth_ = AuthState::Paused;
        return 1;
    }
    const TLSTrust trust(self->peerChain_);
    if (!trust.evaluate(self->peerName_)) {
        // Lets handshake() answer kBadCert instead of the general kProtocol.
        self->verifyFailed_ = true;
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 1;
}

int TLSSession::flush() {
    std::array<unsigned char, 16384> buf{};
    for (;;) {
        // The BIO is emptied into the pending buffer first, so bytes the callback does not take
        // stay in order for the next flush.
        const int n = BIO_read(out_, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        pendingOut_.insert(pendingOut_.end(), buf.begin(), buf.begin() + n);
    }
    while (!pendingOut_.empty()) {
        std::size_t len = pendingOut_.size();
        const int status = write_(connection_, pendingOut_.data(), &len);
        // The count comes from the callback, so it is capped before the erase. If 60 of 100 bytes
        // are taken along with kWouldBlock, 40 stay queued.
        len = std::min(len, pendingOut_.size());
        pendingOut_.erase(pendingOut_.begin(), pendingOut_.begin() + static_cast<std::ptrdiff_t>(len));
        if (status != tls::kNoErr) return status;
        // Success with nothing taken would otherwise loop forever.
        if (len == 0) return tls::kWouldBlock;
    }
    return tls::kNoErr;
}

int TLSSession::fill() {
    std::array<unsigned char, 16384> buf{};
    std::size_t len = buf.size();
    const int status = read_(connection_, buf.data(), &len);
    len = std::min(len, buf.size());
    if (len > 0 && BIO_write(in_, buf.data(), static_cast<int>(len)) != static_cast<int>(len)) return tls::kProtocol;
    // Bytes that arrived may already complete a record, so OpenSSL gets to try them before the
    // caller is told to wait.
    if (status == tls::kWouldBlock && len > 0) return tls::kNoErr;
    return status;
}

int TLSSession::handshake() {
    if (!read_ || !write_) return tls::kParamErr;
    started_ = true;
    for (;;) {
        // Also sends the last handshake message: if that blocks after completion, the next call
        // only has to finish this flush.
        if (const int st = flush(); st != tls::kNoErr) return st;
        if (complete_) return tls::kNoErr;
        // SSL_get_error also looks at the thread's error queue, where a stale entry would distort
        // its answer.
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl_);
        if (rc == 1) {
            complete_ = true;
            continue;
        }
        const int err = SSL_get_error(ssl_, rc);
        if (err == SSL_ERROR_WANT_RETRY_VERIFY) {
            // A blocked send does not hold up the caller's decision; the rest goes out when
            // handshake() is called again.
            const int st = flush();
            if (st != tls::kNoErr && st != tls::kWouldBlock) return st;
            return tls::kPeerAuthCompleted;
        }
        if (err == SSL_ERROR_WANT_READ) {
            // The peer can only answer what it has received, so output goes out before input is
            // awaited.
            if (const int st = flush(); st != tls::kNoErr) return st;
            if (const int st = fill(); st != tls::kNoErr) return st;
            continue;
        }
        if (err == SSL_ERROR_WANT_WRITE) continue;
        flush();  // the alert, if any
        ERR_clear_error();
        return verifyFailed_ ? tls::kBadCert : tls::kProtocol;
    }
}

int TLSSession::copyPeerTrust(std::shared_ptr<TLSTrust>* trust) const {
    if (!trust) return tls::kParamErr;
    trust->reset();
    if (!peerChain_.empty()) *trust = std::make_shared<TLSTrust>(peerChain_);
    return tls::kNoErr;
}

int TLSSession::write(const void* data, std::size_t length, std::size_t* processed) {
    if (processed) *processed = 0;
    if (!complete_) return tls::kProtocol;
    if (length > 0) {
        if (!data) return tls::kParamErr;
        std::size_t written = 0;
        ERR_clear_error();
        if (SSL_write_ex(ssl_, data, length, &written) != 1) {
            ERR_clear_error();
            return tls::kProtocol;
        }
        if (processed) *processed = written;
    }
    // The bytes are already encrypted and counted here, so on kWouldBlock the caller must flush
    // with an empty write and not send them again.
    return flush();
}

int TLSSession::read(void* data, std::size_t length, std::size_t* processed) {
    if (processed) *processed = 0;
    if (!complete_) return tls::kProtocol;
    if (length == 0) return tls::kNoErr;
    if (!data) return tls::kParamErr;
    for (;;) {
        std::size_t n = 0;
        ERR_clear_error();
        if (SSL_read_ex(ssl_, data, length, &n) == 1) {
            if (processed) *processed = n;
            const int st = flush();  // e.g. a key update answer
            // Data already delivered must not be reported as blocked; unsent bytes wait for a
            // later flush.
            return st == tls::kWouldBlock ? tls::kNoErr : st;
        }
        const int err = SSL_get_error(ssl_, 0);
        // The peer sent its closing alert; failures other than a need for more input end as
        // kClosedAbort.
        if (err == SSL_ERROR_ZERO_RETURN) return tls::kClosedGraceful;
        if (err == SSL_ERROR_WANT_READ) {
            if (const int st = flush(); st != tls::kNoErr && st != tls::kWouldBlock) return st;
            if (const int st = fill(); st != tls::kNoErr) return st;
            continue;
        }
        ERR_clear_error();
        return tls::kClosedAbort;
    }
}

}  // namespace platform
