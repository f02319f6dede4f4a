#include "features/deals/ref_cell.hpp"

#include "core/json/reader.hpp"
#include "core/json/write.hpp"

namespace vantrel::features::deals {

RefCell parse_ref_cell(std::string_view text) {
  const RefCell plain{std::string(), std::string(text)};
  const auto value = json::parse(text);
  if (!value || !value->is_object()) return plain;
  const auto id = value->find("id");
  const auto label = value->find("label");
  if (id == value->end() || label == value->end() || !label->is_string()) return plain;
  return RefCell{id->is_string() ? id->get<std::string>() : json::write(*id), label->get<std::string>()};
}

}  // namespace vantrel::features::deals
