#define ASIO_STANDALONE
#define ASIO_NO_DEPRECATED
// ThreadSanitizer cannot follow stand-alone fences; the scheduler's locks order the handlers anyway.
#if defined(__SANITIZE_THREAD__)
#define ASIO_DISABLE_FENCED_BLOCK
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ASIO_DISABLE_FENCED_BLOCK
#endif
#endif
#include "carriers/china-telecom/SocketHttpRequest/QuillonAsyncSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <cstring>
#include <chrono>
#include <deque>
#include <optional>

#include "platform/foundation/Duration.h"
#include "platform/net/Resolver.h"
#include "platform/security/TrustEvaluation.h"

using asio::ip::tcp;
using platform::Bytes;
using platform::Error;

namespace {

// 1 MiB (1048576 bytes), the limit for a delimiter read whose own maximum is 0.
constexpr std::size_t kDefaultMaxRead = 1u << 20;

std::shared_ptr<Error> socketError(std::int64_t code, const std::string& message) {
    return std::make_shared<Error>(QuillonAsyncSocket::kErrorDomain, code,
                                   platform::Dictionary{{"NSLocalizedDescription", message}});
}

bool isIPLiteral(const std::string& host) {
    asio::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

std::string derOf(X509* cert) {
    unsigned char* out = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, so it has to be released
    // with OPENSSL_free. A certificate that cannot be encoded gives an empty string.
    int n = i2d_X509(cert, &out);
    if (n <= 0) return {};
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

}  // namespace

// ---- QuillonServerTrust ----

QuillonServerTrust::Result QuillonServerTrust::evaluate(std::string* failure) const {
    // Invalid means that the check could not be made at all, while RecoverableTrustFailure means
    // that it was made and refused. `failure` may be null and is left untouched when the chain is
    // accepted.
    if (chainDER_.empty() || peerName_.empty()) {
        if (failure) *failure = "No certificate or no peer name.";
        return Result::Invalid;
    }
    const auto chain = platform::CertificateChain::fromDER(chainDER_);
    if (!chain) {
        if (failure) *failure = "The certificate chain cannot be read.";
        return Result::Invalid;
    }
    platform::TrustPolicy policy;
    policy.host = peerName_;
    const platform::TrustOutcome outcome = platform::evaluateServerTrust(*chain, policy);
    // Unspecified is the accepting result here, so callers must not read it as "unknown".
    if (outcome.trusted()) return Result::Unspecified;
    if (failure) *failure = outcome.reason;
    return Result::RecoverableTrustFailure;
}

// ---- the socket ----

struct QuillonAsyncSocket::Impl {
    // The state only moves forward and Closed is final. A failed connect goes from Connecting
    // straight to Closed.
    enum class State { Idle, Connecting, Connected, Closed };
    enum class OpKind { StartTLS, Write, ReadToData, ReadToLength, ReadAvailable };
    struct Op {
        OpKind kind;
        Bytes data;  // write payload or delimiter
        // The largest size for ReadToData, where 0 selects the default, but the exact size for
        // ReadToLength.
        std::size_t length = 0;
        // Seconds; zero or a negative value means that no timer is started.
        double timeout = -1;
        long tag = 0;
        QuillonTLSSettings tls;
    };

    // Declared first, destroyed last: everything below uses it.
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<tcp::socket> tcpSocket;
    // Declared before the TLS objects, so that it outlives every handshake on them.
    std::unique_ptr<platform::TLSTrustVerifier> verifier;
    std::unique_ptr<asio::ssl::context> sslContext;
    std::unique_ptr<asio::ssl::stream<tcp::socket>> tlsStream;
    asio::steady_timer connectTimer{io};
    asio::steady_timer opTimer{io};

    std::weak_ptr<QuillonAsyncSocket> owner;
    std::weak_ptr<Impl> self;
    std::weak_ptr<QuillonAsyncSocketDelegate> delegate;
    platform::dispatch::QueueRef delegateQueue;
    std::string host;
    std::uint16_t port = 0;

    // io thread only
    std::deque<Op> ops;
    bool opRunning = false;
    std::uint64_t opSerial = 0;
    // The platform's lookup, not asio's resolver: asio joins its resolver thread, which may sit in the
    // system lookup, when the io context goes. This one is abandoned on close.
    std::shared_ptr<platform::NameLookup> nameLookup;
    // Bytes received but not yet delivered. A delimiter read can receive more than it hands out,
    // and the next read must start with that rest.
    std::string readBuffer;
    std::vector<char> chunk = std::vector<char>(16384);

    // Atomic because isConnected() and isDisconnected() read it from other threads, while the io
    // thread changes it.
    std::atomic<State> state{State::Idle};
    std::atomic<bool> disconnectRequested{false};

    // Runs fn with the delegate on the delegate queue, unless the socket or the delegate is gone.
    template <class Fn>
    void toDelegate(Fn fn) {
        // The block captures copies of the weak pointers and not `this`, since it may run after
        // the Impl is gone. The locked pointers keep socket and delegate alive during the call.
        delegateQueue->async([owner = owner, delegate = delegate, fn = std::move(fn)] {
            auto sock = owner.lock();
            auto d = delegate.lock();
            if (sock && d) fn(*d, *sock);
        });
    }

    template <class Fn>
    void withStream(Fn&& fn) {
        // Once tlsStream exists, tcpSocket is empty, so the TLS stream has to be tested first.
        // `fn` must accept either stream type.
        if (tlsStream) fn(*tlsStream);
        else fn(*tcpSocket);
    }

    std::shared_ptr<Error> errorFrom(const asio::error_code& ec) {
        // An orderly end, a TLS stream cut off without its closing message and an aborted
        // connection are all reported as ClosedError.
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_aborted)
            return socketError(ClosedError, "Socket closed by remote peer");
        if (ec.category() == asio::error::get_ssl_category()) {
            // A failed certificate check reaches asio as a general TLS error. The verify result
            // tells the two apart, and the verifier's outcome then supplies the precise reason and
            // status.
            if (tlsStream && verifier && SSL_get_verify_result(tlsStream->native_handle()) != X509_V_OK) {
                const platform::TrustOutcome outcome = verifier->outcome();
                return std::make_shared<Error>(
                    kErrorDomain, TLSError,
                    platform::Dictionary{{"NSLocalizedDescription", outcome.reason},
                                         {"PlatformTrustStatus", std::string(platform::trustStatusName(outcome.status))}});
            }
            return socketError(TLSError, ec.message());
        }
        // Operating system errors keep their own number under the POSIX domain; what remains, such
        // as a host name that is not found, becomes OtherError.
        if (ec.category() == asio::system_category())
            return std::make_shared<Error>(kPOSIXErrorDomain, ec.value(),
                                           platform::Dictionary{{"NSLocalizedDescription", ec.message()}});
        return socketError(OtherError, ec.message());
    }

    void close(const std::shared_ptr<Error>& error, bool tellDelegate = true) {
        if (state.exchange(State::Closed) == State::Closed) return;
        asio::error_code ignored;
        connectTimer.cancel();
        opTimer.cancel();
        if (nameLookup) nameLookup->cancel();
        nameLookup.reset();
        if (tlsStream) tlsStream->lowest_layer().close(ignored);
        if (tcpSocket) tcpSocket->close(ignored);
        ops.clear();
        opRunning = false;
        work.reset();  // the io thread ends once the aborted handlers have run
        if (tellDelegate)
            toDelegate([error](QuillonAsyncSocketDelegate& d, QuillonAsyncSocket& s) { d.socketDidDisconnect(s, error); });
    }

    void connect(double timeout) {
        if (state != State::Connecting) return;
        if (timeout > 0) {
            connectTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(platform::boundedSeconds(timeout))));
            connectTimer.async_wait([this](const asio::error_code& ec) {
                if (!ec && state == State::Connecting)
                    close(socketError(ConnectTimeoutError, "Attempt to connect to host timed out"));
            });
        }
        tcpSocket.emplace(io);
        asio::error_code ec;
        asio::ip::address address = asio::ip::make_address(host, ec);
        if (!ec) {
            tcpSocket->async_connect(tcp::endpoint(address, port), [this](const asio::error_code& e) { connected(e); });
            return;
        }
        nameLookup = platform::Resolver::start(host, port, AF_UNSPEC);
        nameLookup->notify([weak = self](const platform::ResolveResult& found) {
            auto impl = weak.lock();
            if (!impl) return;
            asio::post(impl->io, [weak, found] {
                if (auto i = weak.lock()) i->resolved(found);
            });
        });
    }

    void resolved(const platform::ResolveResult& found) {
        if (state != State::Connecting) return;
        nameLookup.reset();
        if (found.status != platform::ResolveStatus::Ok)
            return close(socketError(OtherError, found.errorText.empty() ? "Host not found" : found.errorText));
        std::vector<tcp::endpoint> endpoints;
        for (const auto& a : found.addresses) {
            tcp::endpoint e;
            std::memcpy(e.data(), &a.address, a.length);
            e.resize(a.length);
            endpoints.push_back(e);
        }
        asio::async_connect(*tcpSocket, endpoints, [this](const asio::error_code& e, const tcp::endpoint&) { connected(e); });
    }

    void connected(const asio::error_code& ec) {
        if (state != State::Connecting) return;
        if (ec) return close(errorFrom(ec));
        connectTimer.cancel();
        state = State::Connected;
        toDelegate([h = host, p = port](QuillonAsyncSocketDelegate& d, QuillonAsyncSocket& s) { d.socketDidConnectToHost(s, h, p); });
        // Starts the operations that were queued while the connection was being made.
        pump();
    }

    void enqueue(Op op) {
        // Requests that arrive after a close or a disconnect() are dropped without a callback of
        // their own.
        if (state == State::Closed || disconnectRequested) return;
        ops.push_back(std::move(op));
        pump();
    }

    void pump() {
        // The single gate for starting work: it is called after each enqueue, each finished
        // operation and the connect, and does nothing unless the socket is connected, free and has
        // work.
        if (state != State::Connected || opRunning || ops.empty()) return;
        Op op = std::move(ops.front());
        ops.pop_front();
        opRunning = true;
        const std::uint64_t serial = ++opSerial;
        // The TLS handshake is started without a timer, whatever its Op carries.
        if (op.timeout > 0 && op.kind != OpKind::StartTLS) {
            const bool isWrite = op.kind == OpKind::Write;
            opTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(platform::boundedSeconds(op.timeout))));
            opTimer.async_wait([this, serial, isWrite](const asio::error_code& ec) {
                // A timer handler may already be queued when its operation ends. If operation 7
                // has finished and 8 is running, 7 differs from opSerial and the late handler must
                // not close the connection.
                if (ec || serial != opSerial || !opRunning) return;
                close(isWrite ? socketError(WriteTimeoutError, "Write operation timed out")
                              : socketError(ReadTimeoutError, "Read operation timed out"));
            });
        }
        switch (op.kind) {
        case OpKind::StartTLS: return startTLS(op.tls);
        case OpKind::Write: return write(std::move(op));
        case OpKind::ReadToData: return readToData(std::move(op));
        case OpKind::ReadToLength: return readToLength(op);
        case OpKind::ReadAvailable: return readAvailable(op);
        }
    }

    // Must be called once for each successful operation, or the queue stays blocked. A read met
    // from readBuffer gets here while pump() is still on the stack, so such reads nest.
    void opDone() {
        opTimer.cancel();
        opRunning = false;
        pump();
    }

    void startTLS(const QuillonTLSSettings& settings) {
        // TLS can be started once per connection; a second request closes it with BadConfigError.
        if (tlsStream) return close(socketError(BadConfigError, "TLS already started"));
        // The name used for both the trust policy and the server name sent in the handshake; the
        // connected host stands in when the settings give none.
        const std::string peer = settings.peerName.empty() ? host : settings.peerName;
        sslContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        SSL_CTX* ctx = sslContext->native_handle();
        // TLS 1.2 is the lowest version accepted. This and the verifier must be in place before
        // the stream is created, because an SSL object takes its settings from the context at
        // creation.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        platform::TrustPolicy policy;
        policy.host = peer;
        verifier = std::make_unique<platform::TLSTrustVerifier>(std::move(policy));
        if (!verifier->install(ctx)) return close(socketError(TLSError, "The server cannot be checked"));
        tlsStream = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(*tcpSocket), *sslContext);
        // The socket has been moved from; emptying the optional leaves the TLS stream as the only
        // owner of the connection.
        tcpSocket.reset();
        SSL* ssl = tlsStream->native_handle();
        // The server name extension carries host names only, so it is left out for an IP address.
        if (!isIPLiteral(peer) && SSL_set_tlsext_host_name(ssl, peer.c_str()) != 1) {
            // OpenSSL keeps errors in a per-thread queue, where a leftover entry could be taken
            // for the failure of a later call.
            ERR_clear_error();
            return close(socketError(TLSError, "The peer name cannot be used"));
        }
        tlsStream->async_handshake(asio::ssl::stream_base::client, [this, settings, peer](const asio::error_code& ec) {
            if (state != State::Connected) return;
            if (ec) return close(errorFrom(ec));
            // Without manual evaluation the handshake result is enough. Otherwise the operation
            // stays open, and nothing queued behind it runs until the delegate has answered.
            if (!settings.manuallyEvaluateTrust) return secured();
            std::vector<std::string> chain;
            // On the client side this chain begins with the server's own certificate. It is
            // borrowed from the connection and must not be freed, so the certificates are copied
            // out as DER.
            if (STACK_OF(X509)* peerChain = SSL_get_peer_cert_chain(tlsStream->native_handle())) {
                for (int i = 0; i < sk_X509_num(peerChain); ++i) chain.push_back(derOf(sk_X509_value(peerChain, i)));
            }
            auto trust = std::make_shared<const QuillonServerTrust>(std::move(chain), peer);
            std::weak_ptr<QuillonAsyncSocket> weakOwner = owner;
            const std::uint64_t serial = opSerial;
            toDelegate([trust, weakOwner, serial](QuillonAsyncSocketDelegate& d, QuillonAsyncSocket& s) {
                auto answered = std::make_shared<std::atomic<bool>>(false);
                d.socketDidReceiveTrust(s, trust, [weakOwner, serial, answered](bool accept) {
                    // The delegate may call the answer function several times; only the first
                    // answer counts.
                    if (answered->exchange(true)) return;
                    auto sock = weakOwner.lock();
                    if (!sock) return;
                    std::shared_ptr<Impl> impl = sock->impl_;
                    // The answer can come from any thread, whereas the Impl may be changed only on
                    // the io thread.
                    asio::post(impl->io, [raw = impl.get(), serial, accept] { raw->trustDecided(serial, accept); });
                });
            });
        });
    }

    void trustDecided(std::uint64_t serial, bool accept) {
        // Ignores an answer that comes after a close or that belongs to an operation no longer
        // current.
        if (state != State::Connected || serial != opSerial) return;
        if (!accept) return close(socketError(TLSError, "The server was not trusted"));
        secured();
    }

    void secured() {
        toDelegate([](QuillonAsyncSocketDelegate& d, QuillonAsyncSocket& s) { d.socketDidSecure(s); });
        opDone();
    }

    void write(Op op) {
        // asio does not copy the buffer, so the handler shares ownership of the bytes to keep them
        // valid until the write has finished.
        auto payload = std::make_shared<Bytes>(std::move(op.data));
        const long tag = op.tag;
        withStream([&](auto& stream) {
            asio::async_write(stream, asio::buffer(*payload), [this, payload, tag](const asio::error_code& ec, std::size_t) {
                // After close() the aborted write still calls this handler; the test keeps it from
                // reporting a second error or starting more work.
                if (state != State::Connected) return;
                if (ec) return close(errorFrom(ec));
                toDelegate([tag](QuillonAsyncSocketDelegate& d, QuillonAsyncSocket& s) { d.socketDidWriteData(s, tag); });
                opDone();
            });
        });
    }

    void deliver(std::size_t n, long tag) {
        // Hands out the first n bytes and keeps the rest: with "ab;cd" buffered and ";" as
        // delimiter, n is 3, "ab;" is delivered and "cd" stays for the next read.
        Bytes data(readBuffer.begin(), readBuffer.begin() + static_cast<std::ptrdiff_t>(n));
        readBuffer.erase(0, n);
        toDelegate([data = std::move(data), tag](QuillonAsyncSocketDelegate& d, QuillonAsyncSocket& s) {
            d.socketDidReadData(s, data, tag);
        });
        opDone();
    }

    void readToData(Op op) {
        const std::string delimiter(op.data.begin(), op.data.end());
        const std::size_t maxLength = op.length ? op.length : kDefaultMaxRead;
        if (delimiter.empty()) return close(socketError(BadParamError, "Empty read delimiter"));
        // An earlier read may already have brought in the delimiter, in which case waiting for the
        // network could stall although the data is there.
        std::size_t at = readBuffer.find(delimiter);
        if (at != std::string::npos) {
            // The limit includes the delimiter: a 2-byte delimiter found at offset 9 makes 11
            // bytes, too many for a limit of 10.
            if (at + delimiter.size() > maxLength) return close(socketError(ReadMaxedOutError, "Read operation reached set maximum length"));
            return deliver(at + delimiter.size(), op.tag);
        }
        const long tag = op.tag;
        withStream([&](auto& stream) {
            asio::async_read_until(stream, asio::dynamic_buffer(readBuffer, maxLength), delimiter,
                                   [this, tag](const asio::error_code& ec, std::size_t n) {
                                       if (state != State::Connected) return;
                                       // asio reports not_found when the buffer has reached its
                                       // maximum size without a match.
                                       if (ec == asio::error::not_found)
                                           return close(socketError(ReadMaxedOutError, "Read operation reached set maximum length"));
                                       if (ec) return close(errorFrom(ec));
                                       // Here n counts up to and including the delimiter; bytes
                                       // that arrived behind it remain in readBuffer.
                                       deliver(n, tag);
                                   });
        });
    }

    void readToLength(const Op& op) {
        if (op.length == 0) return close(socketError(BadParamError, "Read length of zero"));
        if (readBuffer.size() >= op.length) return deliver(op.length, op.tag);
        const long tag = op.tag;
        const std::size_t length = op.length;
        withStream([&](auto& stream) {
            // Only the missing part is read: for a length of 10 with 4 bytes buffered, 6 more are
            // fetched and then all 10 delivered.
            asio::async_read(stream, asio::dynamic_buffer(readBuffer), asio::transfer_exactly(length - readBuffer.size()),
                             [this, tag, length](const asio::error_code& ec, std::size_t) {
                                 if (state != State::Connected) return;
                                 if (ec) return close(errorFrom(ec));
                                 deliver(length, tag);
                             });
        });
    }

    void readAvailable(const Op& op) {
        // Buffered bytes are delivered at once, without waiting for more from the network.
        if (!readBuffer.empty()) return deliver(readBuffer.size(), op.tag);
        const long tag = op.tag;
        withStream([&](auto& stream) {
            // Completes as soon as some bytes arrive, at most the 16384 that `chunk` holds. The
            // buffer is a member so that it outlives the pending read.
            stream.async_read_some(asio::buffer(chunk), [this, tag](const asio::error_code& ec, std::size_t n) {
                if (state != State::Connected) return;
                if (ec) return close(errorFrom(ec));
                readBuffer.append(chunk.data(), n);
                deliver(readBuffer.size(), tag);
            });
        });
    }
};

