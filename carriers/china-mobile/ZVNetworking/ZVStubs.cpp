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

#include <openssl/evp.h>

using namespace platform;

ZVService::ZVService(const ZVServiceNetworkClass& networkClass) {
    if (networkClass) serviceNetwork_ = networkClass();
}
ZVService::~ZVService() = default;
void ZVService::registerClass(const std::string&, ZVServiceClassFactory) {}
void ZVService::unregisterClass(const std::string&) {}
ObjectRef ZVService::serviceWithClassName(const Value&, const ZVServiceNetworkClass&) { return nullptr; }
std::shared_ptr<ZVService> ZVService::serviceLinkedWithClassNames(const Value&, const ZVServiceNetworkClass&) { return nullptr; }
std::string ZVService::URLEncodingWithString(const std::string& t) { return t; }
std::string ZVService::currentTimestamp() { return {}; }
std::optional<Value> ZVService::jsonFromString(const std::string&, std::shared_ptr<Error>*) { return std::nullopt; }
std::optional<Bytes> ZVService::dataFromJSON(const Value&, std::shared_ptr<Error>*) { return std::nullopt; }
std::optional<URLRequest> ZVService::requestWithURL(const std::optional<std::string>&, const std::optional<std::string>&, const Value&) { return std::nullopt; }
std::string ZVService::sortedValuesInDictionary(const Value&, const Value&, const std::string&) { return {}; }
Array ZVService::interfaceElaspedsWithTimings(const Value&) { return {}; }
std::optional<Dictionary> ZVService::fetchValuesWithKeysMap(const Value&, const Value&) { return std::nullopt; }
std::optional<std::string> ZVService::URLWithDomainConfig(const Value&) const { return URL(); }
void ZVService::setNext(const ObjectRef&) {}
std::shared_ptr<ZVService> ZVService::next() const { return nullptr; }
ZVServiceCompletion ZVService::completion() const { return {}; }
void ZVService::accessServiceWithData(const Value&, const Value&, ZVServiceCompletion) {}
void ZVService::serviceNetworkDisposedRedirectionResponse(const URLResponse&) {}
void ZVService::setData(const Value&, const std::string&) {}
Value ZVService::dataForKey(const std::string&) const { return {}; }
bool ZVService::boolValueForKey(const std::string&) const { return false; }
std::int64_t ZVService::integerValueForKey(const std::string&) const { return 0; }
void ZVService::addDataForArrayKey(const Value&, const std::string&) {}
void ZVService::removeDataForKeys(const std::vector<std::string>&) {}
Dictionary ZVService::allData() const { return {}; }
Array ZVService::allResults() const { return {}; }
void ZVService::mergeResult(const Value&) {}
void ZVService::addResult(const Value&) {}
void ZVService::accessNextService() {}
void ZVService::finishServiceWithResult(const Value&) {}
bool ZVService::isNetworkReachable() const { return false; }
bool ZVService::shouldCloseSDK() const { return false; }
bool ZVService::shoulCloseWaps() const { return false; }
bool ZVService::shouldCloseLogReport() const { return false; }
bool ZVService::isPhonescripExpired(const Value&) { return true; }

void ZVSDKStorage::setMemoryObject(const Value&, const std::string&) {}
Value ZVSDKStorage::memoryObjectWithKey(const std::string&) { return {}; }
bool ZVSDKStorage::deleteMemoryObjectWithKey(const std::string&) { return false; }
void ZVSDKStorage::resetMemory() {}
void ZVSDKStorage::setPersistentObject(const Value&, const std::string&) {}
Value ZVSDKStorage::persistentObjectWithKey(const std::string&, const std::string&) { return {}; }
bool ZVSDKStorage::deletePersistentObjectWithKey(const std::string&, const std::string&) { return false; }

ZVSecKey::~ZVSecKey() { EVP_PKEY_free(key_); }
std::shared_ptr<ZVSecKey> ZVSecKey::privateKeyFromPEM(const std::string&) { return nullptr; }
std::string ZVSDKSecure::randomIdWithLength(unsigned) { return {}; }
Bytes ZVSDKSecure::md5SignatureWithString(const std::optional<std::string>&) { return {}; }
std::string ZVSDKSecure::hexStringFromData(const Bytes&, bool) { return {}; }
Bytes ZVSDKSecure::certificateDataFromHexString(const Value&) { return {}; }
std::optional<std::string> ZVSDKSecure::base64StringFromData(const Value&) { return std::nullopt; }
std::optional<Bytes> ZVSDKSecure::base64DataFromString(const Value&) { return std::nullopt; }
ZVSecKeyRef ZVSDKSecure::rsaPublicKeyFromKeyString(const std::optional<std::string>&) { return nullptr; }
std::optional<Bytes> ZVSDKSecure::rsaEncryptString(const std::optional<std::string>&, const ZVSecKeyRef&) { return std::nullopt; }
std::optional<Bytes> ZVSDKSecure::rsaSignString(const std::optional<std::string>&, const ZVSecKeyRef&) { return std::nullopt; }
std::string ZVSDKSecure::AESCryptoWithString(const std::optional<std::string>&, const std::optional<std::string>&, bool) { return {}; }

