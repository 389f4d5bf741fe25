// Stands in for the carrier client's cipher component.
//
// Formats (the loopback gateway speaks the same):
// - Answer data: Base64(nonce(12) || AES-256-GCM cipher text || tag(16)); the AES key is
//   HKDF-SHA256(ikm = the key text, salt = "QuillonCrypt.v1", info = "response", 32 bytes), no aad.
// - Request key wrap: the request's random key sealed the same way under
//   HKDF-SHA256(ikm = the access secret, salt = "QuillonCrypt.v1", info = "key-wrap"), with the access
//   id as aad, so the gateway (which knows the secret) can open it and nobody else can.
// - Signature: lowercase hexadecimal HMAC-SHA256 over the text with the access secret.
#pragma once

#include <optional>
#include <string>

class QuillonCrypt {
public:
    // The plain text of answer data enciphered under the key text, or none for data that was not made
    // with that key (or was changed).
    static std::optional<std::string> decrypt(const std::string& cipherText, const std::string& password);
    // The counterpart of decrypt (a fresh nonce each time); none on a failure of the generator.
    static std::optional<std::string> encrypt(const std::string& plainText, const std::string& password);

    static std::optional<std::string> wrapKey(const std::string& key, const std::string& secret, const std::string& appKey);
    static std::string hmacSha256Hex(const std::string& secret, const std::string& text);
};
