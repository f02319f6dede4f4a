// Any UTF-8 text read as a bank statement ends in a request body or one sentence.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/text.hpp"
#include "features/accounting/statement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The import refuses text that is not UTF-8 before it reads any row.
  if (vantrel::text::first_invalid_utf8(text) != std::string_view::npos) return 0;
  const vantrel::Json mapping = {{"amountMinor", "net"}, {"postedOn", " Booking Day "}};
  const vantrel::Json defaults = {{"accountLast4", "x1234"}, {"currency", "usd"}};
  auto body = vantrel::features::accounting::read_statement_csv(text, true, mapping, defaults);
  if (body) {
    // The body is always well-formed JSON.
    if (!vantrel::json::parse(*body)) __builtin_trap();
  } else if (body.error().message.empty()) {
    __builtin_trap();
  }
  return 0;
}
