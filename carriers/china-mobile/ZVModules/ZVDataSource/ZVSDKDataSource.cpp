/*
 * Assembles the flat dictionary of facts that goes with a request. requestData starts from
 * deviceInfo and adds bundle entries, values held in ZVSDKStorage and newly drawn random
 * identifiers; networkDiagnoseInfo supplies the part that depends on the current connection.
 * generateDataCompletion joins the two and hands the result over. The address helpers are layered:
 * ipInfo reads the interfaces, ipListInfoWithInterfaceName groups them by address family, and
 * isCellOpened checks for the cellular ones. Two identifiers are kept in persistent storage and
 * reused by later calls.
 */
#include "carriers/china-mobile/ZVModules/ZVDataSource/ZVSDKDataSource.h"

#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVModules/ZVDataSource/ZVNetworkDiagnose.h"
#include "carriers/china-mobile/ZVModules/ZVSecurity/ZVSDKSecure.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/security/Crypto.h"

using namespace platform;

namespace {

// The carrier's RSA public-key certificate, in the word form of certificateDataFromHexString.
constexpr const char* kDefaultPublicKeyCertificate =
    "34028230 9d018230 18391402 106b7d54 975ddd00 c82c35eb 0b37cdfe 0d30c7d2 862a0906 0df78648 050b0101 31593000 0609300b 06045503 4e430213 20302231 04550306 48190c0a 696c6c6f 6147206e 61776574 75502079 63696c62 79654b20 24302631 04550306 681d0c03 696c6c6f 61672d6e 61776574 73722d79 75702d61 63696c62 79656b2d 0d171e30 32313632 36313632 38343030 340d175a 32323136 30363131 5a383430 0b315930 03060930 13060455 314e4302 06203022 0a045503 6f48190c 6e696c6c 74614720 79617765 62755020 2063696c 3179654b 06243026 03045503 6f681d0c 6e696c6c 7461672d 79617765 6173722d 6275702d 2d63696c 3079656b 0d309f81 862a0906 0df78648 05010101 8d810300 89813000 00818102 0695c4a6 d17fe89a 8ad060d0 e68fc541 df6d09a9 c5308108 272beebb b434eeaa 72f9161b 0edd0809 94eb61b3 a898b489 0283d00d 14ac6172 d122aa75 7f089fcb af31c63e 2a5bef45 ec6b061f b03c6c5f 27577d7f cb09b94e 7ffb29c9 8ef21958 a9406f18 2b76d1ec b95f6be3 9305a85d 0f446b42 ca9c9d2a 9e3d1627 019fcb5b 00010302 060d3001 48862a09 010df786 00050b01 00818103 73063052 f1bc4b84 1513d79a f583f880 5e8da2a7 1eea52f3 6e5f59af 1105b951 298cd224 b16188c3 e51fb4cf c64b9752 f72e2ccd 929e00f2 6e64007a d83b3a81 4c0883cb 4ffc175e 286ae355 0665c5cb 5bb8c173 5cf883b0 8282cb76 c1752835 24764862 921a573b 418b0479 72011e73 c96dd1cb ac480279 f21a85f3 2a659040";

// The identifier-for-vendor stand-in: one UUID per install.
constexpr const char* kVendorIdentifierKey = "com.hollinuisdk.cache.idfv";

// "%@" of a value that may be absent.
std::string formatted(const Value& v) {
    // A missing bundle entry is therefore sent as the text "(null)" and its key stays in the data.
    if (v.isNull()) return "(null)";
    if (v.isString()) return v.asString();
    return v.description();
}

Value infoValue(const char* key) { return Bundle::mainBundle().objectForInfoDictionaryKey(key); }

// Copies a value from memory storage only if there is one. An absent value leaves the key out
// altogether, so readers of the data must allow for that.
void putMemory(Dictionary& data, const char* dataKey, const char* memoryKey) {
    Value v = ZVSDKStorage::memoryObjectWithKey(memoryKey);
    if (!v.isNull()) data[dataKey] = std::move(v);
}

// Joins the texts with commas and no trailing one: "a" and "b" give "a,b". An empty list gives an
// empty text.
std::string joined(const Value& list) {
    std::string out;
    for (const Value& v : list.asArray()) {
        if (!out.empty()) out += ",";
        out += v.asString();
    }
    return out;
}

std::string vendorIdentifier() {
    Value stored = ZVSDKStorage::persistentObjectWithKey(kVendorIdentifierKey, "NSString");
    // An empty or non-text stored value counts as missing and is replaced by a new identifier,
    // which is stored before it is returned.
    if (stored.isString() && !stored.asString().empty()) return stored.asString();
    std::string id = randomUUID();
    ZVSDKStorage::setPersistentObject(id, kVendorIdentifierKey);
    return id;
}

}  // namespace

