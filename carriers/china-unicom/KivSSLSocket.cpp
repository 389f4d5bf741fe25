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
        if (!entry.ipv6 && entry.address == address && if_nametoindex(entry.interface.c_str()) != 0)
            return entry.interface;
    }
    return "";
}

}  // namespace

class KivSSLSocket::Busy {
public:
    explicit Busy(KivSSLSocket& s) : s_(s) {
        std::lock_guard lock(s_.mutex_);
        ++s_.busy_;
    }
    ~Busy() {
        std::lock_guard lock(s_.mutex_);
        if (--s_.busy_ == 0 && s_.deferredClose_ >= 0) {
            ::close(s_.deferredClose_);
            s_.deferredClose_ = -1;
        }
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    KivSSLSocket& s_;
};

KivSSLSocket::KivSSLSocket(const std::shared_ptr<KivSocketDelegate>& delegate, platform::Bytes data,
                           SuccessBlock success, FailureBlock failure)
    : delegate_(delegate), success_(std::move(success)), failure_(std::move(failure)), httpData_(std::move(data)) {
    timeout_.tv_sec = static_cast<time_t>(KivMultConfig::getTimeout());
    timeout_.tv_usec = 0;
}

KivSSLSocket::~KivSSLSocket() {
    std::lock_guard lock(mutex_);
    const int fd = socketFD_.exchange(-1);
    if (fd > 0) ::close(fd);
    if (deferredClose_ >= 0) ::close(deferredClose_);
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
    std::lock_guard lock(mutex_);
    return httpData_;
}

void KivSSLSocket::connectToHost(const std::string& host, int port) {
    Busy busy(*this);
    {
        std::lock_guard lock(mutex_);
        host_ = host;
        port_ = port;
    }
    if (host.empty() || port == 0) return fail("host/port error");
    try {
        addrinfo hints{};
        // A dotted address needs no lookup; AI_ADDRCONFIG would refuse it on a host whose only IPv4
        // address is the loopback one.
        in_addr numeric{};
        hints.ai_flags = inet_pton(AF_INET, host.c_str(), &numeric) == 1 ? AI_NUMERICHOST : AI_ADDRCONFIG;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return fail("connect address error");
        sockaddr_in remote{};
        bool haveAddress = false;
        for (addrinfo* ai = found; ai; ai = ai->ai_next) {
            if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
                std::memcpy(&remote, ai->ai_addr, sizeof remote);
                haveAddress = true;
                break;
            }
        }
        freeaddrinfo(found);
        if (!haveAddress) return fail("connect address error");

        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) return fail("socket error");
        {
            std::lock_guard lock(mutex_);
            socketFD_.store(fd);
        }
        // SIGPIPE is kept away by MSG_NOSIGNAL on every send.
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout_, sizeof timeout_);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout_, sizeof timeout_);
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);

        // Leave over the cellular link; without a cellular IPv4 address the system picks the route.
        const std::string cellular = KivPhoneTools::getIpAddress();
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = 0;
        if (inet_pton(AF_INET, cellular.c_str(), &local.sin_addr) == 1) {
            const std::string device = interfaceOfAddress(cellular);
            if (!device.empty())
                (void)::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                                   static_cast<socklen_t>(device.size()));
            (void)::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        }

        remote.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
            if (errno != EINPROGRESS) return fail("connect error");
            if (waitFor(this->fd(), false, true) != 0) return fail("select socket error");
        }
    } catch (...) {
        return fail("connect error");
    }
    if (auto d = delegate()) d->didConnectSocket(*this, host, port);
}

int KivSSLSocket::waitFor(int fd, bool read, bool write) const {
    if (fd < 0 || fd >= FD_SETSIZE) return -1;
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    if (read) FD_SET(fd, &readSet);
    if (write) FD_SET(fd, &writeSet);
    FD_SET(fd, &errorSet);
    timeval limit = timeout_;
    if (const double deadline = deadline_.load(); deadline > 0) {
        const double left = std::max(0.0, deadline - platform::Clock::monotonic());
        limit.tv_sec = static_cast<time_t>(left);
        limit.tv_usec = static_cast<suseconds_t>((left - static_cast<double>(limit.tv_sec)) * 1e6);
    }
    const int rc = ::select(fd + 1, &readSet, &writeSet, &errorSet, &limit);
    if (rc == 0) return -1;
    if (rc < 0) return errno;
    if (FD_ISSET(fd, &errorSet)) return -1;
    if ((read && FD_ISSET(fd, &readSet)) || (write && FD_ISSET(fd, &writeSet))) return 0;
    return -1;
}

