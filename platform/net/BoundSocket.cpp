#include "platform/net/BoundSocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/net/InterfaceAddresses.h"
#include "platform/net/Resolver.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// No limit when the time-out is negative.
std::optional<SteadyClock::time_point> deadlineAfter(double seconds) {
    // Zero is a real limit, not "no limit": the deadline is then already reached, and wait() polls
    // once without blocking.
    if (seconds < 0) return std::nullopt;
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

bool isIPLiteral(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Gives the address without its port, and an empty string for a family other than IPv4 or IPv6.
std::string addressText(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    } else if (sa->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    }
    return text;
}

// Relies on the GNU strerror_r, which returns the text and may leave buf unused, so the returned
// pointer must be used and not buf.
std::string systemText(int error) {
    char buf[256];
    return strerror_r(error, buf, sizeof buf);
}

// The first address of `family` on the real interface `name`, port 0.
std::optional<sockaddr_storage> interfaceAddress(const std::string& name, int family) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<sockaddr_storage> found;
    for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
        // ifa_addr may be null for an interface without an address, so it is tested before the
        // family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != family || name != it->ifa_name) continue;
        sockaddr_storage ss{};
        // The copy has to be made before freeifaddrs(), which releases the memory behind ifa_addr.
        // Its size follows the family, since only that much is certain to be readable there.
        std::memcpy(&ss, it->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        // Port 0 lets the kernel pick a free port when the address is bound.
        if (family == AF_INET) reinterpret_cast<sockaddr_in*>(&ss)->sin_port = 0;
        else reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = 0;
        found = ss;
    }
    freeifaddrs(list);
    return found;
}

// A BIO over the descriptor that sends with MSG_NOSIGNAL: the library's socket BIO writes with
// write(), which raises SIGPIPE on a broken connection.
int bioWrite(BIO* bio, const char* data, int length) {
    // startTLS() stores the descriptor number itself in the BIO's data pointer, so this is a cast
    // back to an integer and not a dereference.
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    // The retry flag is what makes SSL_get_error() answer SSL_ERROR_WANT_WRITE. Without it a full
    // send buffer would look like a failed connection instead of a reason to wait.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

// Mirrors bioWrite() for input. A result of 0 is the end of the stream and sets no retry flag, so
// the TLS library sees it as an end of file.
int bioRead(BIO* bio, char* data, int length) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(fd, data, static_cast<std::size_t>(length), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

// The TLS library flushes the BIO during the handshake and takes a result other than success as a
// failure, so flush has to return 1 although nothing is buffered here. Other commands are answered
// with 0, meaning unsupported.
long bioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// A BIO that is not marked as initialised refuses reads and writes.
int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// The method table is built on the first call, and the language makes that initialisation
// thread-safe. It is shared by all sockets and stays for the life of the process. If it could not
// be allocated, the null result stays too, and startTLS() reports "no TLS session".
BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "bound socket");
        if (m) {
            BIO_meth_set_write(m, &bioWrite);
            BIO_meth_set_read(m, &bioRead);
            BIO_meth_set_ctrl(m, &bioCtrl);
            BIO_meth_set_create(m, &bioCreate);
        }
        return m;
    }();
    return method;
}

}  // namespace

const char* socketStatusName(SocketStatus status) {
    switch (status) {
    case SocketStatus::Ok: return "Ok";
    case SocketStatus::InvalidArgument: return "InvalidArgument";
    case SocketStatus::ResolveFailed: return "ResolveFailed";
    case SocketStatus::NoAddress: return "NoAddress";
    case SocketStatus::NoInterface: return "NoInterface";
    case SocketStatus::SocketFailed: return "SocketFailed";
    case SocketStatus::BindFailed: return "BindFailed";
    case SocketStatus::ConnectFailed: return "ConnectFailed";
    case SocketStatus::TimedOut: return "TimedOut";
    case SocketStatus::PeerClosed: return "PeerClosed";
    case SocketStatus::Reset: return "Reset";
    case SocketStatus::Closed: return "Closed";
    case SocketStatus::TLSFailed: return "TLSFailed";
    case SocketStatus::Untrusted: return "Untrusted";
    case SocketStatus::IOError: return "IOError";
    }
    // Reached only for a value outside the enumerators, for instance one made by a cast.
    return "IOError";
}

