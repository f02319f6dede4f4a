/*
 * Reads the JSON answers of the task routes into interface rows. The payload is picked from the
 * answer, the record engine reads it into platform records, and the builders in records.cpp make
 * the rows; a shape that does not fit becomes one sentence carrying the engine's message.
 */
#include "features/tasks/task_reads.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <utility>

#include "core/text.hpp"
#include "records/engine.hpp"

namespace vantrel::features::tasks {
namespace {

// Lives as long as the program because payload hands out a reference to it.
const Json kNull;

// A `data` member wins under either envelope, even if it is null. The result points into the
// answer, which has to outlive it.
const Json& payload(const Json& answer, Envelope envelope) {
  if (answer.is_object()) {
    if (auto it = answer.find("data"); it != answer.end()) return *it;
  }
  return envelope == Envelope::data_or_whole ? answer : kNull;
}

std::optional<int64_t> integer_total(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("total");
  if (it == answer.end()) return std::nullopt;
  // is_number_integer is true for unsigned numbers as well, so those are sent on to the range
  // check below. A fraction, a text or a value above the int64_t maximum counts as no total.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned() &&
      it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(it->get<uint64_t>());
  }
  return std::nullopt;
}

}  // namespace

Result<int64_t> parse_task_id(std::string_view text) {
  if (auto id = text::parse_signed_decimal(text)) return *id;
  return fail("That task id is not one this workspace could have issued.");
}

Result<records::TaskView> read_task_answer(const Json& answer, Envelope envelope) {
  auto task = records::from_value<records::AppTask>(payload(answer, envelope));
  if (!task)
    return fail(
        fmt::format("The task came back in a shape this app could not read: {}", task.error().message));
  return records::build_task_view(std::move(*task));
}

Result<records::TaskPage> read_task_page(const Json& answer, uint32_t offset) {
  const auto refused = [](const std::string& why) {
    return fail(fmt::format("The task queue came back in a shape this app could not read: {}", why));
  };
  const Json& data = payload(answer, Envelope::data_only);
  if (!data.is_array()) {
    // Only a list is read; the reader words the refusal of anything else.
    auto tasks = records::from_value<std::vector<records::AppTask>>(data);
    if (!tasks) return refused(tasks.error().message);
  }
  // Each task becomes its row as it is read, so no list of a thousand platform tasks is held beside
  // the rows; the first task that cannot be read is the answer, as it is for the list read whole.
  std::vector<records::TaskView> rows;
  rows.reserve(data.size());
  for (const Json& item : data) {
    auto task = records::from_value<records::AppTask>(item);
    if (!task) return refused(task.error().message);
    rows.push_back(records::build_task_view(std::move(*task)));
  }
  // The total sits beside `data`, so the whole answer is searched for it.
  return records::task_page(std::move(rows), integer_total(answer), offset);
}

Result<std::vector<records::TaskCommentView>> read_comment_list(const Json& answer, Envelope envelope) {
  // The list is read whole before a row is built, so one unreadable comment refuses all of them.
  auto comments = records::from_value<std::vector<records::AppTaskComment>>(payload(answer, envelope));
  if (!comments) {
    return fail(fmt::format("The comments came back in a shape this app could not read: {}",
                            comments.error().message));
  }
  std::vector<records::TaskCommentView> rows;
  rows.reserve(comments->size());
  for (const auto& comment : *comments) rows.push_back(records::task_comment_view(comment));
  return rows;
}

}  // namespace vantrel::features::tasks
