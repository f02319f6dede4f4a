/*
 * Makes a random Ed25519 key pair and key number on construction and writes texts in minisign's
 * format with them. The public key and the signatures of one object carry the same key number and
 * belong together; another object's do not match them. Nothing is written to disk.
 */
#pragma once

// A throw-away minisign key pair made in the test, and signature files in both forms.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/minisign.hpp"

namespace vantrel::testing {

class MinisignSigner {
 public:
  MinisignSigner() {
    // sodium_init gives 1 when the library was ready before, so only a negative result is a
    // failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // The public-key file's text, and its base64 as the program's settings hold it.
  std::string public_key_file() const {
    // 42 bytes before base64: the tag (2), the key number (8) and the key (32).
    std::string line = "Ed";
    line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    line.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
    return "untrusted comment: minisign public key for tests\n" + encode_base64(line) + "\n";
  }
  // The whole file is encoded, its comment line included, so the key inside is in base64 twice.
  std::string public_key_base64() const { return encode_base64(public_key_file()); }

  std::string sign(std::string_view message, minisign::Form form = minisign::Form::prehashed,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:package.tar.gz") const {
    // The legacy form signs the message itself; the prehashed form replaces it below with its
    // digest.
    std::string signed_bytes(message);
    if (form == minisign::Form::prehashed) {
      minisign::Hasher hasher;
      hasher.update(message);
      const auto digest = hasher.finish();
      signed_bytes.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    const std::string signature = detached(signed_bytes);
    // The tag names the form, "ED" for prehashed; the public key says "Ed" for both. With key
    // number and signature the line holds 2 + 8 + 64 = 74 bytes.
    std::string line = form == minisign::Form::prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    line += signature;
    // The second signature covers the first one and the trusted comment, so a changed comment no
    // longer verifies.
    const std::string global = detached(signature + std::string(trusted_comment));
    return "untrusted comment: signature from a test key\n" + encode_base64(line) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + encode_base64(global) + "\n";
  }

 private:
  std::string detached(std::string_view bytes) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), secret_key_.data());
    return std::string(reinterpret_cast<const char*>(signature.data()), signature.size());
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace vantrel::testing