std::shared_ptr<QuillonAsyncSocket> QuillonAsyncSocket::create(std::weak_ptr<QuillonAsyncSocketDelegate> delegate,
                                                               platform::dispatch::QueueRef delegateQueue) {
    std::shared_ptr<QuillonAsyncSocket> sock(new QuillonAsyncSocket);
    sock->impl_ = std::make_shared<Impl>();
    sock->impl_->owner = sock;
    sock->impl_->self = sock->impl_;
    sock->impl_->delegate = std::move(delegate);
    sock->impl_->delegateQueue = delegateQueue ? std::move(delegateQueue) : platform::dispatch::globalQueue();
    return sock;
}

// Never waits: the io thread holds the connection's state, closes it and ends by itself, so that the
// last owner (often on the main queue) is not held by the network.
QuillonAsyncSocket::~QuillonAsyncSocket() {
    Impl* raw = impl_.get();
    asio::post(raw->io, [raw] { raw->close(nullptr, false); });
    if (ioThread_.joinable()) ioThread_.detach();
}

bool QuillonAsyncSocket::connectToHost(const std::string& host, std::uint16_t port, double timeout,
                                       std::shared_ptr<Error>* error) {
    std::lock_guard lk(startMutex_);
    auto refuse = [&](const char* why) {
        if (error) *error = socketError(BadConfigError, why);
        return false;
    };
    if (host.empty()) return refuse("Invalid host parameter (nil or \"\")");
    if (port == 0) return refuse("Invalid port parameter (0)");
    auto expected = Impl::State::Idle;
    if (!impl_->state.compare_exchange_strong(expected, Impl::State::Connecting))
        return refuse("Attempting to connect while connected or accepting connections. Disconnect first.");
    host_ = host;
    impl_->host = host;
    impl_->port = port;
    impl_->work.emplace(impl_->io.get_executor());
    Impl* raw = impl_.get();
    asio::post(raw->io, [raw, timeout] { raw->connect(timeout); });
    ioThread_ = std::thread([impl = impl_] { impl->io.run(); });
    return true;
}

