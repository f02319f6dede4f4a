// Packs every file under the web folder into the C++ source of the embedded asset table:
// each file brotli-compressed, laid out in a perfect-hash table, with the hash sources of the
// script assets and of each page's inline scripts. The program's version, which the build alone
// knows, takes the place of every "@VANTREL_VERSION@" in the files.
//
// usage: asset_packer <web folder> <output .cpp> <version>

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "context/perfect_hash.hpp"

namespace fs = std::filesystem;
using vantrel::context::build_perfect_hash;

namespace {

struct PackedFile {
  std::string key;
  std::string compressed;
  std::size_t size = 0;
  bool is_script = false;
  std::optional<std::string> script_hash;  // for ".js" assets
  std::vector<std::string> inline_hashes;  // for ".html" pages
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string compress(const std::string& bytes, BrotliEncoderMode mode) {
  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  if (capacity == 0) capacity = bytes.size() + 1024;
  std::string out(capacity, '\0');
  std::size_t written = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &written,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli could not compress an asset");
  out.resize(written);
  return out;
}

// "'sha256-{standard base64 of the digest}'", the hash-source form of a content security policy.
std::string hash_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t i = from; i + word.size() <= text.size(); ++i)
    if (starts_with_nocase(text, i, word)) return i;
  return std::string_view::npos;
}

// The end of a start tag that begins at `at`: the ">" that is not inside a quoted attribute value.
std::size_t tag_end(std::string_view html, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < html.size(); ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Whether the start tag's attributes (the text between the tag name and ">") name `src`.
bool has_src_attribute(std::string_view attributes) {
  std::size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() &&
           (std::isspace(static_cast<unsigned char>(attributes[i])) || attributes[i] == '/'))
      ++i;
    const std::size_t name_start = i;
    while (i < attributes.size() && !std::isspace(static_cast<unsigned char>(attributes[i])) &&
           attributes[i] != '=' && attributes[i] != '/')
      ++i;
    const std::string_view name = attributes.substr(name_start, i - name_start);
    if (name.size() == 3 && starts_with_nocase(name, 0, "src")) return true;
    while (i < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[i]))) ++i;
    if (i < attributes.size() && attributes[i] == '=') {
      ++i;
      while (i < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[i]))) ++i;
      if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
        const char quote = attributes[i++];
        while (i < attributes.size() && attributes[i] != quote) ++i;
        ++i;
      } else {
        while (i < attributes.size() && !std::isspace(static_cast<unsigned char>(attributes[i]))) ++i;
      }
    }
    if (name.empty() && i == name_start) ++i;
  }
  return false;
}

// The text of every inline script element (one without `src`), exactly as it stands between its
// start and end tags. Comments are skipped, so a commented-out script is not listed.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      const std::size_t close = html.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    const bool script_tag =
        starts_with_nocase(html, i, "<script") && i + 7 < html.size() &&
        (std::isspace(static_cast<unsigned char>(html[i + 7])) || html[i + 7] == '>' || html[i + 7] == '/');
    if (!script_tag) {
      ++i;
      continue;
    }
    const std::size_t open_end = tag_end(html, i + 7);
    if (open_end == std::string_view::npos) break;
    const std::size_t close = find_nocase(html, "</script", open_end + 1);
    if (close == std::string_view::npos) break;
    if (!has_src_attribute(html.substr(i + 7, open_end - (i + 7))))
      scripts.push_back(html.substr(open_end + 1, close - open_end - 1));
    i = close + 8;
  }
  return scripts;
}

BrotliEncoderMode mode_for(std::string_view key) {
  if (ends_with(key, ".ttf") || ends_with(key, ".otf") || ends_with(key, ".woff")) return BROTLI_MODE_FONT;
  if (ends_with(key, ".html") || ends_with(key, ".js") || ends_with(key, ".css") || ends_with(key, ".svg") ||
      ends_with(key, ".json") || ends_with(key, ".mjs"))
    return BROTLI_MODE_TEXT;
  return BROTLI_MODE_GENERIC;
}

// A C++ string literal for any bytes, split over lines. Every byte that is not plain printable
// ASCII becomes a three-digit octal escape, which can never swallow the character after it.
void append_literal(std::string& out, std::string_view bytes, std::string_view indent) {
  out += '"';
  std::size_t line = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (line >= 96) {
      out += "\"\n";
      out += indent;
      out += '"';
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
      line += 4;
    }
  }
  out += '"';
}

