// session-secrets.json, the folder's session record: which session the folder holds and who it is (its
// account), where its CRM refresh token is, and the credential entries of ended sessions still to delete.

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <system_error>

#include "api/secrets/internal.hpp"
#include "core/json/reader.hpp"
#include "core/json/values.hpp"
#include "platform/files.hpp"
#include "shell/settings_files.hpp"

namespace vantrel::api::secrets {

namespace fs = std::filesystem;

namespace {

bool known_place(std::string_view where) {
  return where == kInFile || where == kInKeyring || where == kInOwnerOnlyFiles;
}

// The account read leniently, as state.json's was: a member of the wrong kind takes its default, so
// that what a start shows never stops the session's restore.
shell::SessionAccount account_from(const Json& j) {
  shell::SessionAccount account;
  account.email = json::str_field_or_empty(j, "email");
  account.identity = json::str_field_or_empty(j, "identity");
  if (auto cursor = j.find("chatdbCursor");
      cursor != j.end() && cursor->is_number_integer() &&
      !(cursor->is_number_unsigned() && cursor->get<uint64_t>() > INT64_MAX))
    account.chatdb_cursor = cursor->get<int64_t>();
  if (auto marks = j.find("receiptWatermarks"); marks != j.end() && marks->is_array()) {
    for (const Json& mark : *marks)
      if (auto entry = shell::parse_receipt_watermark(mark))
        account.receipt_watermarks.push_back(std::move(*entry));
  }
  return account;
}

Json account_json(const shell::SessionAccount& account) {
  Json marks = Json::array();
  for (const auto& mark : account.receipt_watermarks)
    marks.push_back(Json{{"guid", mark.guid}, {"posted", mark.posted}});
  return Json{{"email", account.email},
              {"identity", account.identity},
              {"chatdbCursor", account.chatdb_cursor},
              {"receiptWatermarks", std::move(marks)}};
}

}  // namespace

std::mutex& record_mutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}

// A change is a few small file operations: a turn held for long is a writer stopped mid-change, or a
// machine under heavy load, which a change waits out rather than write over the other.
RecordTurn::RecordTurn(const fs::path& data_folder)
    : lock_(record_mutex()),
      turn_(platform::take_write_turn(in(data_folder, kSessionSecretsFile), std::chrono::seconds(10))) {}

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
  if (auto account = j.find("account"); account != j.end() && account->is_object())
    record.account = account_from(*account);
  if (auto crm = j.find("crmRefreshToken"); crm != j.end() && !crm->is_null()) {
    auto where = crm->is_object() ? crm->find("in") : crm->end();
    auto owner = crm->is_object() ? crm->find("session") : crm->end();
    if (where == crm->end() || !where->is_string() || !known_place(where->get_ref<const std::string&>()) ||
        owner == crm->end() || !owner->is_string())
      return unread("its CRM refresh token is in no known place");
    record.crm_in = where->get<std::string>();
    record.crm_session = owner->get<std::string>();
    // Without a name the entry is where an earlier build put it; a name other than the session's own
    // or that one would be another entry's.
    record.crm_shared = true;
    if (auto name = crm->find("entry"); name != crm->end()) {
      const std::string named = name->is_string() ? name->get<std::string>() : std::string();
      const bool own = named == name_in_store(kCrmRefreshTokenEntry, record.crm_session);
      if (!own && named != kCrmRefreshTokenEntry) return unread("its CRM refresh token is in no known place");
      record.crm_shared = !own;
    }
  }
  if (auto ended = j.find("ended"); ended != j.end()) {
    if (!ended->is_array()) return unread("its ended entries are not a list");
    for (const Json& e : *ended) {
      auto entry = e.is_object() ? e.find("entry") : e.end();
      auto where = e.is_object() ? e.find("in") : e.end();
      if (entry == e.end() || !entry->is_string() || where == e.end() || !where->is_string())
        return unread("an ended entry names no entry or store");
      auto owner = e.find("session");
      if (owner != e.end() && (!owner->is_string() || owner->get_ref<const std::string&>().empty()))
        return unread("an ended entry names no session");
      record.ended.push_back({entry->get<std::string>(), where->get<std::string>(),
                              owner != e.end() ? owner->get<std::string>() : std::string()});
    }
  }
  return std::optional<SecretsRecord>(std::move(record));
}

