/*
 * Checks a package held in memory against a minisign signature and a public key, using libsodium.
 * verify decodes the signature file, compares key ids, checks the signature over the package, then
 * the global signature over that signature and the trusted comment, and last compares the
 * comment's file and version with the expected ones. That order matters: the comment's fields are
 * used only once the global signature has vouched for them. The parsers check lengths before they
 * copy bytes into fixed arrays.
 */
#include "update/signature.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <vector>

namespace vornic::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init gives 1 when it has run before, so only a negative result is a failure. The static
  // makes it run once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The file's lines without their ends ("\r\n" as well as "\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // Empty lines in the middle are kept and count towards the number of lines the parsers require;
  // those at the end are dropped below, so a final line break does no harm.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

// Prints the last byte first, as the id is a little-endian number: bytes 01 to 08 give
// "0807060504030201".
std::string key_id_text(const KeyId& id) {
  std::string out;
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  (void)sodium_ready();
  // The encoded length includes a closing NUL: 3 bytes need 4 characters and the NUL, so 5, and
  // the resize below cuts it back to 4.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  (void)sodium_ready();
  // Four characters carry three bytes, and the extra 3 cover an incomplete last group: 56
  // characters get 45 bytes of room for the 42 they hold.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given `end`, libsodium stops at the first foreign character without failing, so comparing
  // `end` with the text's end is what refuses trailing characters, line breaks included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return err("invalid Base64");
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return err("the public key is not a minisign key file");
  auto raw = base64_decode(lines[1]);
  if (!raw) return err("the public key is not decodable: " + raw.error());
  // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key.
  if (raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return err("the public key is not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

// Base64 twice over: the outer layer holds the whole key file, whose second line is Base64 again.
Result<PublicKey> parse_public_key(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return err("the public key is not decodable: " + file.error());
  return parse_public_key_file(*file);
}

Result<Signature> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return err("the signature is not a minisign signature file");
  auto raw = base64_decode(lines[1]);
  if (!raw) return err("the signature is not decodable: " + raw.error());
  // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature. "ED" signs a hash of
  // the data, "Ed" the data itself.
  if (raw->size() != 74) return err("the signature has the wrong length");
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return err("the signature uses an unknown algorithm");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.sig.data(), raw->data() + 10, 64);
  // The prefix is cut off because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global) return err("the signature is not decodable: " + global.error());
  if (global->size() != 64) return err("the signature's global signature has the wrong length");
  std::memcpy(sig.global_sig.data(), global->data(), 64);
  return sig;
}

// Fields are separated by tabs and split at the first colon, so "file:a:b" gives "a:b" for "file".
// A field without a colon is skipped, and of two with the same name the first counts.
std::map<std::string, std::string> comment_fields(std::string_view comment) {
  std::map<std::string, std::string> out;
  while (!comment.empty()) {
    const auto end = comment.find('\t');
    const std::string_view field = comment.substr(0, end);
    if (const auto colon = field.find(':'); colon != std::string_view::npos)
      out.emplace(std::string(field.substr(0, colon)), std::string(field.substr(colon + 1)));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return out;
}

Status verify(std::span<const std::uint8_t> data, std::string_view signature_base64, const PublicKey& key,
              const Expected& expected) {
  if (!sodium_ready()) return err("the signature library could not start");
  auto file = base64_decode(signature_base64);
  if (!file) return err("the signature is not decodable: " + file.error());
  auto sig = parse_signature_file(*file);
  if (!sig) return err(sig.error());
  // The id merely says which key was used and allows a clearer message; the signature checks below
  // decide.
  if (sig->key_id != key.id)
    return err(fmt::format("the signature was made with another key ({}, expected {})", key_id_text(sig->key_id),
                           key_id_text(key.id)));
  bool good = false;
  if (sig->prehashed) {
    // The signer hashed to 64 bytes without a key, and BLAKE2b mixes the output length into the
    // result, so a shorter hash would never match.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    good = crypto_sign_verify_detached(sig->sig.data(), hash.data(), hash.size(), key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(sig->sig.data(), data.data(), data.size(), key.key.data()) == 0;
  }
  if (!good) return err("the signature does not match the package");
  // The signed message is the 64 signature bytes followed by the comment, which ties the comment
  // to this very package.
  std::vector<std::uint8_t> global(sig->sig.begin(), sig->sig.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_sig.data(), global.data(), global.size(), key.key.data()) != 0)
    return err("the signature's trusted comment was altered");
  const auto fields = comment_fields(sig->trusted_comment);
  // A missing field reads as empty text and so fails against any expected value that is not empty.
  auto field = [&](const char* name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  if (field("file") != expected.file)
    return err(fmt::format("the package's signature is for the file \"{}\", not \"{}\"", field("file"), expected.file));
  // Without this, a validly signed older package would pass as the offered version.
  if (field("version") != expected.version)
    return err(fmt::format("the package's signature is for version \"{}\", not the offered \"{}\"", field("version"),
                           expected.version));
  return {};
}

}  // namespace vornic::update