// One call inside the socket: refused after close(); the last call to leave after a close() releases
// the descriptors.
class BoundSocket::Call {
public:
    explicit Call(BoundSocket& socket) : socket_(socket) {
        // The test of closed_ and the increment happen under one lock. close() therefore either
        // sees this call in busy_ and leaves the release to it, or has already set closed_ and the
        // call is refused.
        std::lock_guard lock(socket_.mutex_);
        entered_ = !socket_.closed_;
        if (entered_) ++socket_.busy_;
    }
    ~Call() {
        // A refused call was never counted, so it must not lower busy_ either.
        if (!entered_) return;
        std::lock_guard lock(socket_.mutex_);
        if (--socket_.busy_ == 0 && socket_.closed_) socket_.releaseLocked();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    bool entered() const { return entered_; }

private:
    BoundSocket& socket_;
    bool entered_ = false;
};

BoundSocket::BoundSocket(BoundSocketOptions options) : options_(std::move(options)) {}

// Releases at once without looking at busy_, so the caller must make sure that no call is still
// running in another thread.
BoundSocket::~BoundSocket() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    releaseLocked();
}

// The caller holds the mutex and no counted call may still be using the descriptors. Resetting the
// pointers to null and the descriptors to -1 makes a second run harmless, as happens when the
// destructor follows close(). The addresses, the error details and verifier_ are kept, so they can
// still be read after a close.
void BoundSocket::releaseLocked() {
    if (ssl_) SSL_free(ssl_);  // the BIO goes with it; it does not own the descriptor
    if (sslContext_) SSL_CTX_free(sslContext_);
    ssl_ = nullptr;
    sslContext_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    fd_ = -1;
    wakeFd_ = -1;
    connected_ = false;
}

// An empty result and a missing one differ: nullopt means the address list could not be read, an
// empty set means the interface has no address that is up.
std::optional<std::set<int>> BoundSocket::interfaceFamilies(const std::string& interfaceName) {
    const auto list = systemInterfaceAddresses();
    if (!list) return std::nullopt;
    std::set<int> families;
    for (const auto& a : *list)
        if (a.up && a.interface == interfaceName) families.insert(a.ipv6 ? AF_INET6 : AF_INET);
    return families;
}

// Records the details of a failure and returns the status to hand to the caller, which may differ
// from the one passed in. It takes the mutex itself, so code already holding the lock sets
// errorText_ directly instead.
SocketStatus BoundSocket::fail(SocketStatus status, int error, std::string text) {
    std::lock_guard lock(mutex_);
    if (closed_) status = SocketStatus::Closed;  // a close from outside explains whatever failed after it
    systemError_ = error;
    errorText_ = status == SocketStatus::Closed ? "closed" : std::move(text);
    return status;
}

bool BoundSocket::closedNow() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// Blocks until the socket is ready, the deadline passes or close() is called. The descriptors are
// copied under the lock and polled without it, so close() can get in. They stay open meanwhile
// because the public method that calls this holds a Call.
SocketStatus BoundSocket::wait(bool forRead, const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    int fd, wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return SocketStatus::Closed;
        fd = fd_;
        wake = wakeFd_;
    }
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            // Rounded up, so a limit of a fraction of a millisecond still waits.
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - SteadyClock::now()).count();
            // Example: 200000 ns left gives (200000 + 999999) / 1000000 = 1 ms, where plain
            // division would give 0 and spin. The upper bound keeps the value within an int.
            timeoutMs = ns <= 0 ? 0 : static_cast<int>(std::min<long long>((ns + 999999) / 1000000, 1LL << 30));
        }
        pollfd fds[2] = {{fd, static_cast<short>(forRead ? POLLIN : POLLOUT), 0}, {wake, POLLIN, 0}};
        const int rc = ::poll(fds, 2, timeoutMs);
        // Tested before the poll result, because close() also shuts the socket down and would
        // otherwise show up as ordinary readiness. closed_ is set before the eventfd is written,
        // so a wake-up from there is seen here.
        if (closedNow()) return SocketStatus::Closed;
        if (rc < 0) {
            // The loop works out the time left again from the fixed deadline, so repeated signals
            // do not lengthen the wait.
            if (errno == EINTR) continue;
            return fail(SocketStatus::IOError, errno, "poll: " + systemText(errno));
        }
        if (rc == 0) return fail(SocketStatus::TimedOut, ETIMEDOUT, "timed out");
        // Ready, or an error or hang-up that the next call will report.
        if (fds[0].revents) return SocketStatus::Ok;
    }
}

