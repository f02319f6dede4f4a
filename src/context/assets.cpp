/*
 * Turns a requested path into the body, content type and policy of one embedded file. serve_asset
 * drives the work: it tidies the path and tries a list of candidate keys through read_asset, which
 * looks a key up and decompresses what it finds. The type then comes from the bytes, or failing
 * that from the path's extension. HTML takes a further step, in which placeholders become nonces
 * and these, with the table's hashes, join a copy of the caller's policy. Nothing is kept between
 * calls but the result of the one-time libsodium start in system_nonce.
 */
#include "context/assets.hpp"

#include <brotli/decode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "core/text.hpp"
#include "core/url.hpp"

namespace vantrel::context {

namespace {

// The key of a candidate path: one leading "/", with "/" and "\" both separating its parts.
std::string candidate_key(std::string_view path) {
  // Empty parts vanish, so "a//b\c" gives "/a/b/c", and a path with no parts at all gives "/". A
  // ".." part is kept as plain text: the key is looked up in a table, not walked as folders.
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The prefix must be given in lower case, because only the text is folded.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The format the content's own bytes identify, if any.
std::optional<std::string_view> sniffed_type(std::string_view body) {
  // substr shortens itself to the body's length, so a body shorter than the magic simply does not
  // match.
  const auto has_prefix = [&](std::string_view magic) { return body.substr(0, magic.size()) == magic; };
  // The explicit length is needed: this magic starts with a zero byte, and a view made from the
  // bare literal would be empty and match every body.
  if (has_prefix(std::string_view("\x00\x01\x00\x00\x00", 5)) || has_prefix("OTTO"))
    return "application/font-sfnt";
  if (has_prefix("wOFF")) return "application/font-woff";
  if (has_prefix("wOF2")) return "application/font-woff2";
  if (has_prefix("\x89PNG\r\n\x1a\n")) return "image/png";
  if (has_prefix("\xFF\xD8\xFF")) return "image/jpeg";
  if (has_prefix("GIF87a") || has_prefix("GIF89a")) return "image/gif";
  // The four bytes after "RIFF" hold a length, so the format's name stands at offset 8. The size
  // test must come first, since substr throws when it starts past the end.
  if (has_prefix("RIFF") && body.size() >= 12 && body.substr(8, 4) == "WEBP") return "image/webp";

  std::string_view text = body;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r' || text.front() == '\f'))
    text.remove_prefix(1);
  for (const std::string_view tag : {"<!doctype html", "<html", "<head", "<body"}) {
    // The tag must be followed by ">" or white space, so "<header>" is not taken for "<head", and
    // a text that ends right after the tag does not count.
    if (!starts_with_nocase(text, tag) || text.size() == tag.size()) continue;
    const char next = text[tag.size()];
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '\f')
      return "text/html";
  }
  return std::nullopt;
}

// Looks at the last part of the path alone, so a dot in a folder name is ignored. No extension and
// an unknown one both give HTML, which suits page paths such as "settings".
std::string_view type_by_extension(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"json", "application/json"},
  }};
  for (const auto& [ext, type] : kTypes)
    if (extension == ext) return type;
  return "text/html";
}

// Replaces every occurrence of `placeholder` by its own fresh nonce, returning the nonces in order.
std::vector<uint64_t> fill_nonces(std::string& text, std::string_view placeholder, const NonceSource& nonce) {
  std::vector<uint64_t> made;
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    const uint64_t value = nonce();
    const std::string digits = std::to_string(value);
    text.replace(at, placeholder.size(), digits);
    // The search resumes behind the digits just written, as the text has changed length.
    at += digits.size();
    made.push_back(value);
  }
  return made;
}

