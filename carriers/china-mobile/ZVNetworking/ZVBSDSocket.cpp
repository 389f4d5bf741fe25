/*
 * Runs one exchange over a BoundSocket with blocking calls and reports the outcomes to the
 * delegate. connect() picks the address families, arms a watchdog, connects and starts TLS if
 * asked; writeData() and readData() then use the same socket until disconnect() closes it. The
 * state shared with the watchdog and with a disconnect() from another thread sits in Impl under
 * its mutex. The blocking calls run without that mutex, so a close can get through and wake them.
 */
#include "carriers/china-mobile/ZVNetworking/ZVBSDSocket.h"

#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "carriers/china-mobile/ZVModules/ZVLogger/ZVConsoleLogger.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/BoundSocket.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/net/URLSession.h"

using namespace platform;

namespace {

constexpr const char* kCellularTypesText = "cellular ip types didn't support dns results";

std::string systemText(int error) {
    char buf[256];
    // This relies on the strerror_r variant that returns a char pointer. The text need not be in
    // buf, so the returned pointer is what counts.
    return strerror_r(error, buf, sizeof buf);
}

}  // namespace

struct ZVBSDSocket::Impl {
    std::mutex mutex;
    std::shared_ptr<BoundSocket> socket;  // once connect() made it
    std::shared_ptr<dispatch::TimerSource> watchdog;
    // Set by disconnect() and never cleared, so a later connect() on this object stops before it
    // opens anything.
    bool disconnected = false;
    // Tells a close by the watchdog from one by disconnect(), as both can show up as the status
    // Closed.
    bool timedOut = false;

    // Returns a copy of the pointer, so the socket outlives the lock while the caller blocks in
    // it.
    std::shared_ptr<BoundSocket> current() {
        std::lock_guard lk(mutex);
        return socket;
    }
};

std::shared_ptr<ZVSocket> ZVBSDSocket::socketWithHost(const std::string& host, const std::string& port) {
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<ZVSocket>(new ZVBSDSocket(host, port));
}

ZVBSDSocket::ZVBSDSocket(std::string host, std::string port)
    : ZVBufferSocket(std::move(host), std::move(port)), impl_(std::make_shared<Impl>()) {}

ZVBSDSocket::~ZVBSDSocket() { disconnect(); }

std::optional<std::set<int>> ZVBSDSocket::cellularIPTypeSet() {
    return BoundSocket::interfaceFamilies(cellularInterfaceName());
}

bool ZVBSDSocket::isSocketFdValidate() const {
    auto s = impl_->current();
    return s && s->isConnected();
}