// Ties the socket to the device first, then to a configured local address. With bindingRequired
// unset, a failed bind is passed over and the connection leaves by whatever route the system
// picks. This has to run before ::connect(), which fixes the local end.
SocketStatus BoundSocket::bindSocket(int fd, int family) {
    // An unset interfaceName means the cellular interface. A name that is set but empty skips the
    // device step.
    const std::string device = options_.interfaceName ? *options_.interfaceName : cellularInterfaceName();
    bool addressBound = false;
    if (!device.empty()) {
        if (if_nametoindex(device.c_str()) == 0) {
            if (options_.bindingRequired) return fail(SocketStatus::NoInterface, ENODEV, "Not found <" + device + ">");
        } else if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size())) == 0) {
            std::lock_guard lock(mutex_);
            // Set only when the kernel accepted the device itself. The fallback to the interface's
            // address leaves it false, so isBoundToInterface() tells the two apart.
            bound_ = true;
        } else if (options_.localAddress.empty()) {
            // Refused (no privilege): leave from the interface's own address instead.
            const auto local = interfaceAddress(device, family);
            if (!local) {
                if (options_.bindingRequired)
                    return fail(SocketStatus::NoInterface, EADDRNOTAVAIL, "no address on <" + device + ">");
            } else if (::bind(fd, reinterpret_cast<const sockaddr*>(&*local),
                              family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)) == 0) {
                addressBound = true;
            } else if (options_.bindingRequired) {
                return fail(SocketStatus::BindFailed, errno, "bind: " + systemText(errno));
            }
        }
    }
    if (!options_.localAddress.empty() && !addressBound) {
        // The zeroed structure leaves the port at 0, so the kernel chooses one.
        sockaddr_storage ss{};
        socklen_t len = 0;
        bool parsed = false;
        if (family == AF_INET) {
            auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
            sin->sin_family = AF_INET;
            parsed = inet_pton(AF_INET, options_.localAddress.c_str(), &sin->sin_addr) == 1;
            len = sizeof(sockaddr_in);
        } else {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
            sin6->sin6_family = AF_INET6;
            parsed = inet_pton(AF_INET6, options_.localAddress.c_str(), &sin6->sin6_addr) == 1;
            len = sizeof(sockaddr_in6);
        }
        if (!parsed || ::bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
            // inet_pton() sets no errno for text it cannot parse, so a code is supplied. This is
            // the case for an IPv4 localAddress when the chosen remote address is IPv6.
            const int error = parsed ? errno : EAFNOSUPPORT;
            if (options_.bindingRequired) return fail(SocketStatus::BindFailed, error, "bind: " + systemText(error));
        }
    }
    return SocketStatus::Ok;
}

