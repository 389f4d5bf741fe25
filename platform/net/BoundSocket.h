// BoundSocket: one blocking TCP connection that leaves through a chosen interface (the cellular one
// unless told otherwise), with a time limit on connecting and on every wait for I/O, and an optional
// TLS mode over the same connection (the server judged by the one trust evaluation).
//
// What callers may rely on:
// - Binding: the interface by name (SO_BINDTODEVICE); where the system refuses that (no privilege),
//   the socket binds to the interface's address of the connection's family instead. A local address
//   may be given as well (or alone). With bindingRequired, a binding that cannot be made fails
//   connect(); without it the socket stays unbound and the system picks the route.
// - Time limits: connect() as a whole, the name lookup included (platform::Resolver), within
//   connectTimeout; the TLS handshake as a whole within ioTimeout, and each read() and each write()
//   within ioTimeout. A limit < 0 waits without one; 0 takes only what is ready at once. A lookup
//   that outlives the limit is abandoned, not waited for.
// - No send raises SIGPIPE (MSG_NOSIGNAL); a peer that went away is Reset.
// - close() may come from any thread at any time, also while another thread is blocked inside
//   connect(), startTLS(), read() or write(): that call then returns Closed promptly. The descriptor
//   is released only once no call is inside any more, so its number cannot be reused under a blocked
//   call. After close() every call answers Closed.
// - connect(), startTLS(), read() and write() are made by one thread at a time (the socket's user);
//   close() and the getters from any thread. The object must outlive every call inside it (owners that
//   close from a watchdog hold it by shared_ptr).
// - The descriptor is never handed out, and the socket is never reconnected: one object, one
//   connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/security/TrustEvaluation.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace platform {

class NameLookup;

enum class SocketStatus {
    Ok,
    InvalidArgument,  // empty host, port 0, a second connect(), I/O before connect(), TLS started twice
    ResolveFailed,    // the resolver failed: resolverError() holds its EAI_* code, errorText() its text
                      // (a lookup that outlives connectTimeout is TimedOut)
    NoAddress,        // the host has no address of an allowed family
    NoInterface,      // binding required and the interface is missing or has no usable address
    SocketFailed,     // socket() failed (systemError())
    BindFailed,       // binding required and refused (systemError())
    ConnectFailed,    // refused, unreachable and the like (systemError())
    TimedOut,         // a wait passed its time limit; the connection is unusable afterwards
    PeerClosed,       // the peer ended the stream (read: *received is 0)
    Reset,            // the peer reset the connection, or it broke (ECONNRESET, EPIPE)
    Closed,           // close() was called
    TLSFailed,        // the handshake or a TLS record failed for a reason other than trust
    Untrusted,        // the server was refused: trustOutcome() says why
    IOError,          // another system error (systemError())
};

// A stable name of the status ("Ok", "TimedOut", ...), for logs and error details.
const char* socketStatusName(SocketStatus status);

struct BoundSocketOptions {
    // Interface to leave through (its real name). None: the cellular interface, cellularInterfaceName()
    // (the setting "net.cellularInterface"). "": no interface binding.
    std::optional<std::string> interfaceName;
    // Local address to bind to (port 0), on top of or instead of the interface. "": none.
    std::string localAddress;
    // On: a binding that cannot be made fails connect() (NoInterface, BindFailed). Off: the socket is
    // left unbound where binding fails.
    bool bindingRequired = true;
    // Address families that may be used (AF_INET, AF_INET6); the first resolved address of an allowed
    // family is the one connected to. Empty: any.
    std::vector<int> families;
    // Seconds; see the header comment for < 0 and 0.
    double connectTimeout = 60;
    double ioTimeout = 60;
};

class BoundSocket {
public:
    explicit BoundSocket(BoundSocketOptions options = {});
    ~BoundSocket();  // closes; must not run while another thread is inside a call
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    // The families (AF_INET, AF_INET6) that up interfaces named exactly `interfaceName` carry; none when
    // the interface list cannot be read.
    static std::optional<std::set<int>> interfaceFamilies(const std::string& interfaceName);

    // Resolves `host` (a name or an IP literal), creates the socket, binds it and connects, within
    // connectTimeout. Once per object.
    SocketStatus connect(const std::string& host, std::uint16_t port);
    // TLS client handshake over the connection: `policy.host` is the peer name (sent as server name
    // unless it is an IP literal) and the server is judged by evaluateServerTrust(). TLS 1.2 or later.
    // Afterwards read() and write() carry application data.
    SocketStatus startTLS(const TrustPolicy& policy);
    // Sends all `length` bytes; each wait for room at most ioTimeout.
    SocketStatus write(const void* data, std::size_t length);
    // Waits at most ioTimeout for at least one byte and receives up to `capacity` bytes; *received is
    // the count (0 unless Ok). PeerClosed at the end of the stream (in TLS mode also when the peer ends
    // the stream without a TLS close notification).
    SocketStatus read(void* data, std::size_t capacity, std::size_t* received);
    // From any thread; see the header comment. No TLS close notification is sent.
    void close();

    bool isConnected() const;  // connected and not closed (says nothing about the peer)
    bool isSecure() const;     // the TLS handshake has completed
    bool isClosed() const;
    int connectedFamily() const;          // AF_INET or AF_INET6 once connected, else 0
    std::string connectedAddress() const; // the peer's address in text form once connected
    bool isBoundToInterface() const;      // SO_BINDTODEVICE held
    std::string localAddress() const;     // the local address once connected
    int systemError() const;              // errno of the last failure, 0 when none
    int resolverError() const;            // EAI_* of a failed resolution, 0 when none
    std::string errorText() const;        // for people: the last failure
    TrustOutcome trustOutcome() const;    // the handshake's trust evaluation (Other before it)
    CertificateChain peerChain() const;   // the chain the server sent (empty before the handshake)

private:
    class Call;
    // Records the failure; Closed instead when close() came first.
    SocketStatus fail(SocketStatus status, int error, std::string text);
    // Until the descriptor is ready in the direction, close() is called or the deadline passes.
    SocketStatus wait(bool forRead, const std::optional<std::chrono::steady_clock::time_point>& deadline);
    SocketStatus bindSocket(int fd, int family);
    bool closedNow() const;
    void releaseLocked();

    const BoundSocketOptions options_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    int wakeFd_ = -1;  // an eventfd that close() signals, watched by every wait
    int busy_ = 0;     // calls inside
    bool closed_ = false;
    bool used_ = false;
    bool connected_ = false;
    bool bound_ = false;
    int family_ = 0;
    std::string peerAddress_;
    std::string localAddress_;
    int systemError_ = 0;
    int resolverError_ = 0;
    std::string errorText_;
    SSL_CTX* sslContext_ = nullptr;
    SSL* ssl_ = nullptr;
    bool secure_ = false;
    std::unique_ptr<TLSTrustVerifier> verifier_;
    std::shared_ptr<NameLookup> lookup_;  // while connect() waits for it; close() cancels it
};

}  // namespace platform