void ZVBSDSocket::connect() {
    // Allowed address families.
    std::vector<int> families;
    if (useCellular()) {
        auto types = cellularIPTypeSet();
        // An unreadable interface list and an interface without addresses are reported alike.
        if (!types || types->empty()) {
            ZVConsoleLogger::internalPrintConsoleWithTitile("DNS Error: connect", Value());
            dnsError_ = errorWithCode(65, kCellularTypesText);
            socketDelegateDidOccurError(dnsError_);
            return;
        }
        families.assign(types->begin(), types->end());
        Array names;
        for (int f : families) names.emplace_back(f == AF_INET6 ? "ipv6" : "ipv4");
        ZVConsoleLogger::internalPrintConsoleWithTitile("蜂窝支持的IP类型", Value(names));
        if (if_nametoindex(cellularInterfaceName().c_str()) == 0) {
            // The fallback keeps the error code from being 0 when errno was not set.
            const int err = errno ? errno : ENODEV;
            socketDelegateDidOccurError(errorWithCode(err, "Not found <pdp_ip0>->" + systemText(err)));
            return;
        }
    } else {
        families = {AF_INET, AF_INET6};
    }

    // An interval of 0 or less means 60 seconds.
    const double timeout = timeoutInterval() > 0 ? timeoutInterval() : 60;
    BoundSocketOptions options;
    // Outside cellular mode the system picks the route.
    if (!useCellular()) options.interfaceName = "";
    // On Wi-Fi a socket that cannot be bound to the cellular interface would leave through Wi-Fi,
    // where the carrier cannot identify the number.
    options.bindingRequired = useCellular() && wifiwwanNetwork();
    options.families = families;
    options.connectTimeout = timeout;
    options.ioTimeout = timeout;
    auto socket = std::make_shared<BoundSocket>(options);
    {
        std::lock_guard lk(impl_->mutex);
        // Checked under the lock that disconnect() takes: either it finds the socket stored below
        // and closes it, or its flag is seen here and nothing is opened. This path makes no
        // delegate call.
        if (impl_->disconnected) return;
        impl_->socket = socket;
        // The whole exchange ends by the deadline: the watchdog closes the socket, which wakes any
        // call blocked inside it.
        impl_->watchdog = dispatch::TimerSource::create(dispatch::globalQueue());
        // Impl owns the timer and the timer owns this handler, so strong captures would keep all
        // of them alive.
        std::weak_ptr<BoundSocket> weak = socket;
        std::weak_ptr<Impl> weakImpl = impl_;
        impl_->watchdog->setEventHandler([weak, weakImpl] {
            auto s = weak.lock();
            auto impl = weakImpl.lock();
            if (!s || !impl) return;
            {
                std::lock_guard wlk(impl->mutex);
                // Ignores a timer whose socket has since been replaced by another connect().
                if (impl->socket != s) return;
                // Set before the close, so that the call woken by it already finds the flag in
                // failure().
                impl->timedOut = true;
            }
            s->close();
        });
        // Limits the sum of the steps. With a timeout of 8 seconds, a connect of 5 and a read of 5
        // would each stay below the limit, but the socket is closed at 8.
        impl_->watchdog->setTimer(timeout);
        impl_->watchdog->resume();
    }

    char* end = nullptr;
    const unsigned long port = std::strtoul(this->port().c_str(), &end, 10);
    // The whole text must be a number from 1 to 65535: "443" passes, while "443x", "0" and "70000"
    // are reported as a resolver's service error.
    if (this->port().empty() || *end != '\0' || port == 0 || port > 65535) {
        dnsError_ = errorWithCode(EAI_SERVICE, "dnsResolution->" + std::string(gai_strerror(EAI_SERVICE)));
        socketDelegateDidOccurError(dnsError_);
        return;
    }
    const SocketStatus status = socket->connect(host(), static_cast<std::uint16_t>(port));
    switch (status) {
    case SocketStatus::Ok:
        break;
    case SocketStatus::ResolveFailed:
        // dnsError_ is kept for failures of address selection, resolution or the port; later
        // socket failures reach only the delegate.
        dnsError_ = errorWithCode(socket->resolverError(), "dnsResolution->" + socket->errorText());
        socketDelegateDidOccurError(dnsError_);
        return;
    case SocketStatus::NoAddress:
        dnsError_ = errorWithCode(-90, useCellular() ? kCellularTypesText : "dnsResolution->" + systemText(65));
        socketDelegateDidOccurError(dnsError_);
        return;
    case SocketStatus::NoInterface:
        socketDelegateDidOccurError(errorWithCode(ENODEV, "Not found <pdp_ip0>->" + systemText(ENODEV)));
        return;
    case SocketStatus::SocketFailed:
        ZVConsoleLogger::internalPrintConsoleWithTitile("Create Socket Error: connect", Value());
        socketDelegateDidOccurError(errorWithCode(socket->systemError(), "Error in socket()->" + systemText(socket->systemError())));
        return;
    case SocketStatus::BindFailed:
        socketDelegateDidOccurError(
            errorWithCode(socket->systemError(), "Error in setsockopt()->" + systemText(socket->systemError())));
        return;
    default:
        // Remaining states such as a timeout, a reset or a close are sorted out by failure().
        socketDelegateDidOccurError(failure(static_cast<int>(status), "Error in connect()"));
        return;
    }
    familyName_ = socket->connectedFamily() == AF_INET6 ? "ipv6" : "ipv4";
    if (useTLS_) {
        TrustPolicy policy;
        policy.host = host();
        const SocketStatus tls = socket->startTLS(policy);
        // A failed handshake returns before the connected report, so the delegate is not told to
        // go on over an unencrypted connection.
        if (tls != SocketStatus::Ok) {
            socketDelegateDidOccurError(failure(static_cast<int>(tls), "Error in connect()"));
            return;
        }
    }
    socketDelegateDidConnectToIPType(familyName_);
}