void ZVSDKDataSource::generateDataCompletion(std::function<void(Dictionary)> completion) {
    // Done before the choice of thread, so the timestamp and clock reading belong to the moment of
    // the call and not to the moment the main queue gets round to it.
    Dictionary data = requestData();
    // The closure owns the data and the completion, since it may run after this method has
    // returned. It is mutable because the network entries are added to its own copy.
    auto finish = [data = std::move(data), completion = std::move(completion)]() mutable {
        // Network entries replace any of the same name. This happens even when there is no
        // completion to call.
        for (auto& [k, v] : networkDiagnoseInfo()) data[k] = v;
        if (completion) completion(data);
    };
    // On the main thread the completion runs before this method returns, so a caller must be ready
    // for it by then.
    if (dispatch::MainQueue::isMainThread()) {
        finish();
    } else {
        dispatch::MainQueue::shared().async(std::move(finish));
    }
}

Dictionary ZVSDKDataSource::deviceInfo() {
    auto profile = DeviceProfile::current();
    return {
        {"mobilesystem", "iOS " + profile->systemVersion},
        {"mobilebrand", profile->deviceKind},
        {"mobilemodel", profile->resolvedModelIdentifier().value_or("")},
        {"idfv", vendorIdentifier()},
        {"imei", ""},
        {"imsi", ""},
    };
}

Dictionary ZVSDKDataSource::requestData() {
    Dictionary data = deviceInfo();
    data["deviceid"] = uniqueId();
    data["timeOut"] = textOrNumber(ZVSDKStorage::memoryObjectWithKey(kZVStorageTimeOut));
    // A single clock reading, as text in a one-element array; it is not a duration.
    data["elapsedTime"] = Array{Value(formatDouble(Clock::monotonic()))};
    data["requestTime"] = ZVService::currentTimestamp();
    Value displayName = infoValue("CFBundleDisplayName");
    // CFBundleName is used only when the display name is absent; an empty display name is kept.
    // With neither, the text is "(null)".
    data["appName"] = formatted(displayName.isNull() ? infoValue("CFBundleName") : displayName);
    data["appVersion"] = formatted(infoValue("CFBundleShortVersionString"));
    data["boundid"] = formatted(infoValue("CFBundleIdentifier"));
    data["smskey"] = "";
    data["dev_brand"] = "APPLE";
    data["clientType"] = "iOS";
    data["client_type"] = "1";
    data["is_jail"] = "2";
    putMemory(data, "appid", kZVStorageAppId);
    putMemory(data, "appkey", kZVStorageAppKey);
    // Length 0 asks for all 32 digits. Each identifier is drawn by a separate call, so the three
    // are independent of one another.
    data["keyid"] = ZVSDKSecure::randomIdWithLength(0);
    data["msgid"] = ZVSDKSecure::randomIdWithLength(0);
    data["traceId"] = ZVSDKSecure::randomIdWithLength(0);
    // 16 characters is the length that ZVSDKSecure::AESCryptoWithString uses as a key without
    // padding or cutting it.
    data["privateKey"] = ZVSDKSecure::randomIdWithLength(16);
    // The same stored version goes out under two names, so both keys are present or both are
    // missing.
    putMemory(data, "sdkver", kZVStorageSDKVersion);
    putMemory(data, "sdkVersion", kZVStorageSDKVersion);
    putMemory(data, "userCapaid", kZVStorageUserCapaid);
    // The setting takes precedence over the built-in text. Either must be in the word form,
    // because it is passed on here undecoded.
    data[kZVPublicKeyCertificateKey] = Settings::shared().value(kZVPublicKeyCertificateSetting, kDefaultPublicKeyCertificate);
    data["loginType"] = "";
    putMemory(data, "requestType", kZVStorageRequestType);
    return data;
}

std::string ZVSDKDataSource::uniqueId() {
    Value stored = ZVSDKStorage::persistentObjectWithKey(kZVStorageUniqueIdKey, "NSString");
    // Reuses the stored identifier on the same terms as vendorIdentifier, so it stays the same
    // from call to call once written.
    if (stored.isString() && !stored.asString().empty()) return stored.asString();
    std::string id = ZVSDKSecure::randomIdWithLength(0);
    ZVSDKStorage::setPersistentObject(id, kZVStorageUniqueIdKey);
    return id;
}

