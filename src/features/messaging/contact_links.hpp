#pragma once

// A phone number or e-mail address turned into the link the system's dialler, mail program or Zoom
// Phone opens: "tel:", "mailto:" or "zoomphonecall://".

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::features::messaging {

// "phone", "email" or "zoom_phone" (exactly); each kind's rule gives the link or its sentence.
Result<std::string> contact_link(std::string_view kind, std::string_view value);

}  // namespace vantrel::features::messaging
