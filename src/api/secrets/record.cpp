// session-secrets.json: which session the folder's secrets belong to, where its CRM refresh token is,
// and the credential entries of ended sessions still to delete.

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>

#include "api/secrets/internal.hpp"
#include "core/json/reader.hpp"
#include "platform/files.hpp"

namespace vantrel::api::secrets {

namespace fs = std::filesystem;

namespace {

bool known_place(std::string_view where) {
  return where == kInFile || where == kInKeyring || where == kInOwnerOnlyFiles;
}

}  // namespace

std::mutex& record_mutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}

std::string new_session_id() {
  [[maybe_unused]] static const int ready = sodium_init();
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

Result<std::optional<SecretsRecord>> read_record(const fs::path& data_folder) {
  auto unread = [](std::string_view why) {
    return fail(fmt::format("{} could not be read: {}", kSessionSecretsFile, why));
  };
  auto content = platform::read_file(in(data_folder, kSessionSecretsFile));
  if (!content) return unread(content.error().message);
  if (!*content) return std::optional<SecretsRecord>();
  auto parsed = json::parse(**content);
  if (!parsed || !parsed->is_object()) return unread("it is not a JSON object");
  const Json& j = *parsed;
  SecretsRecord record;
  auto session = j.find("session");
  if (session == j.end() || !session->is_string() || session->get_ref<const std::string&>().empty())
    return unread("it names no session");
  record.session = session->get<std::string>();
  if (auto crm = j.find("crmRefreshToken"); crm != j.end() && !crm->is_null()) {
    auto where = crm->is_object() ? crm->find("in") : crm->end();
    auto owner = crm->is_object() ? crm->find("session") : crm->end();
    if (where == crm->end() || !where->is_string() || !known_place(where->get_ref<const std::string&>()) ||
        owner == crm->end() || !owner->is_string())
      return unread("its CRM refresh token is in no known place");
    record.crm_in = where->get<std::string>();
    record.crm_session = owner->get<std::string>();
  }
  if (auto ended = j.find("ended"); ended != j.end()) {
    if (!ended->is_array()) return unread("its ended entries are not a list");
    for (const Json& e : *ended) {
      auto entry = e.is_object() ? e.find("entry") : e.end();
      auto where = e.is_object() ? e.find("in") : e.end();
      if (entry == e.end() || !entry->is_string() || where == e.end() || !where->is_string())
        return unread("an ended entry names no entry or store");
      record.ended.push_back({entry->get<std::string>(), where->get<std::string>()});
    }
  }
  return std::optional<SecretsRecord>(std::move(record));
}

Result<void> write_record(const fs::path& data_folder, const SecretsRecord& record) {
  Json j = Json::object();
  j["session"] = record.session;
  if (record.crm_in) j["crmRefreshToken"] = Json{{"in", *record.crm_in}, {"session", record.crm_session}};
  Json ended = Json::array();
  for (const auto& e : record.ended) ended.push_back(Json{{"entry", e.entry}, {"in", e.in}});
  j["ended"] = std::move(ended);
  return write_token_file(data_folder, in(data_folder, kSessionSecretsFile), j.dump());
}

void add_ended(SecretsRecord& record, std::string_view entry, std::string_view where) {
  EndedEntry e{std::string(entry), std::string(where)};
  if (std::find(record.ended.begin(), record.ended.end(), e) == record.ended.end())
    record.ended.push_back(std::move(e));
}

std::optional<std::string> current_crm_place(const SecretsRecord& record) {
  if (record.crm_in && record.crm_session == record.session) return record.crm_in;
  return std::nullopt;
}

Result<void> record_crm_place(const fs::path& data_folder, std::string_view where,
                              std::optional<std::string_view> copy_in) {
  std::lock_guard lock(record_mutex());
  auto read = read_record(data_folder);
  if (!read) return fail(std::move(read.error().message));
  SecretsRecord record = *read ? std::move(**read) : SecretsRecord{new_session_id(), {}, {}, {}};
  record.crm_in = std::string(where);
  record.crm_session = record.session;
  // The entry written now is the session's own, no longer one to delete.
  std::erase(record.ended, EndedEntry{std::string(kCrmRefreshTokenEntry), std::string(where)});
  if (copy_in && *copy_in != where) add_ended(record, kCrmRefreshTokenEntry, *copy_in);
  return write_record(data_folder, record);
}

}  // namespace vantrel::api::secrets