void extend_directive(ContentSecurityPolicy& policy, std::string_view name,
                      const std::vector<uint64_t>& nonces, const std::vector<std::string_view>& hashes) {
  // An untouched directive matters for style-src: once a source list holds a nonce or hash,
  // browsers ignore its 'unsafe-inline'.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](const CspDirective& d) { return d.name == name; });
  if (it == policy.end()) {
    policy.push_back(CspDirective{std::string(name), {}});
    // push_back may move the policy's elements, so the iterator is taken anew.
    it = std::prev(policy.end());
  }
  auto& sources = it->sources;
  // A directive made here no longer falls back to default-src, so without 'self' the page's own
  // files would be refused.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
  for (const uint64_t n : nonces) sources.push_back("'nonce-" + std::to_string(n) + "'");
  for (const auto h : hashes) sources.emplace_back(h);
}

}  // namespace

uint64_t system_nonce() {
  // sodium_init returns 1 when the library was already started, so only a negative result is a
  // failure. The static runs it once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no cryptographic random source: nothing safe can be served
  uint64_t value = 0;
  randombytes_buf(&value, sizeof value);
  return value;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  // The recorded size normally lets one pass suffice, but it is just a hint. The floor of 64 keeps
  // the buffer from being empty, which doubling could never enlarge.
  std::string out(std::max<std::size_t>({asset.size, asset.brotli.size(), 64}), '\0');
  std::size_t available_in = asset.brotli.size();
  auto next_in = reinterpret_cast<const uint8_t*>(asset.brotli.data());
  std::size_t produced = 0;
  for (;;) {
    std::size_t available_out = out.size() - produced;
    // Worked out again on each round, because resize may have moved the buffer. The input pointer
    // and count are advanced by the decoder itself.
    auto next_out = reinterpret_cast<uint8_t*>(out.data() + produced);
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                      &next_out, nullptr);
    produced = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // bytes after the end of the stream
      out.resize(produced);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // With a buffer of 64 and 150 bytes to write, it grows to 128, then 256, and is cut to 150
      // on success.
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // corrupt, or the stream stops short
  }
}

std::optional<std::string> read_asset(const AssetTable& table, std::string_view key) {
  const EmbeddedAsset* asset = table.find(key);
  if (!asset) return std::nullopt;
  return decompress_asset(*asset);
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, const ContentSecurityPolicy& policy,
                                       std::string_view path, const NonceSource& nonce) {
  // "/" becomes empty here and so ends up as "index.html" below.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = text::utf8_lossy(percent_decode(path));
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }

  ServedAsset served;
  std::optional<std::string> bytes;
  // For "/settings" the keys tried are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". An asset that fails to decompress counts as not found, and the next one is
  // tried.
  for (const std::string& candidate :
       {decoded, decoded + ".html", decoded + "/index.html", std::string("index.html")}) {
    served.key = candidate_key(candidate);
    if ((bytes = read_asset(table, served.key))) break;
  }
  if (!bytes) return std::nullopt;

  // The bytes are asked first because the path may name something else: "/missing.js" answered by
  // the index page is still HTML if the page starts with a known tag.
  served.content_type = std::string(sniffed_type(*bytes).value_or(type_by_extension(decoded)));
  if (!ends_with(served.key, ".html")) {
    served.body = std::move(*bytes);
    return served;
  }

  served.body = text::utf8_lossy(*bytes);
  std::vector<std::string_view> script_hashes, style_hashes;
  for (const auto hashes : {table.global_hashes, table.hashes_of_page(served.key)})
    for (const auto& h : hashes)
      (h.kind == CspHashKind::script ? script_hashes : style_hashes).push_back(h.source);

  // A copy, so that one response's nonces do not pile up in the caller's policy.
  ContentSecurityPolicy page_policy = policy;
  // The nonces written into the body must be the ones listed in this response's policy, so both
  // fills come before csp_text.
  const auto script_nonces = fill_nonces(served.body, kScriptNoncePlaceholder, nonce);
  extend_directive(page_policy, "script-src", script_nonces, script_hashes);
  const auto style_nonces = fill_nonces(served.body, kStyleNoncePlaceholder, nonce);
  extend_directive(page_policy, "style-src", style_nonces, style_hashes);
  served.content_security_policy = csp_text(page_policy);
  return served;
}

}  // namespace vantrel::context