Result<void> write_record(RecordTurn& turn, const fs::path& data_folder, const SecretsRecord& record) {
  Json j = Json::object();
  j["session"] = record.session;
  if (record.account) j["account"] = account_json(*record.account);
  if (record.crm_in)
    j["crmRefreshToken"] = Json{
        {"in", *record.crm_in}, {"session", record.crm_session}, {"entry", crm_entry_ended(record).name()}};
  Json ended = Json::array();
  for (const auto& e : record.ended) {
    Json one{{"entry", e.entry}, {"in", e.in}};
    if (!e.session.empty()) one["session"] = e.session;
    ended.push_back(std::move(one));
  }
  j["ended"] = std::move(ended);
  if (auto written = write_token_file(data_folder, in(data_folder, kSessionSecretsFile), j.dump(), &turn.written_);
      !written)
    return written;
  // After the record, never before: a folder marked as this program's without a record would have its
  // stores passed over. Without the mark a missing record reads as an earlier build's folder, as ever.
  mark_recorded(data_folder);
  return {};
}

void mark_recorded(const fs::path& data_folder) {
  if (!recorded_before(data_folder))
    (void)write_token_file(data_folder, in(data_folder, kSecretsRecordedFile), "1");
}

bool recorded_before(const fs::path& data_folder) {
  std::error_code ec;
  return fs::exists(in(data_folder, kSecretsRecordedFile), ec) && !ec;
}

Result<void> change_record(const fs::path& data_folder, const std::function<bool(SecretsRecord&)>& change) {
  RecordTurn turn(data_folder);
  auto read = read_record(data_folder);
  if (!read) return fail(std::move(read.error().message));
  SecretsRecord record = *read ? std::move(**read) : SecretsRecord{.session = new_session_id()};
  if (!change(record)) return fail(std::string(kUnchanged));
  return write_record(turn, data_folder, record);
}

std::string name_in_store(std::string_view entry, std::string_view session) {
  if (session.empty()) return std::string(entry);
  return fmt::format("{}.{}", entry, session);
}

void add_ended(SecretsRecord& record, std::string_view entry, std::string_view where,
               std::string_view session) {
  EndedEntry e{std::string(entry), std::string(where), std::string(session)};
  if (std::find(record.ended.begin(), record.ended.end(), e) == record.ended.end())
    record.ended.push_back(std::move(e));
}

std::optional<std::string> current_crm_place(const SecretsRecord& record) {
  if (record.crm_in && record.crm_session == record.session) return record.crm_in;
  return std::nullopt;
}

EndedEntry crm_entry_ended(const SecretsRecord& record) {
  return {std::string(kCrmRefreshTokenEntry), record.crm_in.value_or(std::string(kInFile)),
          record.crm_shared ? std::string() : record.crm_session};
}

Result<EndedEntry> record_crm_place(const fs::path& data_folder, std::string_view where,
                                    const std::vector<EndedEntry>& ended, std::string_view of) {
  EndedEntry entry;
  bool ended_meanwhile = false;
  auto changed = change_record(data_folder, [&](SecretsRecord& record) {
    if (!of.empty() && record.session != of) {
      ended_meanwhile = true;
      add_ended(record, kCrmRefreshTokenEntry, where, of);
      for (const auto& e : ended) add_ended(record, e.entry, e.in, e.session);
      return true;
    }
    record.crm_in = std::string(where);
    record.crm_session = record.session;
    record.crm_shared = false;
    // The entry written now is the session's own, no longer one to delete.
    std::erase(record.ended, crm_entry_ended(record));
    for (const auto& e : ended) add_ended(record, e.entry, e.in, e.session);
    entry = crm_entry_ended(record);
    return true;
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (ended_meanwhile) return fail(std::string(kSessionEnded));
  return entry;
}

}  // namespace vantrel::api::secrets