std::string generate(const std::vector<PackedFile>& files) {
  std::vector<std::string_view> keys;
  for (const auto& f : files) keys.push_back(f.key);
  const auto layout = build_perfect_hash(keys);

  std::string out;
  out += "// Generated at build time by tools/asset_packer from the files under web/. Do not edit.\n";
  out += "#include \"context/asset_table.hpp\"\n\nnamespace vantrel::context {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "constexpr char kAsset" + std::to_string(i) + "[] =\n    ";
    append_literal(out, files[i].compressed, "    ");
    out += ";\n";
  }

  std::vector<int> file_in_slot(layout.slot_count, -1);
  for (std::size_t i = 0; i < files.size(); ++i) file_in_slot[layout.slot_of[i]] = static_cast<int>(i);
  out += "\nconstexpr EmbeddedAsset kSlots[] = {\n";
  for (const int i : file_in_slot) {
    if (i < 0) {
      out += "    {},\n";
      continue;
    }
    const auto& f = files[static_cast<std::size_t>(i)];
    out += "    {std::string_view(";
    append_literal(out, f.key, "        ");
    out += ", " + std::to_string(f.key.size()) + "), std::string_view(kAsset" + std::to_string(i) + ", " +
           std::to_string(f.compressed.size()) + "), " + std::to_string(f.size) + "},\n";
  }
  out += "};\n\nconstexpr uint32_t kSeeds[] = {";
  for (std::size_t b = 0; b < layout.seeds.size(); ++b)
    out += (b ? ", " : "") + std::to_string(layout.seeds[b]);
  out += "};\n\n";

  std::size_t global_count = 0;
  for (const auto& f : files) global_count += f.script_hash ? 1 : 0;
  if (global_count > 0) {
    out += "constexpr CspHash kGlobalHashes[] = {\n";
    for (const auto& f : files)
      if (f.script_hash) out += "    {CspHashKind::script, \"" + *f.script_hash + "\"},\n";
    out += "};\n\n";
  }

  std::vector<std::size_t> pages;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!files[i].inline_hashes.empty()) pages.push_back(i);
  for (const std::size_t i : pages) {
    out += "constexpr CspHash kPageHashes" + std::to_string(i) + "[] = {\n";
    for (const auto& h : files[i].inline_hashes) out += "    {CspHashKind::script, \"" + h + "\"},\n";
    out += "};\n";
  }
  if (!pages.empty()) {
    out += "\nconstexpr PageHashes kPages[] = {\n";
    for (const std::size_t i : pages) {
      out += "    {std::string_view(";
      append_literal(out, files[i].key, "        ");
      out += ", " + std::to_string(files[i].key.size()) + "), kPageHashes" + std::to_string(i) + "},\n";
    }
    out += "};\n";
  }

  out += "\nconstexpr AssetTable kTable{kSlots, kSeeds, ";
  out += global_count > 0 ? "kGlobalHashes" : "std::span<const CspHash>{}";
  out += ", ";
  out += pages.empty() ? "std::span<const PageHashes>{}" : "kPages";
  out += "};\n\n}  // namespace\n\nconst AssetTable& embedded_assets() noexcept { return kTable; }\n\n";
  out += "}  // namespace vantrel::context\n";
  return out;
}

constexpr std::string_view kVersionMark = "@VANTREL_VERSION@";

std::string with_version(std::string bytes, std::string_view version) {
  for (auto at = bytes.find(kVersionMark); at != std::string::npos;
       at = bytes.find(kVersionMark, at + version.size()))
    bytes.replace(at, kVersionMark.size(), version);
  return bytes;
}

std::vector<PackedFile> pack(const fs::path& root, std::string_view version) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) paths.push_back(entry.path());

  std::vector<PackedFile> files;
  for (const auto& path : paths) {
    PackedFile f;
    f.key = "/" + path.lexically_relative(root).generic_string();
    const std::string bytes = with_version(read_file(path), version);
    f.size = bytes.size();
    f.compressed = compress(bytes, mode_for(f.key));
    if (ends_with(f.key, ".js")) f.script_hash = hash_source(bytes);
    if (ends_with(f.key, ".html"))
      for (const auto script : inline_scripts(bytes)) f.inline_hashes.push_back(hash_source(script));
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: asset_packer <web folder> <output .cpp> <version>\n", stderr);
    return 2;
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    const fs::path root = argv[1];
    if (!fs::is_directory(root)) throw std::runtime_error(root.string() + " is not a folder");
    const std::string source = generate(pack(root, argv[3]));

    const fs::path target = argv[2];
    fs::create_directories(target.parent_path());
    const fs::path temporary = target.string() + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << source;
      if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, target);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "asset_packer: %s\n", e.what());
    return 1;
  }
  return 0;
}