// Like the reads and writes below, this only posts an Op; the handler waits in the io context
// until connectToHost() starts the thread. Operations run in the order requested, so data
// requested after this call goes through TLS.
void QuillonAsyncSocket::startTLS(QuillonTLSSettings settings) {
    Impl* raw = impl_.get();
    Impl::Op op{Impl::OpKind::StartTLS, {}, 0, -1, 0, std::move(settings)};
    asio::post(raw->io, [raw, op = std::move(op)]() mutable { raw->enqueue(std::move(op)); });
}

void QuillonAsyncSocket::writeData(Bytes data, double timeout, long tag) {
    Impl* raw = impl_.get();
    Impl::Op op{Impl::OpKind::Write, std::move(data), 0, timeout, tag, {}};
    asio::post(raw->io, [raw, op = std::move(op)]() mutable { raw->enqueue(std::move(op)); });
}

void QuillonAsyncSocket::readDataToData(Bytes delimiter, double timeout, long tag, std::size_t maxLength) {
    Impl* raw = impl_.get();
    Impl::Op op{Impl::OpKind::ReadToData, std::move(delimiter), maxLength, timeout, tag, {}};
    asio::post(raw->io, [raw, op = std::move(op)]() mutable { raw->enqueue(std::move(op)); });
}

void QuillonAsyncSocket::readDataToLength(std::size_t length, double timeout, long tag) {
    Impl* raw = impl_.get();
    Impl::Op op{Impl::OpKind::ReadToLength, {}, length, timeout, tag, {}};
    asio::post(raw->io, [raw, op = std::move(op)]() mutable { raw->enqueue(std::move(op)); });
}

