/*
 * Checks ciphers, digests, random values, text encodings and byte comparison against fixed
 * answers, round trips and refusals. Two helpers build the inputs: one turns hex text into bytes,
 * the other gives the run 0, 1, 2 and so on, so a key or nonce of a wanted length needs no
 * literal. Operations that can refuse give a result that tests false, and the refusal cases look
 * only at that. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/security/Crypto.h"

using platform::Bytes;

namespace {

// Takes two digits at a time in base 16, so "2b7e" gives 0x2b, 0x7e. The bound i + 1 < size
// ignores an odd last digit and yields no bytes for an empty string; a pair that does not start
// with a number makes std::stoi throw.
Bytes hex(const std::string& h) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The cast keeps the low eight bits, so the run wraps to 0 after 255 and counting(256) holds each
// byte value once. counting(0) is empty and serves as a key of no length.
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

}  // namespace

TEST(AesCbc, MatchesKnownVectorAndReadsBackForEveryKeySize) {
    // First block of the SP 800-38A CBC example; the second block is the padding.
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = counting(16);
    const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172a");
    auto c = platform::aesCbcEncrypt(plain, key, iv);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->size(), 32u);
    EXPECT_EQ(platform::hexEncode(Bytes(c->begin(), c->begin() + 16)), "7649abac8119b246cee98e9b12e9197d");

    for (std::size_t keySize : {16u, 24u, 32u}) {
        // The lengths lie on both sides of a block border, where padding goes wrong most easily,
        // plus the empty text and one of many blocks.
        for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 1000u}) {
            const Bytes k = counting(keySize);
            const Bytes p(len, 0xA5);
            auto enc = platform::aesCbcEncrypt(p, k, iv);
            ASSERT_TRUE(enc) << keySize << "/" << len;
            // Padding adds 1 to 16 bytes even when the text already fills its blocks: 0 and 15
            // bytes give 16, 16 and 17 give 32, and 1000 gives (62 + 1) * 16 = 1008.
            EXPECT_EQ(enc->size(), (len / 16 + 1) * 16);
            auto dec = platform::aesCbcDecrypt(*enc, k, iv);
            ASSERT_TRUE(dec) << keySize << "/" << len;
            EXPECT_EQ(*dec, p);
        }
    }
}

TEST(AesCbc, RefusesBadKeysIvsAndDamagedCipherText) {
    const Bytes key = counting(16);
    const Bytes iv = counting(16);
    auto good = platform::aesCbcEncrypt(platform::bytesOf("sixteen byte msg and more"), key, iv);
    ASSERT_TRUE(good);

    // 15 and 17 miss the smallest key size by one and 33 passes the largest by one, so a key that
    // is merely near a valid size must not be cut or filled up to fit.
    for (std::size_t badKey : {0u, 8u, 15u, 17u, 33u}) {
        EXPECT_FALSE(platform::aesCbcEncrypt({1, 2, 3}, counting(badKey), iv)) << badKey;
        EXPECT_FALSE(platform::aesCbcDecrypt(*good, counting(badKey), iv)) << badKey;
    }
    EXPECT_FALSE(platform::aesCbcEncrypt({1}, key, counting(15)));
    EXPECT_FALSE(platform::aesCbcDecrypt(*good, key, {}));

    // The 25-byte message encrypts to 32 bytes, so this leaves 31, which is no whole number of
    // blocks.
    Bytes truncated(good->begin(), good->end() - 1);
    Bytes lastFlipped = *good;
    // In CBC a changed bit in the last cipher block garbles the whole last plain block, padding
    // included. Key, IV and message are fixed, so the refusal repeats on each run; other inputs
    // could by chance decrypt to an ending that still reads as padding.
    lastFlipped.back() ^= 0x01;
    const std::vector<std::pair<const char*, Bytes>> damaged = {
        {"empty", {}}, {"one byte", {0x42}}, {"not whole blocks", truncated}, {"padding broken", lastFlipped}};
    for (const auto& [what, cipher] : damaged) EXPECT_FALSE(platform::aesCbcDecrypt(cipher, key, iv)) << what;
}

TEST(TripleDes, MatchesOpenSslCommandLineAndReadsBack) {
    // 24 key bytes and an 8-byte IV, as the block is 8 bytes here. The 19 characters of text are
    // padded to 24.
    const Bytes key = hex("0123456789abcdeffedcba987654321089abcdef01234567");
    const Bytes iv = counting(8);
    auto c = platform::tripleDesCbcEncrypt(platform::bytesOf("The quick brown fox"), key, iv);
    ASSERT_TRUE(c);
    EXPECT_EQ(platform::hexEncode(*c), "9b819c6a68c2c303fb82e8deb35e68bb800ebfbe3bc2be98");
    auto p = platform::tripleDesCbcDecrypt(*c, key, iv);
    ASSERT_TRUE(p);
    EXPECT_EQ(platform::textOf(*p), "The quick brown fox");

    // A 16-byte key is refused rather than stretched to 24, and an IV of the AES length is refused
    // as well.
    EXPECT_FALSE(platform::tripleDesCbcEncrypt({1}, counting(16), iv));
    EXPECT_FALSE(platform::tripleDesCbcDecrypt(*c, key, counting(16)));
    EXPECT_FALSE(platform::tripleDesCbcDecrypt(Bytes(c->begin(), c->end() - 3), key, iv));
    EXPECT_FALSE(platform::tripleDesCbcDecrypt({}, key, iv));
}

TEST(AesGcm, OpensOnlyWhatWasSealedWithTheSameKeyNonceAndAad) {
    const Bytes key = counting(32);
    const Bytes nonce = counting(12);
    const Bytes aad = platform::bytesOf("header");
    const Bytes plain = platform::bytesOf("claims of a token");
    auto sealed = platform::aesGcmSeal(plain, key, nonce, aad);
    ASSERT_TRUE(sealed);
    // The authentication tag adds 16 bytes; the text itself does not grow, as GCM needs no
    // padding.
    EXPECT_EQ(sealed->size(), plain.size() + 16);
    auto opened = platform::aesGcmOpen(*sealed, key, nonce, aad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);

    Bytes otherKey = key;
    otherKey[0] ^= 1;
    Bytes otherNonce = nonce;
    otherNonce[11] ^= 1;
    EXPECT_FALSE(platform::aesGcmOpen(*sealed, otherKey, nonce, aad));
    EXPECT_FALSE(platform::aesGcmOpen(*sealed, key, otherNonce, aad));
    EXPECT_FALSE(platform::aesGcmOpen(*sealed, key, nonce, platform::bytesOf("headeR")));
    // Runs over all 33 bytes, the 17 of cipher text and the 16 of the tag, so that no position can
    // change unnoticed.
    for (std::size_t i = 0; i < sealed->size(); ++i) {
        Bytes flipped = *sealed;
        flipped[i] ^= 0x80;
        EXPECT_FALSE(platform::aesGcmOpen(flipped, key, nonce, aad)) << "byte " << i;
    }
    // 15 bytes cannot even hold a tag, so this must be refused before any length is worked out by
    // subtracting 16.
    EXPECT_FALSE(platform::aesGcmOpen(Bytes(sealed->begin(), sealed->begin() + 15), key, nonce, aad));
    EXPECT_FALSE(platform::aesGcmSeal(plain, counting(16), nonce, aad));

    // Sealing nothing is valid. The result has to be present and empty, which keeps an empty text
    // apart from a refusal.
    auto empty = platform::aesGcmSeal({}, key, nonce, {});
    ASSERT_TRUE(empty);
    auto emptyOpened = platform::aesGcmOpen(*empty, key, nonce, {});
    ASSERT_TRUE(emptyOpened);
    EXPECT_TRUE(emptyOpened->empty());
}

TEST(Digests, KnownAnswers) {
    EXPECT_EQ(platform::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(platform::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The digest covers the literal's encoded bytes, so saving this source in another text
    // encoding would break the match.
    EXPECT_EQ(platform::md5Hex("中文"), "a7bac2239fcdcb3a067903d8077c4a07");
    EXPECT_EQ(platform::hexEncode(platform::sha256(platform::bytesOf("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 5869, test case 1.
    auto okm = platform::hkdfSha256(Bytes(22, 0x0b), counting(13), hex("f0f1f2f3f4f5f6f7f8f9"), 42);
    ASSERT_TRUE(okm);
    EXPECT_EQ(platform::hexEncode(*okm),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Test case 3: no salt, no info.
    okm = platform::hkdfSha256(Bytes(22, 0x0b), {}, {}, 42);
    ASSERT_TRUE(okm);
    EXPECT_EQ(platform::hexEncode(*okm),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    EXPECT_FALSE(platform::hkdfSha256(Bytes(22, 0x0b), {}, {}, 0));
}

TEST(RandomValues, UuidsAreVersionFourUppercaseAndDistinctAcrossThreads) {
    std::vector<std::vector<std::string>> perThread(4);
    std::vector<std::thread> threads;
    // Each thread appends to its own list and the outer vector never grows after this point, so
    // the references stay valid and no lock is needed. The lists are read only after the joins.
    for (auto& out : perThread)
        threads.emplace_back([&out] {
            for (int i = 0; i < 250; ++i) out.push_back(platform::randomUUID());
        });
    for (auto& t : threads) t.join();
    std::set<std::string> seen;
    for (const auto& list : perThread)
        for (const auto& u : list) {
            ASSERT_EQ(u.size(), 36u);
            for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(u[i], '-');
            EXPECT_EQ(u[14], '4');
            // The top two bits of this digit are fixed at binary 10, which leaves 8, 9, A and B.
            EXPECT_NE(std::string("89AB").find(u[19]), std::string::npos) << u;
            for (char c : u) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << u;
            seen.insert(u);
        }
    // 4 threads with 250 values each: a set smaller than 1000 means that two were equal, within
    // one thread or between threads.
    EXPECT_EQ(seen.size(), 1000u);

    auto a = platform::randomBytes(32);
    auto b = platform::randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(platform::randomBytes(0)->empty());
}

TEST(Base64, EncodesRfcVectorsAndRefusesBadInput) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(platform::base64Encode(platform::bytesOf(plain)), text);
        auto back = platform::base64Decode(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(platform::textOf(*back), plain);
    }
    const Bytes all = counting(256);
    EXPECT_EQ(*platform::base64Decode(platform::base64Encode(all)), all);
    EXPECT_EQ(*platform::base64UrlDecode(platform::base64UrlEncode(all)), all);
    // The 16 bits split into 111110, 111111 and 1111 filled up with 00, that is 62, 63 and 60. The
    // first two are where the URL alphabet differs from the plain one.
    EXPECT_EQ(platform::base64UrlEncode({0xfb, 0xff}), "-_8");

    // Decoding is strict: no missing or surplus padding, no white space, nothing after the
    // padding. "Zh==" and "Zm9=" have set bits in the part that is thrown away; accepting them
    // would give one value several spellings.
    for (const char* bad : {"Zg", "Zg=", "Z===", "====", "Zm9v\n", " Zm9v", "Zm9v=", "Zh==", "Zm9=", "Zm$v",
                            "Zg==Zg==", "Zm-v", "\xff\xfe\xfd\xfc"})
        EXPECT_FALSE(platform::base64Decode(bad)) << bad;
    // The URL form takes no padding and no "+" or "/". A lone "Z" carries six bits, too few for a
    // byte.
    for (const char* bad : {"Zg==", "Z", "Zh", "+/8", "Zm9v "}) EXPECT_FALSE(platform::base64UrlDecode(bad)) << bad;
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
    EXPECT_TRUE(platform::constantTimeEqual({}, {}));
    EXPECT_TRUE(platform::constantTimeEqual({1, 2}, {1, 2}));
    EXPECT_FALSE(platform::constantTimeEqual({1, 2}, {1, 3}));
    EXPECT_FALSE(platform::constantTimeEqual({1, 2}, {1, 2, 3}));
}
