#pragma once

// Tar archives written byte by byte in the test, so a package can hold exactly the entry a case
// needs (an absolute path, a link out, a device file), and their gzip form.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "support/compression.hpp"

namespace vantrel::testing {

class TarBuilder {
 public:
  TarBuilder& file(std::string_view path, std::string_view content, unsigned mode = 0644) {
    return entry(path, '0', mode, content, "");
  }
  TarBuilder& folder(std::string_view path, unsigned mode = 0755) { return entry(path, '5', mode, "", ""); }
  TarBuilder& symlink(std::string_view path, std::string_view target) { return entry(path, '2', 0777, "", target); }
  // Any other type flag: '1' hard link, '3' character device, '4' block device, '6' pipe.
  TarBuilder& typed(std::string_view path, char type, std::string_view link = "") {
    return entry(path, type, 0644, "", link);
  }
  // A path over 100 bytes goes in a GNU long-name entry first.
  TarBuilder& entry(std::string_view path, char type, unsigned mode, std::string_view content,
                    std::string_view link) {
    if (path.size() >= 100) {
      std::string name(path);
      name += '\0';
      header("././@LongLink", 'L', 0644, name.size(), "");
      pad(name);
    }
    header(path.substr(0, 99), type, mode, content.size(), link);
    pad(content);
    return *this;
  }

  std::string tar() const { return bytes_ + std::string(1024, '\0'); }
  // Without the end marker, as a cut archive ends.
  const std::string& unterminated() const { return bytes_; }
  std::string gzip() const { return testing::gzip(tar()); }

 private:
  void header(std::string_view name, char type, unsigned mode, size_t size, std::string_view link) {
    char block[512] = {};
    std::memcpy(block, name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(block + 100, 8, "%07o", mode);
    std::snprintf(block + 108, 8, "%07o", 0u);
    std::snprintf(block + 116, 8, "%07o", 0u);
    std::snprintf(block + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(block + 136, 12, "%011o", 0u);
    block[156] = type;
    std::memcpy(block + 157, link.data(), std::min<size_t>(link.size(), 100));
    std::memcpy(block + 257, "ustar", 6);
    std::memcpy(block + 263, "00", 2);
    std::memset(block + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : block) sum += c;
    std::snprintf(block + 148, 8, "%06o", sum);
    block[155] = ' ';
    bytes_.append(block, sizeof block);
  }
  void pad(std::string_view content) {
    bytes_ += content;
    bytes_.append((512 - content.size() % 512) % 512, '\0');
  }

  std::string bytes_;
};

}  // namespace vantrel::testing
