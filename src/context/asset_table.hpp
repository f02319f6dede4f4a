#pragma once

// The web interface compiled into the program: every file of web/ as one brotli stream, laid out
// in a perfect-hash table, with the hash sources that the served pages' policy lists.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "context/perfect_hash.hpp"

namespace vantrel::context {

struct EmbeddedAsset {
  std::string_view key;     // path from the root, beginning with "/"; empty in a free slot
  std::string_view brotli;  // one complete brotli stream, no framing
  std::size_t size = 0;     // uncompressed size, used to size the output buffer
};

enum class CspHashKind { script, style };

struct CspHash {
  CspHashKind kind = CspHashKind::script;
  std::string_view source;  // "'sha256-{base64}'"
};

struct PageHashes {
  std::string_view page;  // page key, e.g. "/index.html"
  std::span<const CspHash> hashes;
};

struct AssetTable {
  std::span<const EmbeddedAsset> slots;
  std::span<const uint32_t> seeds;
  std::span<const CspHash> global_hashes;   // one per script asset
  std::span<const PageHashes> page_hashes;  // the inline scripts of each page

  // One hash of the key, one slot read, one key comparison.
  const EmbeddedAsset* find(std::string_view key) const noexcept {
    if (slots.empty() || seeds.empty()) return nullptr;
    const EmbeddedAsset& slot = slots[perfect_hash_slot(key, seeds, slots.size())];
    return !slot.key.empty() && slot.key == key ? &slot : nullptr;
  }

  std::span<const CspHash> hashes_of_page(std::string_view page) const noexcept {
    for (const auto& entry : page_hashes)
      if (entry.page == page) return entry.hashes;
    return {};
  }

  std::size_t asset_count() const noexcept {
    std::size_t count = 0;
    for (const auto& slot : slots) count += slot.key.empty() ? 0 : 1;
    return count;
  }
};

// The table packed from web/ when the program was built.
const AssetTable& embedded_assets() noexcept;

}  // namespace vantrel::context
