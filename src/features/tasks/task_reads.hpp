#pragma once

// Reading the platform's task answers into the interface's rows, for every task command (the tasks
// page's and the workflow area's).

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "features/tasks/records.hpp"

namespace vantrel::features::tasks {

// Where a reader finds its payload in an answer.
enum class Envelope {
  // The `data` member of an object answer; anything else reads as null (and so fails).
  data_only,
  // The `data` member of an object that has one, else the answer itself (a bare task or list).
  data_or_whole,
};

// An optional "+" or "-" and digits, in the signed 64-bit range, untrimmed; zero and negative ids pass.
// "That task id is not one this workspace could have issued."
Result<int64_t> parse_task_id(std::string_view text);

// One task as its row. "The task came back in a shape this app could not read: {}"
Result<records::TaskView> read_task_answer(const Json& answer, Envelope envelope = Envelope::data_only);

// A list answer's `data` as rows, with the answer's top-level `total` when it is an integer in the
// signed 64-bit range (else the row count). "The task queue came back in a shape this app could not
// read: {}"
Result<records::TaskPage> read_task_page(const Json& answer, uint32_t offset);

// A comments answer as rows. "The comments came back in a shape this app could not read: {}"
Result<std::vector<records::TaskCommentView>> read_comment_list(const Json& answer,
                                                                Envelope envelope = Envelope::data_only);

}  // namespace vantrel::features::tasks
