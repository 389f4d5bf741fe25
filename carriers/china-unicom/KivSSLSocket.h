// KivSSLSocket: one hop of the socket route — a TCP connection bound to the cellular IPv4 address
// (platform::BoundSocket), a TLS session over its own read and write callbacks, one request written
// and one answer read. Everything runs synchronously on the thread that calls connectToHost();
// progress and failures go to the delegate. closeSocket() may come from another thread (the owner's
// watchdog): the blocked operation then fails and the descriptor is released once it has returned.
// A socket closed before it connected does not connect.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/BoundSocket.h"
#include "platform/security/TLSSession.h"

class KivSSLSocket;

class KivSocketDelegate {
public:
    virtual ~KivSocketDelegate() = default;
    virtual void didConnectSocket(KivSSLSocket& socket, const std::string& host, int port) = 0;
    virtual void didDisconnectSocket(KivSSLSocket& socket, const std::optional<platform::Error>& error) = 0;
    virtual void didWriteData(KivSSLSocket& socket) = 0;
    // None when the peer closed the TLS session before sending data.
    virtual void didReadSocket(KivSSLSocket& socket, const std::optional<platform::Bytes>& data) = 0;
    // Must call `completion` before returning; true continues the handshake.
    virtual void didReceiveChallenge(KivSSLSocket& socket, const std::shared_ptr<platform::TLSTrust>& trust,
                                     const std::function<void(bool)>& completion) = 0;
    virtual void didSecure(KivSSLSocket& socket) = 0;
};

class KivSSLSocket {
public:
    using SuccessBlock = std::function<void(const platform::Dictionary&)>;
    using FailureBlock = std::function<void(const platform::Error&)>;

    static constexpr const char* kErrorDomain = "SocketErrorDomain";
    static constexpr int kErrorCode = 5;

    KivSSLSocket(const std::shared_ptr<KivSocketDelegate>& delegate, platform::Bytes data, SuccessBlock success,
                 FailureBlock failure);
    ~KivSSLSocket();
    KivSSLSocket(const KivSSLSocket&) = delete;
    KivSSLSocket& operator=(const KivSSLSocket&) = delete;

    void connectToHost(const std::string& host, int port);
    // `settings` is not read; nothing happens without a delegate and without settings.
    void startSSL(const std::optional<platform::Dictionary>& settings);
    void writeData(const platform::Bytes& data);
    void readData();
    void closeSocket();

    std::string host() const;
    int port() const;
    bool isSecure() const { return isSecure_.load(); }
    // The whole seconds of KivMultConfig's time-out, read at construction.
    const timeval& timeout() const { return timeout_; }
    // From then on every wait lasts until this moment (platform::Clock::monotonic()) instead, so an
    // owner with a deadline of its own is not cut short by whole seconds nor by another run's value.
    void setDeadline(double monotonicSeconds) { deadline_.store(monotonicSeconds); }
    SuccessBlock sslSuccessBlock() const;
    FailureBlock sslFailureBlock() const;
    platform::Bytes sslHttpData() const;

    // TLS callbacks (the connection reference is this socket).
    int sslReadWithBuffer(void* data, std::size_t* length);
    int sslWriteWithBuffer(const void* data, std::size_t* length);

    // 0 ready, -1 time-out or exceptional condition, errno on a wait error.
    int waitFor(int fd, bool read, bool write) const;

private:
    void fail(const std::string& text);
    void closeWithError(const std::optional<platform::Error>& error);
    int sslHandshake();
    int peerTrust();
    std::shared_ptr<KivSocketDelegate> delegate() const { return delegate_.lock(); }
    std::shared_ptr<platform::BoundSocket> socket() const;

    std::weak_ptr<KivSocketDelegate> delegate_;
    std::shared_ptr<platform::BoundSocket> socket_;  // under mutex_; made by connectToHost()
    bool closed_ = false;                            // under mutex_
    std::string host_;
    int port_ = 0;
    std::unique_ptr<platform::TLSSession> sslContext_;
    timeval timeout_{};
    std::atomic<bool> isSecure_{false};
    std::atomic<double> deadline_{0};
    SuccessBlock success_;
    FailureBlock failure_;
    platform::Bytes httpData_;
    platform::Bytes sslReadData_;

    mutable std::mutex mutex_;  // host_, port_, httpData_, socket_, closed_
};
