// Package signatures in the minisign format (Ed25519 through libsodium): the public-key file,
// the detached signature file with its trusted comment, and their check. A package is taken
// only when its signature was made with our key, covers its bytes and carries a trusted
// comment that names the very file and version the release description offered, so neither a
// swapped file nor an older release under a newer number gets through.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vornic::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_sig{};
};

// The key id as minisign writes it in comments: the eight bytes read as a little-endian
// number, in upper-case hexadecimal.
std::string key_id_text(const KeyId& id);

std::string base64_encode(std::span<const std::uint8_t> bytes);
Result<std::string> base64_decode(std::string_view text);

// `text` is the two-line public-key file (comment, key line).
Result<PublicKey> parse_public_key_file(std::string_view text);
// The configured form: Base64 of that file.
Result<PublicKey> parse_public_key(std::string_view base64);
// `text` is the four-line signature file.
Result<Signature> parse_signature_file(std::string_view text);

// The `name:value` fields of a trusted comment, separated by tabs.
std::map<std::string, std::string> comment_fields(std::string_view trusted_comment);

// What the package must be: the file name and version the release description offered.
struct Expected {
  std::string file;
  std::string version;
};

// Checks `signature_base64` (Base64 of the signature file) over `data` with `key`. Fails,
// saying why, when the text is not decodable, names another key, does not match the bytes,
// its trusted comment was altered, or the comment names another file or version.
Status verify(std::span<const std::uint8_t> data, std::string_view signature_base64, const PublicKey& key,
              const Expected& expected);

}  // namespace vornic::update
