#pragma once

// Hash-and-displace perfect hashing of the asset keys. The build-time packer lays the table out
// with `build_perfect_hash`; the program finds a key with `perfect_hash_slot`. Both sides include
// this header, so the hash the table was laid out with is the hash the program looks up with.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::context {

// FNV-1a over the key's bytes: the one pass over the key that a lookup makes.
constexpr uint64_t key_hash(std::string_view key) noexcept {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

// Cheap integer finaliser that turns (key hash, bucket seed) into a well-spread slot position.
constexpr uint64_t mix_seed(uint64_t hash, uint32_t seed) noexcept {
  uint64_t z = hash ^ (static_cast<uint64_t>(seed) * 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

constexpr std::size_t perfect_hash_slot(std::string_view key, std::span<const uint32_t> seeds,
                                        std::size_t slot_count) noexcept {
  const uint64_t h = key_hash(key);
  const uint32_t seed = seeds[h % seeds.size()];
  return mix_seed(h, seed) % slot_count;
}

struct PerfectHashLayout {
  std::vector<uint32_t> seeds;       // one per bucket
  std::vector<std::size_t> slot_of;  // slot of keys[i]
  std::size_t slot_count = 1;
};

// Lays distinct keys out so that every key owns one slot. Buckets are placed largest first, each
// with the first seed that puts all of its keys into free, distinct slots; when a bucket finds no
// seed the table grows and the placement starts over, so the layout always completes.
inline PerfectHashLayout build_perfect_hash(std::span<const std::string_view> keys) {
  const std::size_t n = keys.size();
  std::size_t slot_count = std::max<std::size_t>(1, n + n / 4);
  const std::size_t bucket_count = std::max<std::size_t>(1, (n + 3) / 4);
  std::vector<uint64_t> hashes(n);
  for (std::size_t i = 0; i < n; ++i) hashes[i] = key_hash(keys[i]);

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i] % bucket_count].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr uint32_t kSeedTries = 1u << 16;
  for (;;) {
    PerfectHashLayout layout{std::vector<uint32_t>(bucket_count, 0), std::vector<std::size_t>(n, 0),
                             slot_count};
    std::vector<bool> taken(slot_count, false);
    bool placed_all = true;
    for (const std::size_t b : order) {
      const auto& members = buckets[b];
      if (members.empty()) continue;
      std::optional<uint32_t> found;
      std::vector<std::size_t> slots(members.size());
      for (uint32_t seed = 0; seed < kSeedTries && !found; ++seed) {
        bool fits = true;
        for (std::size_t m = 0; m < members.size() && fits; ++m) {
          slots[m] = mix_seed(hashes[members[m]], seed) % slot_count;
          if (taken[slots[m]]) fits = false;
          for (std::size_t k = 0; k < m && fits; ++k) fits = slots[k] != slots[m];
        }
        if (fits) found = seed;
      }
      if (!found) {
        placed_all = false;
        break;
      }
      layout.seeds[b] = *found;
      for (std::size_t m = 0; m < members.size(); ++m) {
        taken[slots[m]] = true;
        layout.slot_of[members[m]] = slots[m];
      }
    }
    if (placed_all) return layout;
    slot_count += slot_count / 2 + 1;
  }
}

}  // namespace vantrel::context