SocketStatus BoundSocket::connect(const std::string& host, std::uint16_t port) {
    Call call(*this);
    if (!call.entered()) return SocketStatus::Closed;
    {
        std::lock_guard lock(mutex_);
        if (used_) {
            errorText_ = "the socket was connected before";
            return SocketStatus::InvalidArgument;
        }
        used_ = true;
    }
    if (host.empty() || port == 0) return fail(SocketStatus::InvalidArgument, EINVAL, "host/port error");
    const auto deadline = deadlineAfter(options_.connectTimeout);

    // The lookup is bounded by the connect deadline and abandoned by close(): the system resolver may
    // take far longer than any request.
    auto lookup = Resolver::start(host, port, options_.families.size() == 1 ? options_.families[0] : AF_UNSPEC);
    {
        std::lock_guard lock(mutex_);
        if (closed_) return SocketStatus::Closed;
        lookup_ = lookup;
    }
    const ResolveResult found = lookup->wait(deadline);
    {
        std::lock_guard lock(mutex_);
        lookup_.reset();
        if (found.error) resolverError_ = found.error;
    }
    switch (found.status) {
    case ResolveStatus::Ok: break;
    case ResolveStatus::Cancelled: return fail(SocketStatus::Closed, 0, "closed");
    case ResolveStatus::TimedOut: return fail(SocketStatus::TimedOut, ETIMEDOUT, found.errorText);
    case ResolveStatus::NoAddress: return fail(SocketStatus::NoAddress, found.systemError, found.errorText);
    case ResolveStatus::Failed: return fail(SocketStatus::ResolveFailed, found.systemError, found.errorText);
    }
    sockaddr_storage remote{};
    socklen_t remoteLength = 0;
    int family = 0;
    for (const ResolvedAddress& a : found.addresses) {
        const bool allowed = options_.families.empty() ||
                             std::find(options_.families.begin(), options_.families.end(), a.family) != options_.families.end();
        if (!allowed) continue;
        remote = a.address;
        remoteLength = a.length;
        family = a.family;
        break;
    }
    if (!family) return fail(SocketStatus::NoAddress, EAFNOSUPPORT, "no address of an allowed family");

    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return fail(SocketStatus::SocketFailed, errno, "socket: " + systemText(errno));
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int error = errno;
        ::close(fd);
        return fail(SocketStatus::SocketFailed, error, "eventfd: " + systemText(error));
    }
    {
        std::lock_guard lock(mutex_);
        // closed_ cannot have been set without this call seeing it on leaving: the descriptors are
        // released by the last call out.
        fd_ = fd;
        wakeFd_ = wake;
        family_ = family;
    }
    if (const SocketStatus st = bindSocket(fd, family); st != SocketStatus::Ok) return st;

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), remoteLength) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            const int error = errno;
            return fail(error == ECONNRESET ? SocketStatus::Reset : SocketStatus::ConnectFailed, error,
                        "connect: " + systemText(error));
        }
        if (const SocketStatus st = wait(false, deadline); st != SocketStatus::Ok) return st;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) {
            return fail(error == ETIMEDOUT ? SocketStatus::TimedOut
                                           : error == ECONNRESET ? SocketStatus::Reset : SocketStatus::ConnectFailed,
                        error, "connect: " + systemText(error));
        }
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    const bool haveLocal = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
    std::lock_guard lock(mutex_);
    if (closed_) return SocketStatus::Closed;
    connected_ = true;
    peerAddress_ = addressText(reinterpret_cast<const sockaddr*>(&remote));
    if (haveLocal) localAddress_ = addressText(reinterpret_cast<const sockaddr*>(&local));
    return SocketStatus::Ok;
}

SocketStatus BoundSocket::startTLS(const TrustPolicy& policy) {
    Call call(*this);
    if (!call.entered()) return SocketStatus::Closed;
    int fd;
    {
        std::lock_guard lock(mutex_);
        // ssl_ stays set after a failed handshake, so a second attempt on the same connection is
        // refused.
        if (!connected_ || ssl_) {
            errorText_ = connected_ ? "TLS was started before" : "not connected";
            return SocketStatus::InvalidArgument;
        }
        fd = fd_;
    }
    // One deadline covers the whole handshake, however many waits it takes.
    const auto deadline = deadlineAfter(options_.ioTimeout);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) return fail(SocketStatus::TLSFailed, 0, "no TLS context");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A peer that ends the stream without a TLS close message is then reported as a normal close,
    // which read() turns into PeerClosed.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    auto verifier = std::make_unique<TLSTrustVerifier>(policy);
    verifier->install(context);
    SSL* ssl = SSL_new(context);
    BIO* bio = socketMethod() ? BIO_new(socketMethod()) : nullptr;
    if (!ssl || !bio) {
        // The BIO is not attached to the session yet, so each object is freed separately. The free
        // functions accept null, which covers either one being missing.
        BIO_free(bio);
        SSL_free(ssl);
        SSL_CTX_free(context);
        ERR_clear_error();
        return fail(SocketStatus::TLSFailed, 0, "no TLS session");
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    // The one BIO serves both directions and now belongs to the session, so SSL_free() releases it
    // too.
    SSL_set_bio(ssl, bio, bio);
    // The server name extension carries host names only, so it is left out for an IP address.
    if (!policy.host.empty() && !isIPLiteral(policy.host)) SSL_set_tlsext_host_name(ssl, policy.host.c_str());
    SSL_set_connect_state(ssl);
    {
        // From here on the members own the objects and releaseLocked() frees them, which is why
        // the later error returns free nothing. The verifier is kept along with them because the
        // handshake uses it and trustOutcome() reads its result.
        std::lock_guard lock(mutex_);
        sslContext_ = context;
        ssl_ = ssl;
        verifier_ = std::move(verifier);
    }
    for (;;) {
        // SSL_get_error() also looks at the thread's error queue, so leftovers from earlier calls
        // would distort its answer. Clearing errno as well makes 0 afterwards mean that no system
        // error occurred, which is how an end of file is recognised.
        ERR_clear_error();
        errno = 0;
        const int rc = SSL_do_handshake(ssl);
        if (rc == 1) break;
        const int error = SSL_get_error(ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (const SocketStatus st = wait(error == SSL_ERROR_WANT_READ, deadline); st != SocketStatus::Ok) return st;
            continue;
        }
        const int sysError = errno;
        char text[256] = {0};
        ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
        ERR_clear_error();
        // Asked before the other causes, since a rejected certificate also ends in a general TLS
        // error and would lose its reason. trustOutcome() locks the mutex, so it is called without
        // the lock held.
        if (SSL_get_verify_result(ssl) != X509_V_OK) {
            const TrustOutcome outcome = trustOutcome();
            return fail(SocketStatus::Untrusted, 0, std::string("untrusted: ") + trustStatusName(outcome.status) + ", " +
                                                         outcome.reason);
        }
        if (error == SSL_ERROR_SYSCALL && (sysError == ECONNRESET || sysError == EPIPE))
            return fail(SocketStatus::Reset, sysError, "handshake: " + systemText(sysError));
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && sysError == 0) ||
            (error == SSL_ERROR_SSL && std::strstr(text, "unexpected eof")))
            return fail(SocketStatus::PeerClosed, 0, "the peer closed the connection during the handshake");
        return fail(SocketStatus::TLSFailed, sysError, std::string("handshake: ") + text);
    }
    std::lock_guard lock(mutex_);
    secure_ = true;
    return SocketStatus::Ok;
}