void KivSSLSocket::startSSL(const std::optional<platform::Dictionary>& settings) {
    Busy busy(*this);
    if (!delegate() && !settings) return;
    try {
        sslContext_ = platform::TLSSession::createClient();
        if (!sslContext_) return;
        if (sslContext_->setIOFuncs(&kivSSLReadFunc, &kivSSLWriteFunc) != platform::tls::kNoErr)
            return fail("SSLSetIOFuncs Error");
        if (sslContext_->setConnection(this) != platform::tls::kNoErr) return fail("SSLSetConnection Error");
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
            if (status == platform::tls::kPeerAuthCompleted) status = peerTrust();
        } while (status == platform::tls::kWouldBlock);
    } catch (...) {
        status = platform::tls::kProtocol;
    }
    if (status != platform::tls::kNoErr) {
        fail("handshake failed");
        return status;
    }
    isSecure_.store(true);
    if (auto d = delegate()) d->didSecure(*this);
    return status;
}

int KivSSLSocket::peerTrust() {
    std::shared_ptr<platform::TLSTrust> trust;
    const int status = sslContext_->copyPeerTrust(&trust);
    if (status != platform::tls::kNoErr) return status;
    if (!trust) return platform::tls::kBadCert;
    bool accepted = false;
    if (auto d = delegate()) d->didReceiveChallenge(*this, trust, [&accepted](bool yes) { accepted = yes; });
    return accepted ? platform::tls::kWouldBlock : platform::tls::kBadCert;
}

int KivSSLSocket::sslReadWithBuffer(void* data, std::size_t* length) {
    const std::size_t n = *length;
    if (n == 0) return platform::tls::kNoErr;
    if (!sslReadData_.empty()) {
        auto* out = static_cast<std::uint8_t*>(data);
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
    const int fd = this->fd();
    if (waitFor(fd, true, false) != 0) return platform::tls::kClosedAbort;
    std::uint8_t buf[kChunk];
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got > 0) {
        sslReadData_.insert(sslReadData_.end(), buf, buf + got);
        return platform::tls::kWouldBlock;
    }
    if (got == 0) return platform::tls::kClosedAbort;
    return (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? platform::tls::kWouldBlock
                                                                       : platform::tls::kClosedAbort;
}

int KivSSLSocket::sslWriteWithBuffer(const void* data, std::size_t* length) {
    const std::size_t total = *length;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t offset = 0;
    int result = 0;
    while (offset < total) {
        const int fd = this->fd();
        const int ready = waitFor(fd, false, true);
        if (ready != 0) {
            result = ready;
            break;
        }
        const ssize_t sent = ::send(fd, bytes + offset, total - offset, MSG_NOSIGNAL);
        if (sent > 0) {
            offset += static_cast<std::size_t>(sent);
        } else if (sent == 0) {
            result = -1;
            break;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            result = errno;
            break;
        }
    }
    if (!isSecure_.load()) return platform::tls::kWouldBlock;
    *length = offset;
    return result;
}

void KivSSLSocket::writeData(const platform::Bytes& data) {
    if (data.empty()) return;
    Busy busy(*this);
    if (!sslContext_ || !isSecure_.load()) return fail("write failed");
    try {
        std::size_t offset = 0;
        for (;;) {
            std::size_t processed = 0;
            const int status = offset < data.size()
                                   ? sslContext_->write(data.data() + offset, data.size() - offset, &processed)
                                   : sslContext_->write(nullptr, 0, &processed);
            offset += processed;
            if (status == platform::tls::kNoErr) {
                if (offset >= data.size()) break;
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

void KivSSLSocket::readData() {
    Busy busy(*this);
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
    if (status == platform::tls::kClosedGraceful) {
        if (auto d = delegate()) d->didReadSocket(*this, std::nullopt);
        return;
    }
    fail("read failed");
}

void KivSSLSocket::closeSocket() {
    closeWithError(std::nullopt);
    std::lock_guard lock(mutex_);
    httpData_.clear();
}

void KivSSLSocket::fail(const std::string& text) {
    closeWithError(platform::Error(kErrorDomain, kErrorCode, {{"NSLocalizedDescription", platform::Value(text)}}));
}

void KivSSLSocket::closeWithError(const std::optional<platform::Error>& error) {
    {
        std::lock_guard lock(mutex_);
        const int fd = socketFD_.load();
        if (fd > 0) {
            socketFD_.store(-1);
            if (busy_ > 0) {
                // Wakes the blocked call; the descriptor is closed once that call has returned.
                ::shutdown(fd, SHUT_RDWR);
                if (deferredClose_ >= 0) ::close(deferredClose_);
                deferredClose_ = fd;
            } else {
                ::close(fd);
            }
        }
    }
    if (auto d = delegate()) d->didDisconnectSocket(*this, error);
}
