/*
 * Runs a TLS client over a blocking socket bound, where possible, to the cellular address, and
 * reports progress to a delegate. The order is connectToHost, startSSL, then writeData and
 * readData, which refuse to work until the handshake has set isSecure_. The TLS session moves its
 * bytes through sslReadWithBuffer and sslWriteWithBuffer, reached by two free functions. Errors
 * passed to fail() close the socket and arrive as didDisconnectSocket. The mutex covers the
 * socket, host, port and request bytes but not the TLS session or its read buffer, so the TLS
 * steps must not overlap, while a close may come from another thread.
 */
#include "carriers/china-unicom/KivSSLSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "carriers/china-unicom/KivMultConfig.h"
#include "carriers/china-unicom/KivPhoneTools.h"
#include "platform/foundation/Clock.h"
#include "platform/net/InterfaceAddresses.h"

namespace {

constexpr std::size_t kChunk = 8192;

int kivSSLReadFunc(platform::TLSConnectionRef connection, void* data, std::size_t* length) {
    // The connection is the `this` that startSSL registered, so the object has to stay alive while
    // the TLS session can still call back.
    return static_cast<KivSSLSocket*>(const_cast<void*>(connection))->sslReadWithBuffer(data, length);
}

int kivSSLWriteFunc(platform::TLSConnectionRef connection, const void* data, std::size_t* length) {
    return static_cast<KivSSLSocket*>(const_cast<void*>(connection))->sslWriteWithBuffer(data, length);
}

// The real interface that carries `address`, when the host has one by that name.
std::string interfaceOfAddress(const std::string& address) {
    const auto list = platform::listInterfaceAddresses();
    if (!list) return "";
    for (const auto& entry : *list) {
        // IPv4 entries alone are considered, since connectToHost passes an address only after
        // inet_pton has parsed it as AF_INET.
        if (!entry.ipv6 && entry.address == address && if_nametoindex(entry.interface.c_str()) != 0)
            return entry.interface;
    }
    return "";
}

}  // namespace

KivSSLSocket::KivSSLSocket(const std::shared_ptr<KivSocketDelegate>& delegate, platform::Bytes data,
                           SuccessBlock success, FailureBlock failure)
    : delegate_(delegate), success_(std::move(success)), failure_(std::move(failure)), httpData_(std::move(data)) {
    // The configured time-out, in whole seconds, applies when no deadline is set; with one,
    // connectToHost and waitFor use the time left instead.
    timeout_.tv_sec = static_cast<time_t>(KivMultConfig::getTimeout());
    timeout_.tv_usec = 0;
}

KivSSLSocket::~KivSSLSocket() = default;  // the bound socket closes with its last holder

std::shared_ptr<platform::BoundSocket> KivSSLSocket::socket() const {
    std::lock_guard lock(mutex_);
    return socket_;
}

std::string KivSSLSocket::host() const {
    std::lock_guard lock(mutex_);
    return host_;
}

int KivSSLSocket::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

KivSSLSocket::SuccessBlock KivSSLSocket::sslSuccessBlock() const { return success_; }
KivSSLSocket::FailureBlock KivSSLSocket::sslFailureBlock() const { return failure_; }

platform::Bytes KivSSLSocket::sslHttpData() const {
    // Returns a copy made under the lock, because closeSocket may clear the bytes from another
    // thread.
    std::lock_guard lock(mutex_);
    return httpData_;
}

