// Crypto: the cipher, digest and random primitives that the Security and CommonCrypto frameworks
// supply on the phone, over OpenSSL 3 EVP. Every call answers none (or an empty value) on a wrong
// key size, a wrong key or damaged input; none throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

// The bytes of a text, as they are (UTF-8 when the text is).
Bytes bytesOf(std::string_view text);
std::string textOf(const Bytes& bytes);

// AES in CBC mode with PKCS#7 padding; key of 16, 24 or 32 bytes, iv of 16 bytes.
std::optional<Bytes> aesCbcEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv);
std::optional<Bytes> aesCbcDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& iv);

// Triple DES (DES-EDE3) in CBC mode with PKCS#7 padding; key of 24 bytes, iv of 8 bytes.
std::optional<Bytes> tripleDesCbcEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv);
std::optional<Bytes> tripleDesCbcDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& iv);

// AES-256-GCM: key of 32 bytes, nonce of 12 bytes; the sealed form is ciphertext followed by the
// 16-byte tag. Opening fails on any change of the sealed bytes, the aad, the key or the nonce.
std::optional<Bytes> aesGcmSeal(const Bytes& plain, const Bytes& key, const Bytes& nonce, const Bytes& aad);
std::optional<Bytes> aesGcmOpen(const Bytes& sealed, const Bytes& key, const Bytes& nonce, const Bytes& aad);

// HKDF with SHA-256 (RFC 5869); `length` output bytes (1 to 8160).
std::optional<Bytes> hkdfSha256(const Bytes& secret, const Bytes& salt, const Bytes& info, std::size_t length);

Bytes md5(const Bytes& data);
// Lowercase hexadecimal MD5 of the text's bytes.
std::string md5Hex(std::string_view text);
Bytes sha256(const Bytes& data);

// Bytes from the operating system's secure generator; none when it fails.
std::optional<Bytes> randomBytes(std::size_t count);
// A random (version 4) UUID as uppercase 8-4-4-4-12 text.
std::string randomUUID();

// Equality that takes the same time for any two buffers of the same length.
bool constantTimeEqual(const Bytes& a, const Bytes& b);

// Base64 (RFC 4648, with padding). Decoding refuses anything but canonical, padded Base64.
std::string base64Encode(const Bytes& data);
std::optional<Bytes> base64Decode(std::string_view text);
// The URL-safe alphabet without padding; decoding refuses "=", "+", "/" and non-canonical tails.
std::string base64UrlEncode(const Bytes& data);
std::optional<Bytes> base64UrlDecode(std::string_view text);

// Lowercase hexadecimal.
std::string hexEncode(const Bytes& data);

}  // namespace platform
