/*
 * Builds an asset table that looks like the embedded one out of plain strings, so a test can
 * choose each byte it serves. The table works with views, so OwnedAssetTable keeps the strings
 * behind them in one store that lives as long as it does. Its constructor hashes the keys into
 * slots, compresses each file, then gathers the hashes of script files and of pages' inline
 * scripts. The two helpers for hashes and compression also serve tests on their own.
 */
#pragma once

// An asset table built at run time from files given in the test, laid out the way the build-time
// packer lays out the embedded one: brotli streams, the perfect-hash slots, the hash sources.

#include <brotli/encode.h>
#include <sodium.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/asset_table.hpp"
#include "context/perfect_hash.hpp"

namespace vantrel::testing {

inline std::string sha256_source(std::string_view bytes) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The encoded length counts the closing NUL, which is where the string built from `b64` below
  // ends.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

inline std::string brotli_compress(std::string_view bytes, int quality = 5) {
  // `written` goes into the encoder as the room in `out` and comes back as the stream's length, to
  // which `out` is then cut.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t written = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &written,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli could not compress");
  out.resize(written);
  return out;
}

struct AssetFile {
  std::string key;
  std::string content;
  std::vector<std::string> inline_scripts;  // for a page: the texts whose hashes it carries
};

class OwnedAssetTable {
 public:
  explicit OwnedAssetTable(const std::vector<AssetFile>& files, int quality = 5) {
    std::vector<std::string_view> keys;
    for (const auto& f : files) keys.push_back(text(f.key));
    const auto layout = context::build_perfect_hash(keys);
    slots_.resize(layout.slot_count);
    seeds_ = layout.seeds;
    for (std::size_t i = 0; i < files.size(); ++i)
      slots_[layout.slot_of[i]] = {keys[i], text(brotli_compress(files[i].content, quality)),
                                   files[i].content.size()};
    for (const auto& f : files)
      if (f.key.ends_with(".js"))
        global_.push_back({context::CspHashKind::script, text(sha256_source(f.content))});
    // A page's scripts are not looked for in its content: only the texts listed in
    // `inline_scripts` are hashed. The loop after this one skips the same files, so `list` stays
    // in step with the pages.
    for (const auto& f : files) {
      if (f.inline_scripts.empty()) continue;
      auto& hashes = page_hash_lists_.emplace_back();
      for (const auto& s : f.inline_scripts)
        hashes.push_back({context::CspHashKind::script, text(sha256_source(s))});
    }
    std::size_t list = 0;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!files[i].inline_scripts.empty()) pages_.push_back({keys[i], page_hash_lists_[list++]});
    // Set last, once the vectors have their final size: the table refers to `slots_`, which is how
    // a later corrupt() shows through it.
    table_ = {slots_, seeds_, global_, pages_};
  }
  OwnedAssetTable(const OwnedAssetTable&) = delete;
  OwnedAssetTable& operator=(const OwnedAssetTable&) = delete;

  const context::AssetTable& table() const { return table_; }

  // Replaces an asset's stream by bytes that are not brotli.
  void corrupt(std::string_view key) {
    for (auto& slot : slots_)
      if (slot.key == key) slot.brotli = text("\xff\xff\xff\xff not brotli");
  }

 private:
  std::string_view text(std::string s) { return storage_.emplace_back(std::move(s)); }

  // A deque, because adding at its end leaves earlier strings where they are. In a growing vector
  // they would move, and views of short strings would dangle.
  std::deque<std::string> storage_;
  std::vector<context::EmbeddedAsset> slots_;
  std::vector<uint32_t> seeds_;
  std::vector<context::CspHash> global_;
  std::deque<std::vector<context::CspHash>> page_hash_lists_;
  std::vector<context::PageHashes> pages_;
  context::AssetTable table_;
};

}  // namespace vantrel::testing