// Returns Ok only when all bytes were handed over; on failure the number already sent is not
// reported. A length of 0 sends nothing and gives Ok. The deadline covers the whole buffer, not
// each piece.
SocketStatus BoundSocket::write(const void* data, std::size_t length) {
    Call call(*this);
    if (!call.entered()) return SocketStatus::Closed;
    int fd;
    SSL* ssl;
    {
        std::lock_guard lock(mutex_);
        // Once ssl_ exists, plain sending is barred until the handshake has succeeded, so data
        // never goes out unencrypted after a failed startTLS().
        if (!connected_ || (ssl_ && !secure_)) {
            errorText_ = "not connected";
            return SocketStatus::InvalidArgument;
        }
        fd = fd_;
        ssl = ssl_;
    }
    const auto* bytes = static_cast<const char*>(data);
    std::size_t offset = 0;
    const auto deadline = deadlineAfter(options_.ioTimeout);
    while (offset < length) {
        if (ssl) {
            std::size_t written = 0;
            ERR_clear_error();
            errno = 0;
            if (SSL_write_ex(ssl, bytes + offset, length - offset, &written) == 1) {
                offset += written;
                continue;
            }
            const int error = SSL_get_error(ssl, 0);
            const int sysError = errno;
            ERR_clear_error();
            if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                // The direction comes from the TLS library, as a write may first need incoming
                // data. offset is unchanged, so the retry passes the same pointer and length, as
                // the library requires.
                if (const SocketStatus st = wait(error == SSL_ERROR_WANT_READ, deadline); st != SocketStatus::Ok) return st;
                continue;
            }
            if (error == SSL_ERROR_SYSCALL && (sysError == EPIPE || sysError == ECONNRESET))
                return fail(SocketStatus::Reset, sysError, "write: " + systemText(sysError));
            return fail(SocketStatus::TLSFailed, sysError, "write: TLS failed");
        }
        const ssize_t n = ::send(fd, bytes + offset, length - offset, MSG_NOSIGNAL);
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const SocketStatus st = wait(false, deadline); st != SocketStatus::Ok) return st;
            continue;
        }
        // A result of 0 sets no errno, so it is treated as a broken connection.
        const int error = n == 0 ? EPIPE : errno;
        return fail(error == EPIPE || error == ECONNRESET ? SocketStatus::Reset : SocketStatus::IOError, error,
                    "write: " + systemText(error));
    }
    if (closedNow()) return SocketStatus::Closed;
    return SocketStatus::Ok;
}

