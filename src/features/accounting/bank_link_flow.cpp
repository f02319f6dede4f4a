#include "features/accounting/bank_link_flow.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdlib>
#include <future>
#include <iterator>
#include <mutex>
#include <utility>

#include "shell/links.hpp"

namespace vantrel::features::accounting {

namespace {

std::mutex seams_mutex;  // guards seams
BankLinkSeams seams;

BankLinkSeams current_seams() {
  std::lock_guard lock(seams_mutex);
  return seams;
}

void system_random(unsigned char* bytes, std::size_t count) {
  if (sodium_init() < 0) std::abort();
  randombytes_buf(bytes, count);
}

}  // namespace

void set_bank_link_seams(BankLinkSeams replacement) {
  std::lock_guard lock(seams_mutex);
  seams = std::move(replacement);
}

std::string bank_link_state() {
  unsigned char bytes[16];
  const auto random = current_seams().random;
  (random ? random : system_random)(bytes, sizeof bytes);
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", b);
  return out;
}

Result<servicing::BankLinkOutcome> run_bank_link(const std::string& link_token) {
  auto listener = api::HandBackListener::open();
  if (!listener) return std::unexpected(listener.error());
  const std::string state = bank_link_state();
  const std::string page = fmt::format("http://127.0.0.1:{}/", (*listener)->port());
  // On a refusal the listener closes as it goes out of scope.
  if (auto opened = shell::url_opener()->open_web_address(page); !opened) return std::unexpected(opened.error());

  // The wait blocks for up to ten minutes: it gets a thread of its own rather than a worker of the pool.
  try {
    auto waiting = std::async(std::launch::async, [listener = std::move(*listener), link_token, state,
                                                   now = current_seams().now]() mutable {
      return servicing::wait_for_bank_link(std::move(listener), link_token, state, now);
    });
    return waiting.get();
  } catch (const std::exception&) {
    return fail("The local listener failed — link again when ready.");
  }
}

}  // namespace vantrel::features::accounting
