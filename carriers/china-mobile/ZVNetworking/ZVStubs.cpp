// Temporary bodies so the headers link; replaced piece by piece.
#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVModules/ZVDataSource/ZVNetworkDiagnose.h"
#include "carriers/china-mobile/ZVModules/ZVDataSource/ZVSDKDataSource.h"
#include "carriers/china-mobile/ZVModules/ZVLogger/ZVConsoleLogger.h"
#include "carriers/china-mobile/ZVModules/ZVSecurity/ZVSDKSecure.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "carriers/china-mobile/ZVNetworking/ZVBSDSocket.h"
#include "carriers/china-mobile/ZVNetworking/ZVHTTPOperation.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "carriers/china-mobile/ZVNetworking/ZVSessionOperation.h"


using namespace platform;

// The class name becomes the error domain and the text is stored under NSLocalizedDescription, the
// dictionary's only entry. errorWithCode passes the virtual className(), so the domain follows the
// socket's real class: a ZVBufferSocket that is not overridden further reports "ZVBufferSocket".
std::shared_ptr<Error> ZVSocket::errorInClass(const std::string& c, std::int64_t code, const std::string& d) {
    return std::make_shared<Error>(c, code, Dictionary{{"NSLocalizedDescription", d}});
}
// Only a weak reference is stored, so setting a delegate does not keep it alive; whoever wants the
// events must own the delegate for that long.
void ZVSocket::setSocketDelegate(std::weak_ptr<ZVSocketDelegate> d) { delegate_ = std::move(d); }
// The result is null when no delegate was set or when it has been destroyed. A non-null result
// keeps the delegate alive while the caller holds it, so fetch it once and test that copy.
std::shared_ptr<ZVSocketDelegate> ZVSocket::socketDelegate() const { return delegate_.lock(); }
// The buffer gets its full size here because bufferFreeLength() is that size minus filled_. A new
// socket starts with 65536 - 0 = 65536 free bytes, and its write position equals bufferStart().
ZVBufferSocket::ZVBufferSocket(std::string h, std::string p) : ZVSocket(std::move(h), std::move(p)), buffer_(kBufferSize) {}
void ZVBufferSocket::fillBufferWithBytesLength(std::size_t) {}
void ZVBufferSocket::resetBufferIfNeeded() {}
void ZVBufferSocket::socketDelegateDidConnectToIPType(const std::string&) {}
void ZVBufferSocket::socketDelegateDidWriteData() {}
void ZVBufferSocket::socketDelegateDidReadData(const Bytes&) {}
void ZVBufferSocket::socketDelegateDidOccurError(const std::shared_ptr<Error>&) {}
void ZVBufferSocket::socketDelegateDidClose() {}

// Keep this definition above the constructor and destructor: an owning std::unique_ptr can destroy
// only a type that is complete at that point.
struct ZVBSDSocket::Impl {};
ZVBSDSocket::ZVBSDSocket(std::string h, std::string p) : ZVBufferSocket(std::move(h), std::move(p)) {}
ZVBSDSocket::~ZVBSDSocket() = default;
// Handing the new object straight to a shared_ptr also makes shared_from_this(), inherited through
// ZVSocket, usable. The signature matches ZVSocketClass, so the method can serve as a socket
// factory.
std::shared_ptr<ZVSocket> ZVBSDSocket::socketWithHost(const std::string& h, const std::string& p) {
    return std::shared_ptr<ZVSocket>(new ZVBSDSocket(h, p));
}
void ZVBSDSocket::connect() {}
void ZVBSDSocket::writeData(const Bytes&) {}
void ZVBSDSocket::readData() {}
void ZVBSDSocket::disconnect() {}
bool ZVBSDSocket::isSocketFdValidate() const { return false; }
// No value is different from a set that is present but empty, so callers must test the result
// before reading it.
std::optional<std::set<int>> ZVBSDSocket::cellularIPTypeSet() { return std::nullopt; }

struct ZVHTTPOperation::Parser {};
// The request is optional, so an operation can exist without one; code that reads request_ must
// check it first.
ZVHTTPOperation::ZVHTTPOperation(std::optional<URLRequest> r) : request_(std::move(r)) {}
ZVHTTPOperation::~ZVHTTPOperation() = default;
std::shared_ptr<ZVHTTPOperation> ZVHTTPOperation::create(std::optional<URLRequest> r) {
    return std::shared_ptr<ZVHTTPOperation>(new ZVHTTPOperation(std::move(r)));
}
// The function pointer converts to the std::function factory type, and each call through it makes
// a new ZVBSDSocket.
ZVSocketClass ZVHTTPOperation::socketClass() { return &ZVBSDSocket::socketWithHost; }
void ZVHTTPOperation::setCompletion(Completion c) { completion_ = std::move(c); }
void ZVHTTPOperation::main() {}
void ZVHTTPOperation::cancel() {}
std::optional<Bytes> ZVHTTPOperation::requestData() const { return std::nullopt; }
void ZVHTTPOperation::socketDidConnectThroughIPType(ZVSocket&, const std::string&) {}
void ZVHTTPOperation::socketDidWriteComplete(ZVSocket&) {}
void ZVHTTPOperation::socketDidReadData(ZVSocket&, const Bytes&) {}
void ZVHTTPOperation::socketDidOccurError(ZVSocket&, const std::shared_ptr<Error>&) {}
void ZVHTTPOperation::socketDidClose(ZVSocket&) {}

ZVSessionOperation::ZVSessionOperation(std::optional<URLRequest> r) : request_(std::move(r)) {}
ZVSessionOperation::~ZVSessionOperation() = default;
std::shared_ptr<ZVSessionOperation> ZVSessionOperation::create(std::optional<URLRequest> r) {
    return std::shared_ptr<ZVSessionOperation>(new ZVSessionOperation(std::move(r)));
}
void ZVSessionOperation::setCertData(std::optional<Bytes> d) { certData_ = std::move(d); }
void ZVSessionOperation::setCompletion(Completion c) { completion_ = std::move(c); }
void ZVSessionOperation::main() {}
void ZVSessionOperation::cancel() {}

struct ZVNetworkManager::Running {};
ZVNetworkManager::ZVNetworkManager() = default;
ZVNetworkManager::~ZVNetworkManager() = default;
// The manager is returned under its ZVServiceNetwork base type, so holders of the result see only
// that interface.
std::shared_ptr<ZVServiceNetwork> ZVNetworkManager::create() { return std::shared_ptr<ZVNetworkManager>(new ZVNetworkManager()); }
void ZVNetworkManager::startNetworkInService(const std::shared_ptr<ZVService>&, int, const std::optional<URLRequest>&, Completion) {}
void ZVNetworkManager::startNetworkInService(const std::shared_ptr<ZVService>&, int, const std::optional<URLRequest>&, const Dictionary&, Completion) {}
void ZVNetworkManager::cancelAll() {}
std::size_t ZVNetworkManager::runningCount() const { return 0; }
// The code is the only entry: failure("x") gives {"resultCode": "x"}, with no message text beside
// it.
Dictionary ZVNetworkManager::failure(const std::string& code) { return {{"resultCode", code}}; }
