/*
 * Holds what sockets share: a weakly held delegate behind its own mutex, error creation, and a
 * fixed-size buffer with a fill count. Subclasses report events through the socketDelegateDid...
 * methods, which pass them to the delegate on the calling thread.
 */
#include "carriers/china-mobile/ZVNetworking/ZVSocket.h"

#include <algorithm>

#include "carriers/china-mobile/ZVModules/ZVError/ZVNetworkError.h"

using namespace platform;

std::shared_ptr<Error> ZVSocket::errorInClass(const std::string& className, std::int64_t code,
                                              const std::string& description) {
    return ZVNetworkError::networkErrorInClass(className, code, description);
}

void ZVSocket::setSocketDelegate(std::weak_ptr<ZVSocketDelegate> delegate) {
    std::lock_guard lk(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ZVSocketDelegate> ZVSocket::socketDelegate() const {
    std::lock_guard lk(delegateMutex_);
    // The strong reference returned keeps the delegate alive for the length of a callback, which
    // runs after this lock is released.
    return delegate_.lock();
}

ZVBufferSocket::ZVBufferSocket(std::string host, std::string port)
    : ZVSocket(std::move(host), std::move(port)), buffer_(kBufferSize) {}

void ZVBufferSocket::fillBufferWithBytesLength(std::size_t length) {
    // Clamped so that filled_ cannot pass the buffer's end: with 100 bytes free, a length of 150
    // adds 100.
    filled_ += std::min(length, bufferFreeLength());
}

void ZVBufferSocket::resetBufferIfNeeded() {
    // Only a full buffer starts over; a partly filled one keeps its count, so later bytes follow
    // the earlier ones.
    if (bufferFreeLength() == 0) filled_ = 0;
}

void ZVBufferSocket::socketDelegateDidConnectToIPType(const std::string& ipType) {
    // Once the delegate is gone the event is dropped, here and in the methods below.
    if (auto d = socketDelegate()) d->socketDidConnectThroughIPType(*this, ipType);
}

void ZVBufferSocket::socketDelegateDidWriteData() {
    if (auto d = socketDelegate()) d->socketDidWriteComplete(*this);
}

void ZVBufferSocket::socketDelegateDidReadData(const Bytes& data) {
    if (auto d = socketDelegate()) d->socketDidReadData(*this, data);
}

void ZVBufferSocket::socketDelegateDidOccurError(const std::shared_ptr<Error>& error) {
    if (auto d = socketDelegate()) d->socketDidOccurError(*this, error);
}

void ZVBufferSocket::socketDelegateDidClose() {
    if (auto d = socketDelegate()) d->socketDidClose(*this);
}