Dictionary ZVSDKDataSource::networkDiagnoseInfo() {
    ZVNetworkDiagnose diagnose;
    const auto carriers = diagnose.carrierInfo();
    const auto generations = diagnose.generationInfo();
    const std::string name = diagnose.networkCarrierName();
    Dictionary info;
    info["simCardNum"] = std::to_string(carriers.size());

    std::string networkClass;
    for (const auto& [key, carrier] : carriers) {
        // Finds the service of the data carrier by exact name, the first in key order winning,
        // then takes the technology under the same key. The class stays empty when no name
        // matches, as with "未知", and is "0" when the carrier matches but its technology is absent
        // or not in the tables.
        if (carrier.carrierName && *carrier.carrierName == name) {
            auto g = generations.find(key);
            networkClass = ZVNetworkDiagnose::generationConvertWithString(g != generations.end() ? g->second : "", 0);
            break;
        }
    }
    info["networkClass"] = networkClass;
    info["operatorName"] = name;
    const std::string operatorType = ZVNetworkDiagnose::carrierConvertWithString(name, 0);
    info["operatortype"] = operatorType;
    std::string mnc;
    for (const auto& [key, carrier] : carriers) {
        // Looser than the test above: a carrier whose name merely contains the data carrier's name
        // is accepted. With no match the code stays empty.
        if (carrier.carrierName && carrier.carrierName->find(name) != std::string::npos) {
            mnc = carrier.mobileNetworkCode.value_or("");
            break;
        }
    }
    info["mnc"] = mnc;
    const bool cellOpened = isCellOpened();
    const std::string reachable = diagnose.reachableType();
    // Wi-Fi with the cellular link open counts as both ("3"); reachableType() is "0", "1" or "2".
    const char* networkType = (cellOpened && reachable == "2") ? "3" : reachable == "2" ? "2" : reachable == "1" ? "1" : "0";
    info["networktype"] = networkType;
    // The codes are one character long, so the first tells all. Wi-Fi with cellular open gives "3"
    // and counts as Wi-Fi; cellular open while nothing is reachable gives "0" and does not.
    info["is_wifi"] = (networkType[0] == '2' || networkType[0] == '3') ? "1" : "0";
    info["cellOpened"] = cellOpened;
    // True for the codes that carrierConvertWithString gives to "联通" and "电信".
    info["wapCarrier"] = operatorType == "2" || operatorType == "3";
    // Address lists that cannot be read are left out; the other entries stay.
    if (auto all = ipListInfoWithInterfaceName(Value())) {
        info["IPv4List"] = joined((*all)["ipv4"]);
        info["IPv6List"] = joined((*all)["ipv6"]);
    }
    // If other interfaces have addresses but cellular has none, the lists are empty and both keys
    // are set to empty text.
    if (auto cellular = ipListInfoWithInterfaceName(kCellularInterfaceAlias)) {
        info["ipv4_list"] = joined((*cellular)["ipv4"]);
        info["ipv6_list"] = joined((*cellular)["ipv6"]);
    }
    return info;
}

bool ZVSDKDataSource::isCellOpened() {
    auto info = ipInfo();
    // An unreadable interface list counts as cellular closed.
    if (!info) return false;
    const std::string prefix = std::string(kCellularInterfaceAlias) + "/";
    return info->count(prefix + "ipv4") != 0 || info->count(prefix + "ipv6") != 0;
}

std::optional<Dictionary> ZVSDKDataSource::ipInfo() {
    // Asked first for its failure result, so that a list that cannot be read gives none while a
    // readable one without entries gives an empty dictionary.
    if (!listInterfaceAddresses()) return std::nullopt;
    Dictionary out;
    for (const auto& [key, address] : addressesByInterfaceKey()) out[key] = address;
    return out;
}

std::optional<Dictionary> ZVSDKDataSource::ipListInfoWithInterfaceName(const Value& interfaceName) {
    auto info = ipInfo();
    if (!info || info->empty()) return std::nullopt;
    Array v4, v6;
    for (const auto& [key, address] : *info) {
        // The slash belongs to the prefix: without it "en1" would also match "en10/ipv4".
        // Searching backwards from position 0 tests the start of the key only.
        if (interfaceName.isString() && key.rfind(interfaceName.asString() + "/", 0) != 0) continue;
        if (key.find("ipv4") != std::string::npos) {
            v4.push_back(address);
        } else if (key.find("ipv6") != std::string::npos) {
            v6.push_back(address);
        }
    }
    return Dictionary{{"ipv4", v4}, {"ipv6", v6}};
}
