/*
 * Tests the China Mobile client's crypto helpers, its storage and its console logger. The helpers
 * are compared with fixed values and with a MobileGateway that serves here purely as the holder of
 * the opposite keys. The storage tests write through one call and read back through another, down
 * to the files on disk, and the logger test collects its output through a sink. Memory entries are
 * shared by the process, so the tests that set them also clear them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "carriers/china-mobile/ZVModules/ZVLogger/ZVConsoleLogger.h"
#include "carriers/china-mobile/ZVModules/ZVSecurity/ZVSDKSecure.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "gateways/MobileGateway.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Crypto.h"
#include "platform/security/Keychain.h"
#include "support/TempHome.h"

using namespace platform;

namespace {

// Accepts an empty string as well; the caller checks the length separately.
bool lowerHex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

// Copies byte for byte, zeros included, because the gateway's functions take binary data as
// strings.
std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A length of 0 or above 32 yields 32 characters; lengths from 1 to 32 are kept, so 31 stays 31
// and 40 becomes 32.
TEST(ZVSDKSecure, RandomIdentifiersKeepTheirFormAndDiffer) {
    struct Case {
        unsigned length;
        std::size_t expected;
    } cases[] = {{0, 32}, {1, 1}, {16, 16}, {31, 31}, {32, 32}, {40, 32}};
    for (const auto& c : cases) {
        const std::string id = ZVSDKSecure::randomIdWithLength(c.length);
        EXPECT_EQ(id.size(), c.expected) << c.length;
        EXPECT_TRUE(lowerHex(id)) << id;
    }
    // The set drops repeats, so its size stays at 200 only if no two values match. Sixteen hex
    // digits carry 64 bits, which makes a chance repeat among 200 practically impossible.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) seen.insert(ZVSDKSecure::randomIdWithLength(16));
    EXPECT_EQ(seen.size(), 200u);
}

TEST(ZVSDKSecure, DigestsAndEncodings) {
    // The expected text is the well-known MD5 of "abc". The flag of hexStringFromData picks
    // capitals when true.
    EXPECT_EQ(ZVSDKSecure::hexStringFromData(ZVSDKSecure::md5SignatureWithString("abc"), false),
              "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(ZVSDKSecure::md5SignatureWithString(std::nullopt).empty());
    EXPECT_EQ(ZVSDKSecure::hexStringFromData({0x0A, 0xFF}, true), "0AFF");
    EXPECT_EQ(ZVSDKSecure::hexStringFromData({0x0A, 0xFF}, false), "0aff");

    // Each word separated by a space is read as a 32-bit hex number and written lowest byte first:
    // "1" becomes 01 00 00 00 and "ff" becomes FF 00 00 00. In the same way 04030201 turns into 1,
    // 2, 3, 4.
    EXPECT_EQ(ZVSDKSecure::certificateDataFromHexString(Value("1 ff")), (Bytes{1, 0, 0, 0, 0xFF, 0, 0, 0}));
    EXPECT_EQ(ZVSDKSecure::certificateDataFromHexString(Value("04030201")), (Bytes{1, 2, 3, 4}));
    // One malformed word voids the whole result. The cases are no text, an empty word between two
    // spaces, letters outside hex, an empty word at the end, and nine digits, which exceed 32
    // bits.
    for (const char* bad : {"", "1  ff", "zz", "1 ", "123456789"}) {
        EXPECT_TRUE(ZVSDKSecure::certificateDataFromHexString(Value(bad)).empty()) << bad;
    }
    EXPECT_TRUE(ZVSDKSecure::certificateDataFromHexString(Value(7)).empty());

    EXPECT_EQ(ZVSDKSecure::base64StringFromData(Value(bytesOf("hello"))), "aGVsbG8=");
    // Encoding takes bytes and decoding takes text; the other type gives no value instead of being
    // converted.
    EXPECT_FALSE(ZVSDKSecure::base64StringFromData(Value("hello")));
    // The decoder skips characters outside the alphabet, such as the line break here and the star
    // below, and it also manages without the closing "=".
    EXPECT_EQ(ZVSDKSecure::base64DataFromString(Value("aGVs\nbG8=")), bytesOf("hello"));
    EXPECT_EQ(ZVSDKSecure::base64DataFromString(Value("a*GVsbG8")), bytesOf("hello"));
    // Empty text counts as a failure, not as zero bytes.
    EXPECT_FALSE(ZVSDKSecure::base64DataFromString(Value("")));
    EXPECT_FALSE(ZVSDKSecure::base64DataFromString(Value(Bytes{1})));
}

TEST(ZVSDKSecure, AESRoundTripAndFailures) {
    // The last argument selects the direction: false encrypts to base64 text and true decrypts it.
    // The non-ASCII characters show that the text is handled as bytes.
    const std::string cipher = ZVSDKSecure::AESCryptoWithString("号码 secret", "0123456789abcdef", false);
    ASSERT_FALSE(cipher.empty());
    EXPECT_EQ(ZVSDKSecure::AESCryptoWithString(cipher, "0123456789abcdef", true), "号码 secret");
    // A short key is padded with zeros: the same as giving the zeros.
    EXPECT_EQ(ZVSDKSecure::AESCryptoWithString(ZVSDKSecure::AESCryptoWithString("x", "k", false),
                                               std::string("k") + std::string(15, '\0'), true),
              "x");
    // Failures are reported as an empty string, whether the key is wrong, the input is not base64
    // or there is no input.
    EXPECT_EQ(ZVSDKSecure::AESCryptoWithString(cipher, "another key 1234", true), "");
    EXPECT_EQ(ZVSDKSecure::AESCryptoWithString("not base64!", "0123456789abcdef", true), "");
    EXPECT_EQ(ZVSDKSecure::AESCryptoWithString(std::nullopt, "k", false), "");
}

// The gateway opens what the client encrypts under the certificate the request data carries, and
// checks what it signs.
TEST(ZVSDKSecure, GatewayOpensTheEncryptionAndChecksTheSignature) {
    gateways::MobileGateway gateway;
    // The certificate arrives as hex words in text, the form that certificateDataFromHexString
    // reads.
    auto key = ZVSDKSecure::rsaPublicKeyFromKeyString(gateway.publicKeyCertificateWords());
    ASSERT_TRUE(key);
    const std::string privateKey = ZVSDKSecure::randomIdWithLength(16);
    auto cipher = ZVSDKSecure::rsaEncryptString(privateKey, key);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), 128u);  // one block of the 1024-bit key
    EXPECT_EQ(gateway.rsaDecrypt(asText(*cipher)), privateKey);
    EXPECT_FALSE(ZVSDKSecure::rsaEncryptString(std::string(200, 'x'), key));  // longer than a block

    auto signer = ZVSecKey::privateKeyFromPEM(gateway.clientSigningKeyPEM());
    ASSERT_TRUE(signer);
    auto signature = ZVSDKSecure::rsaSignString("msgid=1&appid=2", signer);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(gateway.verifyClientSignature("msgid=1&appid=2", asText(*signature)));
    // The same signature with one character of the message changed must fail; otherwise the
    // success above would prove little.
    EXPECT_FALSE(gateway.verifyClientSignature("msgid=1&appid=3", asText(*signature)));

    EXPECT_FALSE(ZVSDKSecure::rsaPublicKeyFromKeyString(std::nullopt));
    // These are well-formed hex words, but the eight bytes they give are no certificate.
    EXPECT_FALSE(ZVSDKSecure::rsaPublicKeyFromKeyString(std::string("01 02")));
    EXPECT_FALSE(ZVSDKSecure::rsaEncryptString("x", nullptr));
    EXPECT_FALSE(ZVSecKey::privateKeyFromPEM("not a key"));
}

// Memory entries outlive a single test, so TearDown clears them whatever the test left behind.
class ZVSDKStorageTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    void TearDown() override { ZVSDKStorage::resetMemory(); }
};

TEST_F(ZVSDKStorageTest, MemoryEntries) {
    ZVSDKStorage::setMemoryObject("A1", kZVStorageAppId);
    EXPECT_EQ(ZVSDKStorage::memoryObjectWithKey(kZVStorageAppId).asString(), "A1");
    EXPECT_TRUE(ZVSDKStorage::memoryObjectWithKey("absent").isNull());
    // Deleting tells whether there was something to delete, so the second attempt returns false.
    EXPECT_TRUE(ZVSDKStorage::deleteMemoryObjectWithKey(kZVStorageAppId));
    EXPECT_FALSE(ZVSDKStorage::deleteMemoryObjectWithKey(kZVStorageAppId));
}

// Readers and deleters name the class they expect. A mismatch reads as null, and a mismatched
// delete is refused and leaves the entry in place, which the successful delete after it confirms.
TEST_F(ZVSDKStorageTest, PersistentEntriesCheckTheirClass) {
    ZVSDKStorage::setPersistentObject("id-1", kZVStorageUniqueIdKey);
    EXPECT_EQ(ZVSDKStorage::persistentObjectWithKey(kZVStorageUniqueIdKey, "NSString").asString(), "id-1");
    EXPECT_TRUE(ZVSDKStorage::persistentObjectWithKey(kZVStorageUniqueIdKey, "NSDictionary").isNull());
    EXPECT_FALSE(ZVSDKStorage::deletePersistentObjectWithKey(kZVStorageUniqueIdKey, "NSMutableDictionary"));
    EXPECT_TRUE(ZVSDKStorage::deletePersistentObjectWithKey(kZVStorageUniqueIdKey, "NSString"));
    EXPECT_TRUE(ZVSDKStorage::persistentObjectWithKey(kZVStorageUniqueIdKey, "NSString").isNull());
}

// The scrip record survives in the keychain file and never reaches the user defaults in the clear.
TEST_F(ZVSDKStorageTest, ScripCacheStaysOutOfTheUserDefaults) {
    const Value record = Value::dictionary({{"phonescrip", "SCRIP-SECRET-123"},
                                            {"phonescripED", "1766764800000"},
                                            {"securityPhone", "138****0000"},
                                            {"operatortype", "1"}});
    ZVSDKStorage::setPersistentObject(record, kZVStorageScripCacheKey);
    EXPECT_EQ(ZVSDKStorage::persistentObjectWithKey(kZVStorageScripCacheKey, "NSMutableDictionary"), record);
    // Pushes pending changes to disk first; otherwise the search below could pass merely because
    // the file was not up to date.
    UserDefaults::standardUserDefaults().synchronize();
    EXPECT_TRUE(UserDefaults::standardUserDefaults().objectForKey(kZVStorageScripCacheKey).isNull());
    const std::string defaultsPath = UserDefaults::standardUserDefaults().path();
    // With no defaults written there may be no file, and then there is nothing to search.
    if (std::filesystem::exists(defaultsPath)) {
        std::ifstream in(defaultsPath);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find("SCRIP-SECRET-123"), std::string::npos);
    }
    // The name has to match the one the storage writes under, or the existence check fails.
    const std::string itemFile = Keychain("HollinUISDK").filePath();
    ASSERT_TRUE(std::filesystem::exists(itemFile));
    // Masking with group_read leaves nothing when the file's group may not read it.
    EXPECT_EQ(std::filesystem::status(itemFile).permissions() & std::filesystem::perms::group_read,
              std::filesystem::perms::none);
    EXPECT_TRUE(ZVSDKStorage::deletePersistentObjectWithKey(kZVStorageScripCacheKey, "NSMutableDictionary"));
    EXPECT_TRUE(ZVSDKStorage::persistentObjectWithKey(kZVStorageScripCacheKey, "NSDictionary").isNull());
}

TEST(ZVConsoleLogger, MasksSecretsAtAnyDepthAndPrintsOnlyWhenAsked) {
    std::vector<std::string> lines;
    ZVConsoleLogger::setSink([&](const std::string& l) { lines.push_back(l); });
    // The secrets sit at different depths: two in a nested dictionary and one in a dictionary
    // inside an array. msgid is the control that proves the remaining content is still printed.
    const Value content = Value::dictionary({{"HTTP-Body", Value::dictionary({{"appkey", "AK-SECRET"},
                                                                             {"scrip", "SC-SECRET"},
                                                                             {"msgid", "m1"}})},
                                             {"list", Value::array({Value::dictionary({{"token", "TK-SECRET"}})})}});
    ZVConsoleLogger::printConsoleWithTitile("title", content, false);
    EXPECT_TRUE(lines.empty());
    ZVConsoleLogger::printConsoleWithTitile("title", content, true);
    ZVConsoleLogger::internalPrintConsoleWithTitile("internal", content);  // debug switch off
    // Internal printing follows this switch in the memory store, whereas the public call follows
    // its own last argument.
    ZVSDKStorage::setMemoryObject(true, kZVStorageDebugControl);
    ZVConsoleLogger::internalPrintConsoleWithTitile("internal", content);
    // Undone before the ASSERT, which leaves the test on failure. The sink refers to the local
    // vector and must not outlive it.
    ZVSDKStorage::resetMemory();
    ZVConsoleLogger::setSink(nullptr);
    // Of the four print calls two stay silent, the one passed false and the internal one before
    // the switch was set.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) {
        for (const char* secret : {"AK-SECRET", "SC-SECRET", "TK-SECRET"}) EXPECT_EQ(l.find(secret), std::string::npos) << l;
        EXPECT_NE(l.find("m1"), std::string::npos);
    }
}

}  // namespace
