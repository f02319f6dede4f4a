// Any byte sequence given to the parser or a record reader ends in a value or one error text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "records/engine.hpp"
#include "records/envelopes.hpp"

namespace {

struct Row {
  int64_t id = 0;
  std::optional<std::string> name;
  std::vector<uint32_t> counts;
  std::map<std::string, vantrel::Json> cells;
  std::optional<double> amount;
  std::optional<int64_t> score;
  vantrel::records::PairWithAccount pair;
};
VANTREL_RECORD(Row, "Row", field("id", &R::id).or_default(), field("name", &R::name).omit_none(),
               field("counts", &R::counts).or_default(), field("cells", &R::cells).or_default(),
               field("amount", &R::amount).lenient(), field("score", &R::score).lenient(),
               field("pair", &R::pair).or_default())

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vantrel::json::parse(text);
  // The document accepts and refuses as the strict reader does, in the same words, and writes the
  // same text, whole or in pieces; read from a view, from a string and from a received buffer alike.
  const std::string written = value ? vantrel::json::write(*value) : std::string();
  for (int source = 0; source < 3; ++source) {
    const std::string copy(text);
    auto document = source == 0   ? vantrel::json::Document::parse(text)
                    : source == 1 ? vantrel::json::Document::parse(copy)
                                  : vantrel::json::Document::parse_padded(vantrel::PaddedBuffer(text));
    if (document.has_value() != value.has_value()) __builtin_trap();
    if (!value) {
      if (document.error().message != value.error().message) __builtin_trap();
      continue;
    }
    if (document->write() != written) __builtin_trap();
    // Written after text already in the string, as an answer is written after its head.
    std::string after = "[";
    document->append_to(after);
    if (after.compare(0, 1, "[") != 0 || after.compare(1, std::string::npos, written) != 0) __builtin_trap();
    // In pieces through a window smaller than most strings.
    std::string window, pieces;
    document->write_in_pieces(window, 1 + size % 13, [&](std::string_view piece) { pieces.append(piece); });
    if (pieces != written || !window.empty()) __builtin_trap();
    if (document->to_json() != *value) __builtin_trap();
    if (document->narrow_to_member("data")) {
      auto data = value->find("data");
      if (data == value->end() || document->write() != vantrel::json::write(*data)) __builtin_trap();
      if (document->to_json() != *data) __builtin_trap();
    }
  }
  if (value) {
    // What we write must read back to the same value.
    auto again = vantrel::json::parse(written);
    if (!again || vantrel::json::write(*again) != written) __builtin_trap();
    (void)vantrel::records::from_value<std::vector<Row>>(*value);
  }
  auto rows = vantrel::records::from_text<vantrel::records::Data<std::vector<Row>>>(text);
  if (rows) (void)vantrel::records::to_text(*rows);
  return 0;
}