void KivSSLSocket::connectToHost(const std::string& host, int port) {
    {
        std::lock_guard lock(mutex_);
        host_ = host;
        port_ = port;
    }
    // The range check also makes the later cast to std::uint16_t lossless; a port of 65536 would
    // otherwise turn into 0.
    if (host.empty() || port <= 0 || port > 65535) return fail("host/port error");
    try {
        // Leave over the cellular link; without a cellular IPv4 address the system picks the route.
        platform::BoundSocketOptions options;
        const std::string cellular = KivPhoneTools::getIpAddress();
        in_addr local{};
        // getIpAddress can return "" or an IPv6 text; both fail to parse here, and the socket is
        // then left without a local address.
        if (inet_pton(AF_INET, cellular.c_str(), &local) == 1) {
            options.interfaceName = interfaceOfAddress(cellular);
            options.localAddress = cellular;
        } else {
            options.interfaceName = "";
        }
        options.bindingRequired = false;  // an unbound socket still goes out, over the system's route
        // IPv4 only, in keeping with the IPv4 address bound above.
        options.families = {AF_INET};
        options.connectTimeout = static_cast<double>(timeout_.tv_sec);
        options.ioTimeout = static_cast<double>(timeout_.tv_sec);
        if (const double deadline = deadline_.load(); deadline > 0) {
            // The owner's deadline: every wait takes at most the time left to it (never 0, which
            // would only take what is ready at once).
            const double left = std::max(0.001, deadline - platform::Clock::monotonic());
            // With a deadline of 105.0 and a clock at 102.5 both limits become 2.5 s; once the
            // deadline has passed they are 1 ms.
            options.connectTimeout = left;
            options.ioTimeout = left;
        }
        auto bound = std::make_shared<platform::BoundSocket>(options);
        {
            std::lock_guard lock(mutex_);
            if (closed_) return fail("connect error");
            // Stored before connect() starts, so that a close from another thread finds the socket
            // and can end the blocked call.
            socket_ = bound;
        }
        // Blocks until the connection stands or the limit runs out. All these failures carry the
        // same error code, so the text is what tells them apart.
        switch (bound->connect(host, static_cast<std::uint16_t>(port))) {
        case platform::SocketStatus::Ok: break;
        case platform::SocketStatus::NoAddress:
        case platform::SocketStatus::ResolveFailed: return fail("connect address error");
        case platform::SocketStatus::SocketFailed: return fail("socket error");
        case platform::SocketStatus::TimedOut:
        case platform::SocketStatus::Closed: return fail("select socket error");
        default: return fail("connect error");
        }
    } catch (...) {
        return fail("connect error");
    }
    // Outside the try block, so an exception thrown by the delegate is not reported as a connect
    // error.
    if (auto d = delegate()) d->didConnectSocket(*this, host, port);
}

int KivSSLSocket::waitFor(int fd, bool read, bool write) const {
    // fd_set has room for descriptors below FD_SETSIZE; FD_SET with a larger one would write past
    // its end.
    if (fd < 0 || fd >= FD_SETSIZE) return -1;
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    if (read) FD_SET(fd, &readSet);
    if (write) FD_SET(fd, &writeSet);
    FD_SET(fd, &errorSet);
    // Works on a copy, because select may change the timeval it is given.
    timeval limit = timeout_;
    if (const double deadline = deadline_.load(); deadline > 0) {
        const double left = std::max(0.0, deadline - platform::Clock::monotonic());
        limit.tv_sec = static_cast<time_t>(left);
        // The fraction goes into microseconds: 2.75 s left becomes 2 s and 750000 µs. With the
        // deadline passed both are 0, and select returns at once with what is ready.
        limit.tv_usec = static_cast<suseconds_t>((left - static_cast<double>(limit.tv_sec)) * 1e6);
    }
    const int rc = ::select(fd + 1, &readSet, &writeSet, &errorSet, &limit);
    if (rc == 0) return -1;
    // An interrupted wait is not repeated; the caller receives EINTR.
    if (rc < 0) return errno;
    if (FD_ISSET(fd, &errorSet)) return -1;
    if ((read && FD_ISSET(fd, &readSet)) || (write && FD_ISSET(fd, &writeSet))) return 0;
    return -1;
}