// Returns as soon as some data is there, which may be less than capacity; callers needing a fixed
// amount must loop. The received count stays 0 for every status but Ok.
SocketStatus BoundSocket::read(void* data, std::size_t capacity, std::size_t* received) {
    std::size_t ignored = 0;
    if (!received) received = &ignored;
    *received = 0;
    Call call(*this);
    if (!call.entered()) return SocketStatus::Closed;
    int fd;
    SSL* ssl;
    {
        std::lock_guard lock(mutex_);
        // A capacity of 0 has to be refused: recv() would then return 0, which is read as the peer
        // having closed.
        if (!connected_ || (ssl_ && !secure_) || !data || capacity == 0) {
            errorText_ = connected_ ? "nothing to read into" : "not connected";
            return SocketStatus::InvalidArgument;
        }
        fd = fd_;
        ssl = ssl_;
    }
    const auto deadline = deadlineAfter(options_.ioTimeout);
    for (;;) {
        if (ssl) {
            std::size_t n = 0;
            ERR_clear_error();
            errno = 0;
            if (SSL_read_ex(ssl, data, capacity, &n) == 1) {
                // Data that arrives while close() is under way is dropped, and the count stays 0.
                if (closedNow()) return SocketStatus::Closed;
                *received = n;
                return SocketStatus::Ok;
            }
            const int error = SSL_get_error(ssl, 0);
            const int sysError = errno;
            ERR_clear_error();
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (const SocketStatus st = wait(error == SSL_ERROR_WANT_READ, deadline); st != SocketStatus::Ok) return st;
                continue;
            }
            if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && sysError == 0))
                return fail(SocketStatus::PeerClosed, 0, "the peer closed the connection");
            if (error == SSL_ERROR_SYSCALL && (sysError == ECONNRESET || sysError == EPIPE))
                return fail(SocketStatus::Reset, sysError, "read: " + systemText(sysError));
            return fail(SocketStatus::TLSFailed, sysError, "read: TLS failed");
        }
        const ssize_t n = ::recv(fd, data, capacity, 0);
        if (n > 0) {
            if (closedNow()) return SocketStatus::Closed;
            *received = static_cast<std::size_t>(n);
            return SocketStatus::Ok;
        }
        if (n == 0) return fail(SocketStatus::PeerClosed, 0, "the peer closed the connection");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (const SocketStatus st = wait(true, deadline); st != SocketStatus::Ok) return st;
            continue;
        }
        const int error = errno;
        return fail(error == ECONNRESET || error == EPIPE ? SocketStatus::Reset : SocketStatus::IOError, error,
                    "read: " + systemText(error));
    }
}

void BoundSocket::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (lookup_) lookup_->cancel();
    if (busy_ == 0) {
        releaseLocked();
        return;
    }
    // Wakes the blocked call; the descriptors go once it has left.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
}

bool BoundSocket::isConnected() const {
    std::lock_guard lock(mutex_);
    return connected_ && !closed_;
}

bool BoundSocket::isSecure() const {
    std::lock_guard lock(mutex_);
    return secure_ && !closed_;
}

bool BoundSocket::isClosed() const { return closedNow(); }

// Gives 0 before the connection is made and again once the descriptors are released, unlike
// connectedAddress(), which keeps its text.
int BoundSocket::connectedFamily() const {
    std::lock_guard lock(mutex_);
    return connected_ ? family_ : 0;
}

std::string BoundSocket::connectedAddress() const {
    std::lock_guard lock(mutex_);
    return peerAddress_;
}

bool BoundSocket::isBoundToInterface() const {
    std::lock_guard lock(mutex_);
    return bound_;
}

std::string BoundSocket::localAddress() const {
    std::lock_guard lock(mutex_);
    return localAddress_;
}

int BoundSocket::systemError() const {
    std::lock_guard lock(mutex_);
    return systemError_;
}

int BoundSocket::resolverError() const {
    std::lock_guard lock(mutex_);
    return resolverError_;
}

std::string BoundSocket::errorText() const {
    std::lock_guard lock(mutex_);
    return errorText_;
}

// Before startTLS() has set up a verifier the answer is Other with "not evaluated".
TrustOutcome BoundSocket::trustOutcome() const {
    std::lock_guard lock(mutex_);
    return verifier_ ? verifier_->outcome() : TrustOutcome{TrustStatus::Other, "not evaluated"};
}

CertificateChain BoundSocket::peerChain() const {
    std::lock_guard lock(mutex_);
    return verifier_ ? verifier_->peerChain() : CertificateChain();
}

}  // namespace platform
