/*
 * Checks the AES and RSA helpers by undoing or rebuilding their results with the platform's own
 * crypto calls, so an error shared by both directions of a helper would still show. The AES tests
 * need no state: text and key go in, hex comes out. The RSA tests share a fixture whose private
 * key opens what the helper wrapped with the public one. The public key reaches the helper either
 * as an argument or through a process-wide setting, which must be stored before the one-argument
 * call and is removed after each RSA test.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <thread>
#include <vector>

#include "carriers/china-unicom/KivCryptUtil.h"
#include "carriers/china-unicom/KivMultConfig.h"
#include "UnicomTestSupport.h"
#include "platform/foundation/Settings.h"
#include "platform/security/Crypto.h"

using platform::Bytes;

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative char values.
std::string upperOf(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(KivCryptUtilAES, RoundTripGivesLowercaseHexOfWholeBlocks) {
    // The samples cover no bytes, less than a block, exactly one block, and UTF-8 text with
    // multi-byte characters, whose size counts bytes and not characters.
    for (const std::string plain : {"", "a", "0123456789abcdef", "{\"code\":\"0\",\"msg\":\"成功\"}"}) {
        const auto cipher = KivCryptUtil::encryptAES(plain, "ABCDEF0123456789");
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->size() % 32, 0u);
        // Padding adds at least one byte, so a full block grows by another: 0 bytes give 1 block
        // or 32 digits, 16 bytes give 16 / 16 + 1 = 2 blocks or 64 digits.
        EXPECT_EQ(cipher->size(), (plain.size() / 16 + 1) * 32);
        EXPECT_EQ(cipher->find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(KivCryptUtil::decryptAES(*cipher, "ABCDEF0123456789"), plain);
    }
}

TEST(KivCryptUtilAES, KeyIsFirstSixteenBytesZeroPadded) {
    // The 19-byte key loses its last three bytes. Comparing two separate calls works because equal
    // text and key give equal cipher text; there is no random part.
    EXPECT_EQ(KivCryptUtil::encryptAES("hello", "0123456789ABCDEFxyz"),
              KivCryptUtil::encryptAES("hello", "0123456789ABCDEF"));
    // A short key is padded with zero bytes, as the raw cipher shows.
    Bytes key = platform::bytesOf("short");
    key.resize(16, 0);
    // Builds the expected cipher text without the helper, which pins the fixed initial vector as
    // well as the padding: 5 key bytes plus 11 zeros.
    const auto raw = platform::aesCbcEncrypt(platform::bytesOf("hello"), key, platform::bytesOf("1357913579135791"));
    ASSERT_TRUE(raw);
    EXPECT_EQ(KivCryptUtil::encryptAES("hello", "short"), platform::hexEncode(*raw));
    // The two keys differ at bytes 5 and 6, inside the 16 that count, so padding must not make
    // them equal.
    EXPECT_NE(KivCryptUtil::encryptAES("hello", "short"), KivCryptUtil::encryptAES("hello", "shorter"));
}

TEST(KivCryptUtilAES, DecryptionEdges) {
    const auto cipher = KivCryptUtil::encryptAES("payload", "k");
    ASSERT_TRUE(cipher);
    // A final odd digit is ignored.
    EXPECT_EQ(KivCryptUtil::decryptAES(*cipher + "7", "k"), "payload");
    // Encryption writes lowercase digits, but decryption takes both cases.
    EXPECT_EQ(KivCryptUtil::decryptAES(upperOf(*cipher), "k"), "payload");
    // Wrong key (bad padding, or garbage that is not UTF-8 at worst), damaged or non-hex input.
    const auto wrong = KivCryptUtil::decryptAES(*cipher, "other");
    // Either outcome is accepted, because garbage can happen to end in bytes that pass as padding.
    EXPECT_TRUE(!wrong || *wrong != "payload");
    // 30 digits are 15 bytes, one short of a block.
    EXPECT_FALSE(KivCryptUtil::decryptAES(cipher->substr(0, 30), "k"));
    // The length stays right here, so the refusal can come from nothing but the two non-hex
    // characters.
    EXPECT_FALSE(KivCryptUtil::decryptAES("zz" + cipher->substr(2), "k"));
    // Even an empty text encrypts to one block, so empty input is never a valid cipher.
    EXPECT_FALSE(KivCryptUtil::decryptAES("", "k"));
    EXPECT_FALSE(KivCryptUtil::baseAES("x", "k", 2));
    // Plain bytes that are not UTF-8 answer none.
    const auto raw = platform::aesCbcEncrypt(Bytes{0xff, 0xfe}, Bytes(16, 0), platform::bytesOf("1357913579135791"));
    ASSERT_TRUE(raw);
    // 0xff and 0xfe occur in no UTF-8 text, so the result cannot be handed back as a string.
    EXPECT_FALSE(KivCryptUtil::decryptAES(platform::hexEncode(*raw), ""));
}

class KivCryptUtilRSA : public ::testing::Test {
protected:
    // The setting outlives the test object; left in place, it would give the test for a missing
    // key a key after all.
    void TearDown() override { platform::Settings::shared().remove(KivMultConfig::kRSAKeySetting); }

    // The plain text that the blocks of base64 `cipher` carry.
    std::optional<std::string> open(const std::string& cipher, std::size_t blockSize = 128) const {
        const auto bytes = platform::base64Decode(cipher);
        // Partial blocks are refused before the loop, which lets the loop cut full slices without
        // running past the end. 128 bytes is the block of a 1024-bit key.
        if (!bytes || bytes->empty() || bytes->size() % blockSize) return std::nullopt;
        std::string plain;
        for (std::size_t off = 0; off < bytes->size(); off += blockSize) {
            // Each block was padded and encrypted separately, so each is opened separately and the
            // pieces are joined in order.
            const auto block = keys.decrypt(Bytes(bytes->begin() + static_cast<long>(off),
                                                  bytes->begin() + static_cast<long>(off + blockSize)));
            if (!block) return std::nullopt;
            plain += platform::textOf(*block);
        }
        return plain;
    }

    unicomtest::TempHome home;
    unicomtest::RSAKeyPair keys;
};

TEST_F(KivCryptUtilRSA, SessionKeyWrapsIntoOneBlock) {
    platform::Settings::shared().set(KivMultConfig::kRSAKeySetting, keys.publicKeyBase64());
    const auto wrapped = KivCryptUtil::encryptRSA("0123456789ABCDEF");
    ASSERT_TRUE(wrapped);
    // 128 bytes make 43 base64 groups of three, the last one padded, and 43 * 4 = 172 characters.
    EXPECT_EQ(wrapped->size(), 172u);
    EXPECT_EQ(wrapped->find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(open(*wrapped), "0123456789ABCDEF");
    // Fresh padding every time.
    EXPECT_NE(KivCryptUtil::encryptRSA("0123456789ABCDEF"), wrapped);
}

TEST_F(KivCryptUtilRSA, LongTextIsCutIntoBlocks) {
    // A 128-byte block carries at most 117 bytes of text, as the padding takes at least 11.
    const std::string text(300, 'x');  // 117 + 117 + 66
    const auto wrapped = KivCryptUtil::encryptRSA(text, keys.publicKeyBase64());
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(platform::base64Decode(*wrapped)->size(), 3u * 128);
    EXPECT_EQ(open(*wrapped), text);
}

TEST_F(KivCryptUtilRSA, KeyTextFormsImportAlike) {
    const std::string bare = keys.publicKeyBase64();
    std::string wrappedLines;
    // Lines of 64 characters as in PEM text; substr shortens the last one by itself.
    for (std::size_t i = 0; i < bare.size(); i += 64) wrappedLines += bare.substr(i, 64) + "\r\n";
    const std::vector<std::string> forms = {
        bare,
        "-----BEGIN PUBLIC KEY-----\n" + wrappedLines + "-----END PUBLIC KEY-----\n",
        " \t" + wrappedLines,
    };
    for (const auto& form : forms) {
        const auto wrapped = KivCryptUtil::encryptRSA("abc", form);
        ASSERT_TRUE(wrapped) << form;
        EXPECT_EQ(open(*wrapped), "abc");
    }
}

TEST_F(KivCryptUtilRSA, MissingOrBadKeyAnswersNone) {
    EXPECT_FALSE(KivCryptUtil::encryptRSA("abc"));  // no carrier key set
    EXPECT_FALSE(KivCryptUtil::encryptRSA(""));
    // Empty text is refused even with a good key, unlike in encryptData, which answers empty
    // bytes.
    EXPECT_FALSE(KivCryptUtil::encryptRSA("", keys.publicKeyBase64()));
    EXPECT_FALSE(KivCryptUtil::encryptRSA("abc", ""));
    // Well-formed base64 is not enough; the decoded bytes must also have the structure of a public
    // key.
    EXPECT_FALSE(KivCryptUtil::encryptRSA("abc", "bm90IGEga2V5"));
    EXPECT_FALSE(KivCryptUtil::addPublicKey("!!!!"));
}

TEST_F(KivCryptUtilRSA, HeaderStrip) {
    const Bytes der = keys.publicKeyDER();
    const auto inner = KivCryptUtil::stripPublicKeyHeader(der);
    ASSERT_TRUE(inner);
    ASSERT_FALSE(inner->empty());
    // 0x30 is the DER tag of a SEQUENCE.
    EXPECT_EQ((*inner)[0], 0x30);  // the RSAPublicKey sequence
    // Compares from the back, so the inner key must be the unchanged tail of the input. This
    // presumes that it is no longer than the input.
    EXPECT_TRUE(std::equal(inner->rbegin(), inner->rend(), der.rbegin()));

    // Works on a fresh copy, so each bad case differs from the good key in one byte. Counting from
    // 0 in the layout below, 13 lies in the algorithm identifier, 16 is the NULL tag, 18 the BIT
    // STRING tag and 21 the count of unused bits.
    auto changed = [&](std::size_t index, std::uint8_t value) {
        Bytes d = der;
        d[index] = value;
        return d;
    };
    // der: 30 81 9F | 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 | 03 81 8D | 00 ...
    const std::vector<std::pair<const char*, Bytes>> bad = {
        {"not a sequence", changed(0, 0x31)},
        {"other algorithm", changed(13, 0x02)},
        {"no NULL parameters", changed(16, 0x04)},
        {"not a bit string", changed(18, 0x04)},
        {"unused bits", changed(21, 0x01)},
        {"empty", {}},
        {"truncated header", Bytes(der.begin(), der.begin() + 10)},
        {"truncated before key", Bytes(der.begin(), der.begin() + 21)},
    };
    for (const auto& [name, bytes] : bad) EXPECT_FALSE(KivCryptUtil::stripPublicKeyHeader(bytes)) << name;
    const std::string bitsKey = platform::base64Encode(changed(21, 0x01));
    // The import by base64 text must apply the same header check as the direct call.
    EXPECT_FALSE(KivCryptUtil::addPublicKey(bitsKey));
}

TEST_F(KivCryptUtilRSA, EmptyPlainGivesEmptyBytes) {
    const auto key = KivCryptUtil::addPublicKey(keys.publicKeyBase64());
    ASSERT_TRUE(key);
    // A present but empty result differs from none, which the null key below gives.
    EXPECT_EQ(KivCryptUtil::encryptData({}, key), Bytes{});
    EXPECT_FALSE(KivCryptUtil::encryptData({1}, nullptr));
}

TEST_F(KivCryptUtilRSA, ConcurrentWrappingUnderTheSharedTag) {
    platform::Settings::shared().set(KivMultConfig::kRSAKeySetting, keys.publicKeyBase64());
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never moves and each thread writes its own
    // slot without a lock.
    std::vector<std::optional<std::string>> results(6);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = KivCryptUtil::encryptRSA("KEY" + std::to_string(i)); });
    // All writes must be finished before the results are read.
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i]);
        // Each slot must open to its own number, so a result mixed up between calls would show.
        EXPECT_EQ(open(*results[i]), "KEY" + std::to_string(i));
    }
}

}  // namespace