// The settings are tested for presence but not read: they allow a start without a delegate. Such a
// start cannot finish a handshake that asks for a trust decision, as peerTrust refuses when nobody
// answers.
void KivSSLSocket::startSSL(const std::optional<platform::Dictionary>& settings) {
    if (!delegate() && !settings) return;
    try {
        sslContext_ = platform::TLSSession::createClient();
        if (!sslContext_) return;
        if (sslContext_->setIOFuncs(&kivSSLReadFunc, &kivSSLWriteFunc) != platform::tls::kNoErr)
            return fail("SSLSetIOFuncs Error");
        if (sslContext_->setConnection(this) != platform::tls::kNoErr) return fail("SSLSetConnection Error");
        // Makes the handshake pause at the server's certificate and return kPeerAuthCompleted, so
        // the decision falls to the delegate in peerTrust. Without this option the delegate would
        // not be asked.
        if (sslContext_->setSessionOption(platform::TLSSession::Option::BreakOnServerAuth, true) !=
            platform::tls::kNoErr)
            return fail("Error in SSLSetSessionOption");
    } catch (...) {
        return fail("ssl Settings failed");
    }
    sslHandshake();
}

int KivSSLSocket::sslHandshake() {
    int status = platform::tls::kProtocol;
    try {
        do {
            status = sslContext_->handshake();
            // An accepted peer comes back as kWouldBlock, which sends the loop round again to
            // finish the handshake; a refusal comes back as kBadCert and ends it.
            if (status == platform::tls::kPeerAuthCompleted) status = peerTrust();
        } while (status == platform::tls::kWouldBlock);
    } catch (...) {
        status = platform::tls::kProtocol;
    }
    if (status != platform::tls::kNoErr) {
        fail("handshake failed");
        return status;
    }
    // Set before didSecure is called, so the delegate can start writing from within that callback.
    isSecure_.store(true);
    if (auto d = delegate()) d->didSecure(*this);
    return status;
}

int KivSSLSocket::peerTrust() {
    std::shared_ptr<platform::TLSTrust> trust;
    const int status = sslContext_->copyPeerTrust(&trust);
    if (status != platform::tls::kNoErr) return status;
    if (!trust) return platform::tls::kBadCert;
    // Refusal is the default. The completion holds a reference to this local, so the delegate must
    // answer before didReceiveChallenge returns; a later call would write to a variable that no
    // longer exists.
    bool accepted = false;
    if (auto d = delegate()) d->didReceiveChallenge(*this, trust, [&accepted](bool yes) { accepted = yes; });
    return accepted ? platform::tls::kWouldBlock : platform::tls::kBadCert;
}

// Serves the session from sslReadData_ and refills that buffer from the socket when it is empty. A
// refill reports 0 bytes and kWouldBlock, so the session has to ask again to get the data.
int KivSSLSocket::sslReadWithBuffer(void* data, std::size_t* length) {
    const std::size_t n = *length;
    if (n == 0) return platform::tls::kNoErr;
    if (!sslReadData_.empty()) {
        auto* out = static_cast<std::uint8_t*>(data);
        // With 5 bytes buffered and 8 wanted, the 5 are handed over, the length is set to 5 and
        // kWouldBlock tells the session that more is needed. With 5 wanted, the length already
        // fits and kNoErr is returned.
        if (n > sslReadData_.size()) {
            std::memcpy(out, sslReadData_.data(), sslReadData_.size());
            *length = sslReadData_.size();
            sslReadData_.clear();
            return platform::tls::kWouldBlock;
        }
        std::memcpy(out, sslReadData_.data(), n);
        sslReadData_.erase(sslReadData_.begin(), sslReadData_.begin() + static_cast<std::ptrdiff_t>(n));
        return platform::tls::kNoErr;
    }
    *length = 0;
    // Holds its own reference and reads without the lock, so closeWithError can take the lock and
    // wake this read.
    const auto bound = socket();
    if (!bound) return platform::tls::kClosedAbort;
    std::uint8_t buf[kChunk];
    std::size_t got = 0;
    // Waits at most the time-out; the end of the stream, a time-out or a close all end the session.
    if (bound->read(buf, sizeof buf, &got) != platform::SocketStatus::Ok) return platform::tls::kClosedAbort;
    // The whole chunk is kept, up to 8192 bytes, even when the session asked for less, such as a
    // 5-byte record header; the rest serves the following calls.
    sslReadData_.insert(sslReadData_.end(), buf, buf + got);
    return platform::tls::kWouldBlock;
}