void QuillonAsyncSocket::readData(double timeout, long tag) {
    Impl* raw = impl_.get();
    Impl::Op op{Impl::OpKind::ReadAvailable, {}, 0, timeout, tag, {}};
    asio::post(raw->io, [raw, op = std::move(op)]() mutable { raw->enqueue(std::move(op)); });
}

void QuillonAsyncSocket::disconnect() {
    // Set at once, before the posted close runs, so that isConnected() turns false immediately and
    // operations reaching enqueue() from now on are dropped.
    impl_->disconnectRequested = true;
    Impl* raw = impl_.get();
    asio::post(raw->io, [raw] {
        if (raw->state == Impl::State::Idle) {
            raw->state = Impl::State::Closed;
            return;
        }
        // The delegate receives a null error, which marks a requested disconnect. Operations still
        // queued are discarded, including writes.
        raw->close(nullptr);
    });
}

bool QuillonAsyncSocket::isDisconnected() const {
    auto s = impl_->state.load();
    // While the connection is being made, both this and isConnected() return false, so neither is
    // the negation of the other.
    return impl_->disconnectRequested || s == Impl::State::Idle || s == Impl::State::Closed;
}

bool QuillonAsyncSocket::isConnected() const {
    return !impl_->disconnectRequested && impl_->state.load() == Impl::State::Connected;
}
