/*
 * Checks the text and data ciphers, key and id helpers, the keychain file and the login token by
 * making a value, reading it back and then damaging it. Readers are expected to return nothing for
 * a wrong key or altered input, which the tests keep apart from a valid empty text.
 * damagedVariants() supplies the same set of broken inputs to the 3DES and AES text forms. The
 * token tests share one vendor configuration, whose secret seals the token and whose access id
 * stays readable in its header.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/GQSecurityUtils.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "platform/security/Crypto.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using platform::Bytes;

namespace {

// Keeps empty fields, so "a,,b" gives three parts and an empty string gives one. Field positions
// carry meaning, so dropping an empty one would shift all that follow.
std::vector<std::string> splitComma(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto pos = s.find(',', start);
        // On the last field pos is npos, and the huge length is cut to the end of the text. After
        // a trailing comma start equals the size, which substr accepts and turns into an empty
        // field.
        out.push_back(s.substr(start, pos - start));
        if (pos == std::string::npos) return out;
        start = pos + 1;
    }
}

// Variants of a valid Base64 cipher text that must never open.
std::vector<std::pair<std::string, std::string>> damagedVariants(const std::string& good) {
    // Needs a valid cipher text of at least 8 bytes, as the result is used without a check.
    auto raw = *platform::base64Decode(good);
    Bytes lastFlipped = raw;
    // XOR with a value other than zero is certain to change the byte, whatever it was.
    lastFlipped.back() ^= 0x5A;
    Bytes shortened(raw.begin(), raw.end() - 1);
    // Eight bytes are one 3DES block, just the iv. For AES they are half an iv, so the text is too
    // short in both forms.
    Bytes ivOnly(raw.begin(), raw.begin() + 8);
    return {
        {"empty", ""},
        {"not base64", "%%%%"},
        {"base64 with a newline", good + "\n"},
        {"cut in the middle of a symbol", good.substr(0, good.size() - 1)},
        {"last block damaged", platform::base64Encode(lastFlipped)},
        {"not whole blocks", platform::base64Encode(shortened)},
        {"iv only", platform::base64Encode(ivOnly)},
        {"plain text", "600000,hello,world"},
        {"binary", std::string("\0\xff\x10\x80", 4)},
    };
}

TEST(GQSecurityUtilsInfo, EncryptedInfoStringDecryptsToItsCommaFields) {
    const std::string bundleId = "com.example.host";
    // Nine fields, the eighth of them empty, to show that a gap survives encryption and splitting.
    const std::string plain = "cmId,cmSecret,cuId,cuSecret,ctId,ctSecret,scene-01,,1";
    auto info = GQSecurityUtils::encrypt3DES(plain, bundleId);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->find("cmSecret"), std::string::npos);
    EXPECT_NE(*info, *GQSecurityUtils::encrypt3DES(plain, bundleId)) << "a fresh iv every time";

    auto opened = GQSecurityUtils::decrypt3DES(*info, bundleId);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);
    auto fields = splitComma(*opened);
    ASSERT_EQ(fields.size(), 9u);
    EXPECT_EQ(fields[3], "cuSecret");
    EXPECT_EQ(fields[6], "scene-01");
    EXPECT_EQ(fields[7], "");
    EXPECT_EQ(fields[8], "1");

    auto chinese = GQSecurityUtils::encrypt3DES("编号,密钥", bundleId);
    ASSERT_TRUE(chinese);
    EXPECT_EQ(GQSecurityUtils::decrypt3DES(*chinese, bundleId), "编号,密钥");
    // An empty text must come back as an empty string, which is a different result from the
    // nothing returned on failure.
    EXPECT_EQ(GQSecurityUtils::decrypt3DES(*GQSecurityUtils::encrypt3DES("", bundleId), bundleId), "");
}

// The bundle id acts as the key, so a change of case or a trailing space must be enough to keep
// the text closed.
TEST(GQSecurityUtilsInfo, WrongBundleIdOrDamagedTextGivesNothing) {
    const std::string bundleId = "com.example.host";
    auto info = GQSecurityUtils::encrypt3DES("a,b,c,d,e,f,scene,x", bundleId);
    ASSERT_TRUE(info);
    for (const char* other : {"com.example.hosT", "com.example.host ", "", "com.other"})
        EXPECT_FALSE(GQSecurityUtils::decrypt3DES(*info, other)) << other;
    for (const auto& [what, text] : damagedVariants(*info))
        EXPECT_FALSE(GQSecurityUtils::decrypt3DES(text, bundleId)) << what;
    // An empty bundle id is refused when encrypting too, not just when reading.
    EXPECT_FALSE(GQSecurityUtils::encrypt3DES("x", ""));
}

// Characters after the sixteenth have no effect, which is why the full key and its first 16
// characters open the same text.
TEST(GQSecurityUtilsAES, TextReadsBackWithTheFirstSixteenKeyBytes) {
    const std::string key = "0123456789abcdef-tail-ignored";
    const std::string json = R"({"a":"中文","b":[1,2,3]})";
    auto c = GQSecurityUtils::encryptAES(json, key);
    ASSERT_TRUE(c);
    EXPECT_EQ(GQSecurityUtils::decryptAES(*c, key), json);
    EXPECT_EQ(GQSecurityUtils::decryptAES(*c, "0123456789abcdef"), json);
    EXPECT_NE(*c, *GQSecurityUtils::encryptAES(json, key));

    // The fixed wire form: Base64(iv || AES-128-CBC) that a plain OpenSSL call opens.
    auto raw = platform::base64Decode(*c);
    ASSERT_TRUE(raw);
    // After the 16-byte iv the rest must be whole 16-byte blocks.
    ASSERT_EQ((raw->size() - 16) % 16, 0u);
    // Opens the text without GQSecurityUtils, so a change to the layout fails here even if both of
    // its own methods changed together.
    auto plain = platform::aesCbcDecrypt(Bytes(raw->begin() + 16, raw->end()), platform::bytesOf("0123456789abcdef"),
                                         Bytes(raw->begin(), raw->begin() + 16));
    ASSERT_TRUE(plain);
    EXPECT_EQ(platform::textOf(*plain), json);

    auto empty = GQSecurityUtils::encryptAES("", key);
    ASSERT_TRUE(empty);
    EXPECT_EQ(GQSecurityUtils::decryptAES(*empty, key), "");
}

TEST(GQSecurityUtilsAES, ShortKeyWrongKeyOrDamagedTextGivesNothing) {
    const std::string key = "0123456789abcdef";
    // Fifteen characters, one short of the 16 that are needed; the key is not padded to fit.
    EXPECT_FALSE(GQSecurityUtils::encryptAES("x", "0123456789abcde"));
    EXPECT_FALSE(GQSecurityUtils::encryptAES("x", ""));
    // A lone 0xFF byte is not valid UTF-8, so the text form rejects it before there is anything to
    // encrypt.
    EXPECT_FALSE(GQSecurityUtils::encryptAES(std::string("\xff", 1), key));
    auto c = GQSecurityUtils::encryptAES("vendor_access_secret value", key);
    ASSERT_TRUE(c);
    EXPECT_FALSE(GQSecurityUtils::decryptAES(*c, "0123456789abcde"));
    // Many wrong keys: none may pass as text, whatever the padding happens to look like.
    for (int i = 0; i < 200; ++i) {
        std::string wrong = "wrong-key-" + std::to_string(1000000 + i);
        EXPECT_FALSE(GQSecurityUtils::decryptAES(*c, wrong)) << wrong;
    }
    for (const auto& [what, text] : damagedVariants(*c)) EXPECT_FALSE(GQSecurityUtils::decryptAES(text, key)) << what;
}

TEST(GQSecurityUtilsAES, DataFormWithTheCacheIvReadsBackUnchanged) {
    const Bytes key = platform::bytesOf(GQSecurityUtils::getASK());
    const Bytes iv = platform::bytesOf(GQSecurityUtils::kDiskCacheIV);
    // 300 is 18 blocks of 16 plus 12 bytes, so the last block needs padding and its removal is
    // tested too.
    Bytes archive(300);
    // The conversion keeps the low 8 bits, so index 37 gives 259 and is stored as 3. The result is
    // binary data that the text form would not accept.
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<std::uint8_t>(i * 7);
    auto c = GQSecurityUtils::encryptAESWithData(archive, key, iv);
    ASSERT_TRUE(c);
    // With key and iv both fixed, equal input gives equal output, unlike the text form, which
    // picks a new iv on each call.
    EXPECT_EQ(*c, *GQSecurityUtils::encryptAESWithData(archive, key, iv)) << "fixed iv: same bytes";
    EXPECT_EQ(GQSecurityUtils::decryptAESWithData(*c, key, iv), archive);

    Bytes flipped = *c;
    flipped.back() ^= 0x01;
    Bytes otherKey = key;
    // One changed bit in the key has to be enough for nothing to be returned.
    otherKey[0] ^= 0x01;
    EXPECT_FALSE(GQSecurityUtils::decryptAESWithData(flipped, key, iv));
    EXPECT_FALSE(GQSecurityUtils::decryptAESWithData(*c, otherKey, iv));
    EXPECT_FALSE(GQSecurityUtils::decryptAESWithData({}, key, iv));
    // Wrong sizes are refused rather than padded or cut: a 15-byte key, an 8-byte iv and, when
    // reading, a missing iv.
    EXPECT_FALSE(GQSecurityUtils::encryptAESWithData(archive, Bytes(15, 1), iv));
    EXPECT_FALSE(GQSecurityUtils::encryptAESWithData(archive, key, Bytes(8, 1)));
    EXPECT_FALSE(GQSecurityUtils::decryptAESWithData(*c, key, {}));
}

TEST(GQSecurityUtilsKeys, AskIsStableLongEnoughAndOverridable) {
    const std::string ask = GQSecurityUtils::getASK();
    // The key is used for AES elsewhere in these tests, which needs at least 16 bytes.
    EXPECT_GE(ask.size(), 16u);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and no lock or
    // reallocation is involved.
    std::vector<std::string> seen(4);
    for (auto& s : seen) threads.emplace_back([&s] { s = GQSecurityUtils::getASK(); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, ask);

    platform::Settings::shared().set("security.ask", "an-overriding-key-text");
    EXPECT_EQ(GQSecurityUtils::getASK(), "an-overriding-key-text");
    // Settings are shared by the process; leaving the override in place would change the key for
    // later tests.
    platform::Settings::shared().remove("security.ask");
    EXPECT_EQ(GQSecurityUtils::getASK(), ask);
}

TEST(GQSecurityUtilsKeys, Md5AndUuids) {
    EXPECT_EQ(GQSecurityUtils::encryptMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    std::set<std::string> ids;
    // A set drops duplicates, so 100 entries mean that no two ids were equal.
    for (int i = 0; i < 100; ++i) ids.insert(GQSecurityUtils::randomUUIDString());
    EXPECT_EQ(ids.size(), 100u);
    // 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(ids.begin()->size(), 36u);
}

TEST(GQSecurityUtilsKeychain, SavedItemLoadsInALaterRunFromAnOwnerOnlyFile) {
    std::string tmpl = (fs::temp_directory_path() / "gqsec-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Moves the keychain file into a temporary home, so the test starts without stored items and
    // leaves the user's own untouched.
    platform::Settings::shared().set("app.home", tmpl);
    EXPECT_FALSE(GQSecurityUtils::KeyChainLoad("NVK_UniqueId_com.example.host"));
    GQSecurityUtils::KeyChainSave("NVK_UniqueId_com.example.host", "0A1B2C");
    EXPECT_EQ(GQSecurityUtils::KeyChainLoad("NVK_UniqueId_com.example.host"), "0A1B2C");
    struct stat st {};
    ASSERT_EQ(::stat((tmpl + "/Library/Keychains/Pirelox.json").c_str(), &st), 0);
    // Masks out the file type bits. What remains must be read and write for the owner and nothing
    // for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    platform::Settings::shared().remove("app.home");
    std::error_code ec;
    fs::remove_all(tmpl, ec);
}

// Supplies a configuration with all four fields filled. Tests that need a gap in it change a copy.
class GQSecurityUtilsToken : public ::testing::Test {
protected:
    GQSecurityUtilsToken() {
        config_.sceneCode = "scene-01";
        config_.vendorKey = "ct_sjl";
        config_.vendorAccessId = "8138111118";
        config_.vendorAccessSecret = "S3cr3t-Access-Secret-Value";
    }
    NVKVendorConfig config_;
};

TEST_F(GQSecurityUtilsToken, LoginTokenOpensWithTheSecretAndCarriesEveryClaim) {
    testsupport::ManualClock clock;
    // 0.25 has an exact binary form, so the expected 1700000000250 milliseconds involve no
    // rounding.
    platform::Clock::setWallTime(1700000000.25);
    const std::string accessCode = "nm0AC-ACCESS-CODE-12345";
    const std::string csrf = GQSecurityUtils::buildCsrfWithAccessCode(accessCode);
    ASSERT_EQ(csrf.size(), 64u);
    EXPECT_EQ(csrf.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The value has a random part: the same access code gives a different result on each call, so
    // it can't be recomputed later and must be kept.
    EXPECT_NE(csrf, GQSecurityUtils::buildCsrfWithAccessCode(accessCode));

    auto token = GQSecurityUtils::getTokenWithAccessCode(accessCode, csrf, &config_);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->rfind("NVK1.", 0), 0u);
    // None of these may be readable in the token. The access id is left out of the list because
    // the header carries it in the open.
    for (const std::string& secret : {accessCode, csrf, *config_.vendorAccessSecret, *config_.sceneCode})
        EXPECT_EQ(token->find(secret), std::string::npos) << secret;
    EXPECT_NE(*token, *GQSecurityUtils::getTokenWithAccessCode(accessCode, csrf, &config_));

    // The access id can be read without the secret, which lets a receiver find the matching secret
    // before opening the token.
    EXPECT_EQ(GQSecurityUtils::tokenAccessId(*token), config_.vendorAccessId);
    auto c = GQSecurityUtils::openToken(*token, *config_.vendorAccessSecret);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->accessId, config_.vendorAccessId);
    EXPECT_EQ(c->accessCode, accessCode);
    EXPECT_EQ(c->csrf, csrf);
    EXPECT_EQ(c->vendorKey, "ct_sjl");
    EXPECT_EQ(c->sceneCode, "scene-01");
    EXPECT_EQ(c->timestampMs, 1700000000250);
    EXPECT_EQ(c->nonce.size(), 32u);
}

TEST_F(GQSecurityUtilsToken, VerificationTokenHasNoCsrf) {
    auto token = GQSecurityUtils::getTokenWithAccessCode("code", std::nullopt, &config_);
    ASSERT_TRUE(token);
    auto c = GQSecurityUtils::openToken(*token, *config_.vendorAccessSecret);
    ASSERT_TRUE(c);
    // A missing csrf stays missing after the round trip and does not turn into an empty string.
    EXPECT_FALSE(c->csrf);
    EXPECT_EQ(c->accessCode, "code");
}

TEST_F(GQSecurityUtilsToken, WrongSecretOrAnyChangedCharacterFailsToOpen) {
    auto token = GQSecurityUtils::getTokenWithAccessCode("code-1", "csrf", &config_);
    ASSERT_TRUE(token);
    // Differs from the real secret just in the case of its last letter.
    EXPECT_FALSE(GQSecurityUtils::openToken(*token, "S3cr3t-Access-Secret-ValuE"));
    EXPECT_FALSE(GQSecurityUtils::openToken(*token, ""));
    for (std::size_t i = 0; i < token->size(); ++i) {
        std::string t = *token;
        // Writes A, or B where an A already stood, so each round really changes one character. The
        // loop also covers the prefix and the dots.
        t[i] = t[i] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(GQSecurityUtils::openToken(t, *config_.vendorAccessSecret)) << "position " << i;
    }
    // The access id in the header is bound to the sealed part.
    const std::string swapped = "NVK1." + platform::base64UrlEncode(platform::bytesOf("other-id")) +
                                token->substr(token->find('.', 5));
    EXPECT_FALSE(GQSecurityUtils::openToken(swapped, *config_.vendorAccessSecret));
    // Covers wrong shapes: nothing, too few parts, empty parts, one part too many, another prefix
    // and a cut-off end.
    for (const std::string& bad : {std::string(), std::string("NVK1"), std::string("NVK1.."), *token + ".x",
                                   "NVK2" + token->substr(4), token->substr(0, token->size() - 10)})
        EXPECT_FALSE(GQSecurityUtils::openToken(bad, *config_.vendorAccessSecret)) << bad;
}

TEST_F(GQSecurityUtilsToken, MissingConfigOrAccessCodeGivesNoToken) {
    EXPECT_FALSE(GQSecurityUtils::getTokenWithAccessCode("code", std::nullopt, nullptr));
    EXPECT_FALSE(GQSecurityUtils::getTokenWithAccessCode("", std::nullopt, &config_));
    NVKVendorConfig noSecret = config_;
    // The secret is set but empty, which must count as missing just like an absent one.
    noSecret.vendorAccessSecret = std::string();
    EXPECT_FALSE(GQSecurityUtils::getTokenWithAccessCode("code", std::nullopt, &noSecret));
    EXPECT_EQ(GQSecurityUtils::buildCsrfWithAccessCode(""), "");
}

// The operator id follows the exact vendor key, with 0 for an unknown or missing one; case
// matters, so "CU_XW" gives 0. Validity is separate: it needs the access id and secret, and the
// last check shows that a key without an operator id can still be valid.
TEST(NVKVendorConfigRecord, OperatorIdAndValidity) {
    NVKVendorConfig c;
    EXPECT_EQ(c.operatorId(), 0);
    EXPECT_FALSE(c.isValid());
    c.vendorKey = "ct_sjl";
    EXPECT_EQ(c.operatorId(), 3);
    c.vendorAccessSecret = "s";
    EXPECT_FALSE(c.isValid()) << "empty access id";
    c.vendorAccessId = "i";
    EXPECT_TRUE(c.isValid());
    c.vendorKey = "cm_zyhl";
    EXPECT_EQ(c.operatorId(), 1);
    c.vendorKey = "cu_xw";
    EXPECT_EQ(c.operatorId(), 2);
    c.vendorKey = "CU_XW";
    EXPECT_EQ(c.operatorId(), 0);
    EXPECT_TRUE(c.isValid());
}

}  // namespace
