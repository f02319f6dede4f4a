#pragma once

// The definitions answer of a workspace with the five record pages (leads, merchants, deals, offers,
// lenders), as GET v1/definitions sends it. Column ids: c1.. on the leads page, m1.. on the merchants
// page.

#include <fstream>
#include <sstream>
#include <string>

namespace vantrel::testing {

inline std::string record_pages_answer() {
  std::ifstream in(VANTREL_SOURCE_DIR "/tests/fixtures/record_pages.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vantrel::testing