int KivSSLSocket::sslWriteWithBuffer(const void* data, std::size_t* length) {
    const std::size_t total = *length;
    int result = -1;
    std::size_t offset = 0;
    if (const auto bound = socket()) {
        // On a secure session a write counts as all or nothing: the full length with 0, or no
        // bytes with the system's error, or -1 when there is none.
        if (bound->write(data, total) == platform::SocketStatus::Ok) {
            offset = total;
            result = 0;
        } else if (bound->systemError() != 0) {
            result = bound->systemError();
        }
    }
    if (!isSecure_.load()) return platform::tls::kWouldBlock;
    *length = offset;
    return result;
}

void KivSSLSocket::writeData(const platform::Bytes& data) {
    // Empty input ends here without didWriteData, so a caller must not wait for that callback.
    if (data.empty()) return;
    if (!sslContext_ || !isSecure_.load()) return fail("write failed");
    try {
        std::size_t offset = 0;
        for (;;) {
            std::size_t processed = 0;
            // Once the session has taken all the bytes, an empty write flushes what it still
            // holds. If 10 of 10 bytes are taken with kWouldBlock, offset is 10 and the next round
            // passes null and 0 until kNoErr arrives.
            const int status = offset < data.size()
                                   ? sslContext_->write(data.data() + offset, data.size() - offset, &processed)
                                   : sslContext_->write(nullptr, 0, &processed);
            offset += processed;
            if (status == platform::tls::kNoErr) {
                if (offset >= data.size()) break;
                // Success without progress would repeat forever, so it is treated as a failure.
                if (processed == 0) return fail("write failed");
                continue;
            }
            if (status == platform::tls::kWouldBlock) continue;
            return fail("write failed");
        }
    } catch (...) {
        return fail("write failed");
    }
    if (auto d = delegate()) d->didWriteData(*this);
}

// A successful call delivers one piece of at most 8192 bytes; the owner calls again until its
// answer is complete.
void KivSSLSocket::readData() {
    if (!sslContext_ || !isSecure_.load()) return fail("read failed");
    std::uint8_t buf[kChunk];
    std::size_t got = 0;
    int status = platform::tls::kProtocol;
    try {
        do {
            status = sslContext_->read(buf, sizeof buf, &got);
        } while (status == platform::tls::kWouldBlock);
    } catch (...) {
        return fail("read failed");
    }
    if (status == platform::tls::kNoErr) {
        if (auto d = delegate()) d->didReadSocket(*this, platform::Bytes(buf, buf + got));
        return;
    }
    // An orderly end by the peer is not an error: the delegate gets no data, which lets it settle
    // an answer that is framed by the close. A broken connection or a time-out goes to fail()
    // instead.
    if (status == platform::tls::kClosedGraceful) {
        if (auto d = delegate()) d->didReadSocket(*this, std::nullopt);
        return;
    }
    fail("read failed");
}

void KivSSLSocket::closeSocket() {
    // Without an error, so the delegate can tell a requested close from a failure.
    closeWithError(std::nullopt);
    std::lock_guard lock(mutex_);
    httpData_.clear();
}

void KivSSLSocket::fail(const std::string& text) {
    closeWithError(platform::Error(kErrorDomain, kErrorCode, {{"NSLocalizedDescription", platform::Value(text)}}));
}

// Nothing here checks for an earlier close: a failure followed by closeSocket calls
// didDisconnectSocket twice, and the delegate has to cope with that.
void KivSSLSocket::closeWithError(const std::optional<platform::Error>& error) {
    std::shared_ptr<platform::BoundSocket> bound;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Copied so that the close and the delegate call happen after the lock is released; the
        // delegate may then use host() or socket().
        bound = socket_;
    }
    // Wakes a call blocked on the socket in another thread; the descriptor goes once it has left.
    if (bound) bound->close();
    if (auto d = delegate()) d->didDisconnectSocket(*this, error);
}
