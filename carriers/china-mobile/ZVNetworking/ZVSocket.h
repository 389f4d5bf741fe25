// ZVSocket and ZVBufferSocket stand in for the client's socket base classes: a socket named by host
// and port text that reports through a ZVSocketDelegate, and a subclass with a read buffer and the
// notifiers that forward to the delegate. The delegate is held weakly; notifiers run on the thread
// that calls connect / writeData / readData.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class ZVSocket;

class ZVSocketDelegate {
public:
    virtual ~ZVSocketDelegate() = default;
    // socket:didConnectThroughIPType: ("ipv4" or "ipv6").
    virtual void socketDidConnectThroughIPType(ZVSocket& socket, const std::string& ipType) = 0;
    virtual void socketDidWriteComplete(ZVSocket& socket) = 0;
    virtual void socketDidReadData(ZVSocket& socket, const platform::Bytes& data) = 0;
    virtual void socketDidOccurError(ZVSocket& socket, const std::shared_ptr<platform::Error>& error) = 0;
    virtual void socketDidClose(ZVSocket& socket) = 0;
};

class ZVSocket : public std::enable_shared_from_this<ZVSocket> {
public:
    virtual ~ZVSocket() = default;
    ZVSocket(const ZVSocket&) = delete;
    ZVSocket& operator=(const ZVSocket&) = delete;

    virtual std::string className() const { return "ZVSocket"; }
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }

    // An error of domain `className` with NSLocalizedDescription.
    static std::shared_ptr<platform::Error> errorInClass(const std::string& className, std::int64_t code,
                                                         const std::string& description);
    std::shared_ptr<platform::Error> errorWithCode(std::int64_t code, const std::string& description) const {
        return errorInClass(className(), code, description);
    }

    void setUseCellular(bool on) { useCellular_ = on; }
    bool useCellular() const { return useCellular_; }
    void setWifiwwanNetwork(bool on) { wifiwwanNetwork_ = on; }
    bool wifiwwanNetwork() const { return wifiwwanNetwork_; }
    void setSocketDelegate(std::weak_ptr<ZVSocketDelegate> delegate);
    std::shared_ptr<ZVSocketDelegate> socketDelegate() const;

    // Whether the socket answers setUseTLS.
    virtual bool respondsToUseTLS() const { return false; }
    virtual void setUseTLS(bool) {}
    // The whole exchange (connect, writes and reads) ends by this many seconds after connect starts;
    // <= 0 means 60 s.
    virtual void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    double timeoutInterval() const { return timeoutInterval_; }

    virtual void connect() = 0;
    virtual void writeData(const platform::Bytes& data) = 0;
    virtual void readData() = 0;
    // May be called from any thread, also while connect, writeData or readData blocks on another:
    // that call then ends with an error or a close.
    virtual void disconnect() = 0;

protected:
    ZVSocket(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}

private:
    const std::string host_;
    const std::string port_;
    bool useCellular_ = false;
    bool wifiwwanNetwork_ = false;
    double timeoutInterval_ = 60;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ZVSocketDelegate> delegate_;
};

// The "socket class" of ZVHTTPOperation: socketWithHost:port:.
using ZVSocketClass = std::function<std::shared_ptr<ZVSocket>(const std::string& host, const std::string& port)>;

class ZVBufferSocket : public ZVSocket {
public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    std::string className() const override { return "ZVBufferSocket"; }

    // The read buffer: bytes [bufferStart, bufferWritePosition) are filled, bufferFreeLength() bytes
    // follow them.
    std::uint8_t* bufferStart() { return buffer_.data(); }
    std::uint8_t* bufferWritePosition() { return buffer_.data() + filled_; }
    std::size_t bufferFreeLength() const { return buffer_.size() - filled_; }
    // Marks `length` more bytes as filled (at most the free length).
    void fillBufferWithBytesLength(std::size_t length);
    // Empties the buffer once it is full.
    void resetBufferIfNeeded();

protected:
    ZVBufferSocket(std::string host, std::string port);

    void socketDelegateDidConnectToIPType(const std::string& ipType);
    void socketDelegateDidWriteData();
    void socketDelegateDidReadData(const platform::Bytes& data);
    void socketDelegateDidOccurError(const std::shared_ptr<platform::Error>& error);
    void socketDelegateDidClose();

private:
    platform::Bytes buffer_;
    std::size_t filled_ = 0;
};
