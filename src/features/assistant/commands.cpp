/*
 * Binds the assistant's command names to their handlers and holds the thin handlers for memories,
 * sessions and transcripts. Those handlers build a route, and for writes a reduced body, with the
 * history helpers, then pass both to the api layer with the app. The chat, voice and live-changes
 * handlers come from their own headers and are only given names here.
 */
#include "features/assistant/commands.hpp"

#include "api/relay.hpp"
#include "features/assistant/chat.hpp"
#include "features/assistant/history_routes.hpp"
#include "features/assistant/live_changes.hpp"
#include "features/assistant/voice.hpp"

namespace vantrel::features::assistant {

namespace {

using api::Method;
using api::relay_data;

// Ends every live-changes stream running now; one started afterwards is not affected.
void live_stop() {
  // Each stream compares this counter with the value it began under, so one step ends them without
  // a list of running streams.
  LiveGeneration::advance();
}

api::PassedOn add_ulo_memory(Json draft, shell::App& app) {
  return relay_data(app, Method::post, route("v1/ulo/memories"), ulo_memory_body(draft));
}

api::PassedOn update_ulo_memory(std::string id, Json patch, shell::App& app) {
  return relay_data(app, Method::patch, ulo_memory_path(id), ulo_memory_body(patch));
}

Result<Json> delete_ulo_memory(std::string id, shell::App& app) {
  return api::confirm(app, Method::del, ulo_memory_path(id));
}

api::PassedOn ulo_session(std::string id, shell::App& app) {
  return relay_data(app, Method::get, ulo_session_path(id));
}

api::PassedOn ulo_sessions(std::optional<std::string> record, shell::App& app) {
  // A missing record becomes an empty string, which the route builder treats like a blank one: no
  // filter.
  return relay_data(app, Method::get, ulo_sessions_route(record.value_or("")));
}

api::PassedOn ulo_transcripts(Json query, shell::App& app) {
  auto threads = ulo_transcripts_route(query);
  // A "stats" mode is refused while the route is built, so nothing is sent for it.
  if (!threads) return std::unexpected(std::move(threads.error()));
  return relay_data(app, Method::get, *threads);
}

}  // namespace

void register_commands(shell::CommandTable& t) {
  // Each list names the handler's parameters in their declared order, app included; change both
  // together.
  t.async("ulo_chat", ulo_chat, {"requestId", "payload", "onChunk", "app", "path"});
  t.sync("ulo_chat_stop", ulo_chat_stop, {"requestId"});
  t.async("ulo_voice", ulo_voice, {"payload", "app"});
  t.async("ulo_voice_events", ulo_voice_events, {"payload", "app"});
  t.async("ulo_trace_read", ulo_trace_read, {"traceId", "after", "before", "app"});
  t.async("live_changes", live_changes, {"onEvent", "app"});
  t.sync("live_stop", live_stop, {});
  t.async("add_ulo_memory", add_ulo_memory, {"draft", "app"});
  t.async("update_ulo_memory", update_ulo_memory, {"id", "patch", "app"});
  t.async("delete_ulo_memory", delete_ulo_memory, {"id", "app"});
  t.async("ulo_session", ulo_session, {"id", "app"});
  t.async("ulo_sessions", ulo_sessions, {"record", "app"});
  t.async("ulo_transcripts", ulo_transcripts, {"query", "app"});
}

}  // namespace vantrel::features::assistant
