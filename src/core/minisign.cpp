/*
 * Parses minisign keys and signatures and checks them with libsodium's Ed25519. The readers cut
 * the text into lines, decode the base64 ones and copy fields out by fixed offsets once the length
 * is known to fit. verify() hands a plain signature and the message straight to verify_signed(); a
 * prehashed one goes through Hasher and verify_digest(), which a caller that streams the message
 * can use directly. Both ways end in verify_signed(), so the trusted comment is checked for either
 * form.
 */
#include "core/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/base64.hpp"

namespace vantrel::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

constexpr std::string_view kNotAKey = "The update key is not a minisign public key.";
constexpr std::string_view kNotASignature = "The update's signature is not a minisign signature.";

// Hasher keeps libsodium's state in raw bytes, so its header needs no sodium.h. These bounds must
// match state_ there: a larger state would be written past its end.
static_assert(sizeof(crypto_generichash_state) <= 384);
static_assert(alignof(crypto_generichash_state) <= 64);

// The text cut into lines at "\n", a "\r" before it dropped; a final line break ends the last line
// and does not start another.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b";
  // "a\n\n" gives "a" and an empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <size_t N>
void copy_into(std::array<uint8_t, N>& out, std::string_view bytes) {
  // Copies N bytes without a check of its own: the callers test the decoded length first.
  std::memcpy(out.data(), bytes.data(), N);
}

std::optional<PublicKey> key_from_line(std::string_view line) {
  auto bytes = decode_base64_strict(line);
  // 42 bytes: two of algorithm, eight of key id, 32 of key. The length is tested before any offset
  // is used.
  if (!bytes || bytes->size() != 2 + 8 + 32 || bytes->substr(0, 2) != "Ed") return std::nullopt;
  PublicKey key;
  copy_into(key.id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

bool ed25519_valid(const PublicKey& key, const std::array<uint8_t, 64>& signature, std::string_view message) {
  // sodium_init() returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return false;
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

Result<void> verify_signed(const PublicKey& key, const Signature& signature, std::string_view signed_bytes) {
  // The id only chooses the message, so that a wrong key is not reported as damage; the proof is
  // the signature check below.
  if (signature.key_id != key.id) return fail("The update is signed with another key than the one this program trusts.");
  if (!ed25519_valid(key, signature.signature, signed_bytes))
    return fail("The update's signature does not match its package: the package is damaged or was altered.");
  // The second signature covers the 64 bytes of the first followed by the comment's text, which
  // ties the comment to this one signature.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_valid(key, signature.global_signature, global))
    return fail("The trusted comment of the update's signature was altered.");
  return {};
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  std::optional<PublicKey> key;
  if (lines.size() == 1) {
    key = key_from_line(lines[0]);
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
    key = key_from_line(lines[1]);
  }
  if (!key) return fail(std::string(kNotAKey));
  return *key;
}

Result<PublicKey> read_public_key_base64(std::string_view base64) {
  auto text = decode_base64_strict(base64);
  if (!text) return fail(std::string(kNotAKey));
  return read_public_key(*text);
}

Result<Signature> read_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail(std::string(kNotASignature));
  auto signature_line = decode_base64_strict(lines[1]);
  auto global_line = decode_base64_strict(lines[3]);
  // 74 bytes: algorithm, key id and signature, at offsets 0, 2 and 10.
  if (!signature_line || signature_line->size() != 2 + 8 + 64 || !global_line || global_line->size() != 64)
    return fail(std::string(kNotASignature));
  Signature signature;
  const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
  if (algorithm == "Ed") {
    signature.form = Form::plain;
  } else if (algorithm == "ED") {
    signature.form = Form::prehashed;
  } else {
    return fail(std::string(kNotASignature));
  }
  copy_into(signature.key_id, std::string_view(*signature_line).substr(2, 8));
  copy_into(signature.signature, std::string_view(*signature_line).substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(signature.global_signature, *global_line);
  return signature;
}

Hasher::Hasher() {
  [[maybe_unused]] const int ready = sodium_init();
  // No key, and a 64-byte digest; finish() must ask for the same length. Only the constructor
  // starts a state, so one Hasher serves one message.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0, 64);
}

void Hasher::update(std::string_view bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Digest Hasher::finish() {
  Digest digest;
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), digest.data(), digest.size());
  return digest;
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  if (signature.form == Form::plain) return verify_signed(key, signature, message);
  Hasher hasher;
  hasher.update(message);
  return verify_digest(key, signature, hasher.finish());
}

Result<void> verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest) {
  // The digest is not what a plain signature covers. verify() deals with that form itself and
  // never gets here with it.
  if (signature.form != Form::prehashed)
    return fail("The update's signature covers the whole package and cannot be checked from its digest.");
  return verify_signed(key, signature,
                       std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace vantrel::minisign
