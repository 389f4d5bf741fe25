// Stands in for the carrier client's asynchronous TCP socket with TLS: connect with a time-out, start
// TLS judged by the one server trust evaluation for a peer name (and an optional manual decision by the
// delegate), write, read up to a delimiter / a length / whatever arrives, disconnect. Operations run in
// the order they were issued; delegate callbacks run on the delegate queue.
//
// Each socket runs one io thread from connectToHost() on; the thread ends by itself once the socket has
// disconnected. The destructor never waits for it (nor for a name lookup under way): the connection is
// closed on the io thread, which then ends. The host's name is looked up by platform::Resolver within
// the connect time-out, and abandoned when the socket closes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Error.h"

class QuillonAsyncSocket;

struct QuillonTLSSettings {
    // On: after the handshake has verified the chain, the delegate decides once more (it may only
    // narrow trust: verification against the anchors is never switched off).
    bool manuallyEvaluateTrust = false;
    // The name the certificate must carry (a DNS name or an IP address); empty: the connected host.
    std::string peerName;
};

// The server's certificate chain as received, for the delegate's own evaluation.
class QuillonServerTrust {
public:
    // The values a trust evaluation reports.
    enum class Result { Invalid = 0, Proceed = 1, Deny = 3, Unspecified = 4, RecoverableTrustFailure = 5, FatalTrustFailure = 6 };

    QuillonServerTrust(std::vector<std::string> chainDER, std::string peerName)
        : chainDER_(std::move(chainDER)), peerName_(std::move(peerName)) {}

    // Verifies the chain against the trust anchors (the setting "tls.caFile", else the system store)
    // for the peer name with the standard server policy. Unspecified when it holds.
    Result evaluate(std::string* failure = nullptr) const;
    const std::string& peerName() const { return peerName_; }
    const std::vector<std::string>& chainDER() const { return chainDER_; }

private:
    std::vector<std::string> chainDER_;  // leaf first
    std::string peerName_;
};

class QuillonAsyncSocketDelegate {
public:
    virtual ~QuillonAsyncSocketDelegate() = default;
    virtual void socketDidConnectToHost(QuillonAsyncSocket&, const std::string& /*host*/, std::uint16_t /*port*/) {}
    // completion(YES) goes on, completion(NO) closes the connection with a TLS error. The default refuses.
    virtual void socketDidReceiveTrust(QuillonAsyncSocket&, std::shared_ptr<const QuillonServerTrust>,
                                       std::function<void(bool)> completion) {
        completion(false);
    }
    virtual void socketDidSecure(QuillonAsyncSocket&) {}
    virtual void socketDidWriteData(QuillonAsyncSocket&, long /*tag*/) {}
    virtual void socketDidReadData(QuillonAsyncSocket&, const platform::Bytes& /*data*/, long /*tag*/) {}
    // error is null after disconnect(); otherwise why the connection ended.
    virtual void socketDidDisconnect(QuillonAsyncSocket&, const std::shared_ptr<platform::Error>& /*error*/) {}
};

class QuillonAsyncSocket : public std::enable_shared_from_this<QuillonAsyncSocket> {
public:
    static constexpr const char* kErrorDomain = "QuillonAsyncSocketErrorDomain";
    // Errors of the operating system come in "NSPOSIXErrorDomain" with the errno value.
    static constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
    enum ErrorCode : std::int64_t {
        BadConfigError = 1,
        BadParamError = 2,
        ConnectTimeoutError = 3,
        ReadTimeoutError = 4,
        WriteTimeoutError = 5,
        ReadMaxedOutError = 6,
        ClosedError = 7,  // the peer closed the connection
        TLSError = 8,     // handshake failed or the server was not trusted
        OtherError = 9,
    };

    // The delegate is held weakly; a null queue means the global queue.
    static std::shared_ptr<QuillonAsyncSocket> create(std::weak_ptr<QuillonAsyncSocketDelegate> delegate,
                                                      platform::dispatch::QueueRef delegateQueue);
    ~QuillonAsyncSocket();
    QuillonAsyncSocket(const QuillonAsyncSocket&) = delete;
    QuillonAsyncSocket& operator=(const QuillonAsyncSocket&) = delete;

    // NO, with *error set, when the socket was used before or the host is empty. timeout <= 0: none.
    bool connectToHost(const std::string& host, std::uint16_t port, double timeout, std::shared_ptr<platform::Error>* error);
    void startTLS(QuillonTLSSettings settings);
    // timeout < 0: none. Tags come back in the delegate callbacks.
    void writeData(platform::Bytes data, double timeout, long tag);
    // Up to and including the delimiter; more than maxLength bytes without it (0: 1 MiB) ends the
    // connection with ReadMaxedOutError.
    void readDataToData(platform::Bytes delimiter, double timeout, long tag, std::size_t maxLength = 0);
    void readDataToLength(std::size_t length, double timeout, long tag);
    // Whatever arrives next (at least one byte).
    void readData(double timeout, long tag);
    // Closes at once; the delegate then hears socketDidDisconnect with no error (if it was not
    // disconnected already). Operations issued later are ignored.
    void disconnect();
    bool isDisconnected() const;
    bool isConnected() const;

    const std::string& connectedHost() const { return host_; }

    struct Impl;

private:
    QuillonAsyncSocket() = default;

    std::shared_ptr<Impl> impl_;
    std::mutex startMutex_;
    std::thread ioThread_;
    std::string host_;
};