void ZVConsoleLogger::printConsoleWithTitile(const std::string&, const Value&, bool) {}
void ZVConsoleLogger::internalPrintConsoleWithTitile(const std::string&, const Value&) {}
Value ZVConsoleLogger::masked(const Value& v) { return v; }
void ZVConsoleLogger::setSink(std::function<void(const std::string&)>) {}

void ZVSDKDataSource::generateDataCompletion(std::function<void(Dictionary)>) {}
Dictionary ZVSDKDataSource::requestData() { return {}; }
Dictionary ZVSDKDataSource::deviceInfo() { return {}; }
std::string ZVSDKDataSource::uniqueId() { return {}; }
Dictionary ZVSDKDataSource::networkDiagnoseInfo() { return {}; }
bool ZVSDKDataSource::isCellOpened() { return false; }
std::optional<Dictionary> ZVSDKDataSource::ipInfo() { return std::nullopt; }
std::optional<Dictionary> ZVSDKDataSource::ipListInfoWithInterfaceName(const Value&) { return std::nullopt; }

ZVNetworkDiagnose::ZVNetworkDiagnose() : osVersion_(0) {}
std::uint32_t ZVNetworkDiagnose::reachabilityFlags() const { return 0; }
bool ZVNetworkDiagnose::isReachable() const { return false; }
std::string ZVNetworkDiagnose::reachableType() const { return "0"; }
std::map<std::string, CarrierInfo> ZVNetworkDiagnose::carrierInfo() const { return {}; }
std::map<std::string, std::string> ZVNetworkDiagnose::generationInfo() const { return {}; }
std::string ZVNetworkDiagnose::networkCarrierName() const { return "未知"; }
std::string ZVNetworkDiagnose::carrierConvertWithString(const std::optional<std::string>&, int) { return {}; }
std::string ZVNetworkDiagnose::generationConvertWithString(const std::optional<std::string>&, int) { return {}; }
std::string ZVNetworkDiagnose::reachabilityConvertWithString(const std::optional<std::string>&, int) { return {}; }
Value ZVNetworkDiagnose::telephonyNetworkInfoPerformGetterWithName(const std::string&) const { return {}; }

std::shared_ptr<Error> ZVSocket::errorInClass(const std::string& c, std::int64_t code, const std::string& d) {
    return std::make_shared<Error>(c, code, Dictionary{{"NSLocalizedDescription", d}});
}
void ZVSocket::setSocketDelegate(std::weak_ptr<ZVSocketDelegate> d) { delegate_ = std::move(d); }
std::shared_ptr<ZVSocketDelegate> ZVSocket::socketDelegate() const { return delegate_.lock(); }
ZVBufferSocket::ZVBufferSocket(std::string h, std::string p) : ZVSocket(std::move(h), std::move(p)), buffer_(kBufferSize) {}
void ZVBufferSocket::fillBufferWithBytesLength(std::size_t) {}
void ZVBufferSocket::resetBufferIfNeeded() {}
void ZVBufferSocket::socketDelegateDidConnectToIPType(const std::string&) {}
void ZVBufferSocket::socketDelegateDidWriteData() {}
void ZVBufferSocket::socketDelegateDidReadData(const Bytes&) {}
void ZVBufferSocket::socketDelegateDidOccurError(const std::shared_ptr<Error>&) {}
void ZVBufferSocket::socketDelegateDidClose() {}

struct ZVBSDSocket::Impl {};
ZVBSDSocket::ZVBSDSocket(std::string h, std::string p) : ZVBufferSocket(std::move(h), std::move(p)) {}
ZVBSDSocket::~ZVBSDSocket() = default;
std::shared_ptr<ZVSocket> ZVBSDSocket::socketWithHost(const std::string& h, const std::string& p) {
    return std::shared_ptr<ZVSocket>(new ZVBSDSocket(h, p));
}
void ZVBSDSocket::connect() {}
void ZVBSDSocket::writeData(const Bytes&) {}
void ZVBSDSocket::readData() {}
void ZVBSDSocket::disconnect() {}
bool ZVBSDSocket::isSocketFdValidate() const { return false; }
std::optional<std::set<int>> ZVBSDSocket::cellularIPTypeSet() { return std::nullopt; }

struct ZVHTTPOperation::Parser {};
ZVHTTPOperation::ZVHTTPOperation(std::optional<URLRequest> r) : request_(std::move(r)) {}
ZVHTTPOperation::~ZVHTTPOperation() = default;
std::shared_ptr<ZVHTTPOperation> ZVHTTPOperation::create(std::optional<URLRequest> r) {
    return std::shared_ptr<ZVHTTPOperation>(new ZVHTTPOperation(std::move(r)));
}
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
std::shared_ptr<ZVServiceNetwork> ZVNetworkManager::create() { return std::shared_ptr<ZVNetworkManager>(new ZVNetworkManager()); }
void ZVNetworkManager::startNetworkInService(const std::shared_ptr<ZVService>&, int, const std::optional<URLRequest>&, Completion) {}
void ZVNetworkManager::startNetworkInService(const std::shared_ptr<ZVService>&, int, const std::optional<URLRequest>&, const Dictionary&, Completion) {}
void ZVNetworkManager::cancelAll() {}
std::size_t ZVNetworkManager::runningCount() const { return 0; }
Dictionary ZVNetworkManager::failure(const std::string& code) { return {{"resultCode", code}}; }
