// The request data travels to the loopback gateway encrypted and signed with the client's helpers;
// the gateway opens and checks it with its own keys.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVModules/ZVDataSource/ZVSDKDataSource.h"
#include "carriers/china-mobile/ZVModules/ZVSecurity/ZVSDKSecure.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "gateways/GatewayCrypto.h"
#include "gateways/MobileGateway.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "support/TempHome.h"

using namespace platform;
using gateways::HTTPRequest;
using gateways::MobileAnswer;

namespace {

// Demands the exact length and lower case: "0A" with size 2 is refused because of the capital
// letter.
bool lowerHex(const std::string& s, std::size_t size) {
    return s.size() == size && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// What the gateway found wrong with a request; "" when it is sound.
std::string check(const gateways::MobileGateway& gateway, const HTTPRequest& rq) {
    // The steps build on each other: the unwrapped key is needed to open the data, and the data
    // must be open before its fields can be judged. The first problem found is returned and the
    // later steps are skipped.
    auto body = parseJSON(rq.body);
    if (!body || !body->isDictionary()) return "body is not JSON";
    auto wrappedKey = gateways::base64Decode((*body)["encryptedKey"].asString());
    if (!wrappedKey) return "key is not base64";
    auto key = gateway.rsaDecrypt(*wrappedKey);
    // The key is used as its sixteen characters of text, not as the eight bytes those hex digits
    // would encode.
    if (!key || !lowerHex(*key, 16)) return "key does not open";
    const std::string cipher = (*body)["data"].asString();
    auto signature = gateways::base64Decode((*body)["sign"].asString());
    // The signature covers the encrypted text exactly as it was sent, so it can be checked before
    // anything is decrypted.
    if (!signature || !gateway.verifyClientSignature(cipher, *signature)) return "signature refused";
    auto plain = gateways::MobileGateway::aesDecrypt(cipher, *key);
    if (!plain) return "data does not open";
    auto data = parseJSON(*plain);
    if (!data || !data->isDictionary()) return "data is not JSON";
    const Value& d = *data;
    if (d["appid"].asString() != "APPID-CM") return "appid";
    for (const char* k : {"traceId", "msgid", "keyid", "deviceid"}) {
        // Returns the name of the offending field, so a failing test prints which identifier was
        // malformed.
        if (!lowerHex(d[k].asString(), 32)) return k;
    }
    // The test erases both entries before encrypting; the key may travel only in its wrapped form.
    if (d.contains("privateKey") || d.contains("appkey")) return "a secret travels inside the data";
    if (d["clientType"].asString() != "iOS" || d["is_jail"].asString() != "2") return "device fields";
    return {};
}

TEST(ZVRequestSecurity, GatewayOpensAndChecksTheRequestData) {
    testsupport::TempHome home;
    gateways::MobileGateway gateway;
    gateway.installSettings();
    // Must be set before requestData is called, since the certificate is taken from that
    // dictionary further down. With another certificate the gateway would lack the matching
    // private key and could not unwrap the AES key.
    Settings::shared().set(kZVPublicKeyCertificateSetting, gateway.publicKeyCertificateWords());
    ZVSDKStorage::setMemoryObject("APPID-CM", kZVStorageAppId);
    ZVSDKStorage::setMemoryObject("APPKEY-CM", kZVStorageAppKey);

    // Guards refusals and answer, which callbacks fill while the test body waits for them.
    std::mutex mutex;
    std::vector<std::string> refusals;
    gateway.setHandler([&](const HTTPRequest& rq, bool) {
        const std::string problem = check(gateway, rq);
        std::lock_guard lk(mutex);
        // A sound request is recorded too, as an empty string, so the size of the list equals the
        // number of requests received.
        refusals.push_back(problem);
        return MobileAnswer::json(problem.empty() ? R"({"resultCode":"103000"})" : R"({"resultCode":"200064"})");
    });

    Dictionary data = ZVSDKDataSource::requestData();
    // Taken out before the entry is erased, because it is needed for the encryption and then for
    // the wrapping.
    const std::string privateKey = stringValue(data, "privateKey");
    auto publicKey = ZVSDKSecure::rsaPublicKeyFromKeyString(stringValue(data, kZVPublicKeyCertificateKey));
    ASSERT_TRUE(publicKey);
    auto signer = ZVSecKey::privateKeyFromPEM(gateway.clientSigningKeyPEM());
    ASSERT_TRUE(signer);
    data.erase("privateKey");
    data.erase("appkey");
    auto plain = writeJSON(Value(data));
    ASSERT_TRUE(plain);
    // The result is already text. This same string is signed and sent, and changing it in between
    // would break the signature.
    const std::string cipher = ZVSDKSecure::AESCryptoWithString(*plain, privateKey, false);
    auto wrapped = ZVSDKSecure::rsaEncryptString(privateKey, publicKey);
    auto signature = ZVSDKSecure::rsaSignString(cipher, signer);
    ASSERT_TRUE(wrapped && signature);
    // The wrapped key and the signature are raw bytes and need base64 to fit into JSON; the
    // encrypted data goes in unchanged.
    const Value description = Value::dictionary(
        {{kZVHTTPRequestBody, Value::dictionary({{"encryptedKey", *ZVSDKSecure::base64StringFromData(Value(*wrapped))},
                                                 {"data", cipher},
                                                 {"sign", *ZVSDKSecure::base64StringFromData(Value(*signature))}})}});
    auto request = ZVService::requestWithURL(gateway.baseURL(true) + "/unisdk/api/check", "POST", description);
    ASSERT_TRUE(request);

    auto service = std::make_shared<ZVService>(ZVNetworkManager::networkClass());
    std::condition_variable cv;
    std::optional<Value> answer;
    const std::string der = gateway.certificateDER();
    // The gateway's certificate is handed over as DER bytes, not as PEM text or a file path.
    const Bytes pin(der.begin(), der.end());
    service->serviceNetwork()->startNetworkInService(service, kZVNetworkTypeGateway, request,
                                                     Dictionary{{kZVNetworkConfigCertificate, Value(pin)}},
                                                     [&](const Value& v) {
                                                         std::lock_guard lk(mutex);
                                                         answer = v;
                                                         cv.notify_all();
                                                     });
    std::unique_lock lk(mutex);
    // The predicate covers an answer that arrives before the wait begins. After the wait the lock
    // is held again, so refusals can be read without a race.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return answer.has_value(); }));
    // Exactly one request must have arrived; a silent repeat would make this two.
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0], "");
    EXPECT_EQ((*answer)["resultCode"].asString(), "103000");

    // Settings and the memory store are shared by the process, and later tests must not inherit
    // this gateway's certificate.
    Settings::shared().remove(kZVPublicKeyCertificateSetting);
    Settings::shared().remove("tls.caFile");
    ZVSDKStorage::resetMemory();
}

}  // namespace
