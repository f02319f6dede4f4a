#pragma once

// The minisign formats: a public-key file (an untrusted-comment line, then the base64 key line) and
// a signature file (untrusted comment, signature line, trusted comment, global signature line), and
// their check with Ed25519. Both signature forms are read: "Ed" signs the message itself, "ED" signs
// its BLAKE2b-512 digest, which can be computed as the message streams past. Nothing here reads a
// file: callers hand over the texts and the bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::minisign {

using KeyId = std::array<uint8_t, 8>;
using Digest = std::array<uint8_t, 64>;  // BLAKE2b-512

struct PublicKey {
  KeyId id{};
  std::array<uint8_t, 32> key{};
};

enum class Form {
  plain,       // "Ed": Ed25519 over the message
  prehashed,   // "ED": Ed25519 over the message's BLAKE2b-512 digest
};

struct Signature {
  Form form = Form::prehashed;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};  // over signature and trusted comment
};

// The text of a public-key file. A lone key line (without the comment line) is read too.
Result<PublicKey> read_public_key(std::string_view text);
// The configured form: base64 of the whole public-key file.
Result<PublicKey> read_public_key_base64(std::string_view base64);

Result<Signature> read_signature(std::string_view text);

// BLAKE2b-512 of a message handed over in pieces.
class Hasher {
 public:
  Hasher();
  void update(std::string_view bytes);
  Digest finish();

 private:
  alignas(64) std::array<unsigned char, 384> state_;
};

// Checks the signature and its trusted comment against the key. `message` is the whole signed
// content; for the prehashed form only its digest is used.
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view message);
// The same for a prehashed signature, from the digest alone. A plain-form signature needs the
// message and is refused here.
Result<void> verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest);

}  // namespace vantrel::minisign