std::shared_ptr<Error> ZVBSDSocket::failure(int statusNumber, const std::string& mark) {
    const auto status = static_cast<SocketStatus>(statusNumber);
    auto socket = impl_->current();
    bool timedOut;
    {
        std::lock_guard lk(impl_->mutex);
        timedOut = impl_->timedOut;
    }
    // If the watchdog fires during a read, Closed together with the flag becomes a timeout. A
    // disconnect() during the same read leaves the flag unset and ends as ECANCELED below, unless
    // the socket holds a system error.
    if (status == SocketStatus::TimedOut || (status == SocketStatus::Closed && timedOut)) {
        return errorWithCode(URLError::kTimedOut, "Timed out");
    }
    if (status == SocketStatus::Untrusted) {
        return errorWithCode(URLError::kServerCertificateUntrusted, "TLS: " + (socket ? socket->trustOutcome().reason : ""));
    }
    if (status == SocketStatus::TLSFailed) {
        return errorWithCode(URLError::kSecureConnectionFailed, "TLS: " + (socket ? socket->errorText() : ""));
    }
    int err = socket ? socket->systemError() : 0;
    if (status == SocketStatus::Reset && err == 0) err = ECONNRESET;
    if (status == SocketStatus::Closed && err == 0) err = ECANCELED;
    // Last resort, so that a failure never carries the code 0.
    if (err == 0) err = EIO;
    return errorWithCode(err, mark + "->" + systemText(err));
}

void ZVBSDSocket::writeData(const Bytes& data) {
    auto socket = impl_->current();
    // A missing or ended connection is reported as a close, not as an error.
    if (!socket || !socket->isConnected()) {
        socketDelegateDidClose();
        return;
    }
    const SocketStatus status = socket->write(data.data(), data.size());
    if (status != SocketStatus::Ok) {
        socketDelegateDidOccurError(failure(static_cast<int>(status), "Error in write()"));
        return;
    }
    socketDelegateDidWriteData();
}

void ZVBSDSocket::readData() {
    auto socket = impl_->current();
    // The end of the stream sets retries_ to 0, so further reads report a close without touching
    // the socket.
    if (!socket || !socket->isConnected() || retries_ == 0) {
        socketDelegateDidClose();
        return;
    }
    resetBufferIfNeeded();
    std::size_t received = 0;
    const SocketStatus status = socket->read(bufferWritePosition(), bufferFreeLength(), &received);
    if (status == SocketStatus::Ok && received > 0) {
        // Copied before the buffer is advanced and perhaps reset, so the delegate's data does not
        // depend on the buffer's later state.
        Bytes copy(bufferWritePosition(), bufferWritePosition() + received);
        fillBufferWithBytesLength(received);
        resetBufferIfNeeded();
        socketDelegateDidReadData(copy);
        return;
    }
    if (status == SocketStatus::PeerClosed) {
        // A blocking read that returns the end of the stream means the peer is done: the exchange
        // ends as a close.
        retries_ = 0;
        socketDelegateDidClose();
        return;
    }
    // An Ok status with no bytes also arrives here and becomes EIO when the socket holds no system
    // error.
    socketDelegateDidOccurError(failure(static_cast<int>(status), "Error in read()"));
}

void ZVBSDSocket::disconnect() {
    std::shared_ptr<BoundSocket> socket;
    std::shared_ptr<dispatch::TimerSource> watchdog;
    {
        std::lock_guard lk(impl_->mutex);
        impl_->disconnected = true;
        socket = impl_->socket;
        // Moved out, so a second call finds no timer to cancel. The socket pointer stays in Impl
        // and is closed again, also when the destructor follows an explicit disconnect().
        watchdog = std::move(impl_->watchdog);
    }
    // Cancelled and closed outside the lock, because the watchdog's handler takes the same mutex.
    if (watchdog) watchdog->cancel();
    if (socket) socket->close();
}
