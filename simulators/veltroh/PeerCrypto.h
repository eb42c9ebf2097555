#pragma once

// The simulated DVR's own credential arithmetic: ARIA (RFC 5794) and Base64,
// written apart from the client's so that a fault in one shows against the other.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peer {

using Block16 = std::array<uint8_t, 16>;

// ARIA-128 of one block.
Block16 ariaEncryptBlock(const Block16& key, const Block16& plain);
Block16 ariaDecryptBlock(const Block16& key, const Block16& cipher);

// Strict Base64: length a multiple of four, alphabet only, padding only at the end.
std::optional<std::vector<uint8_t>> base64Decode(const std::string& text);
std::string base64Encode(const std::vector<uint8_t>& bytes);

// A credential as a DVR reads it: deciphered block by block, the zero fill of
// the last block removed. Empty when the bytes are not whole blocks.
std::optional<std::string> decryptCredential(const Block16& key, const std::vector<uint8_t>& cipher);
std::vector<uint8_t> encryptCredential(const Block16& key, const std::string& text);

}  // namespace peer
