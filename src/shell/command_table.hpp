#pragma once

// The one door every application command passes. A command is an ordinary function; its
// parameter types decide how each argument is read and which context values it receives:
//
//   Result<Json> app_me(App& app);
//   table.async("app_me", app_me, {"app"});
//
// Keys are given for every parameter in reading order ("" for the calling web view, which has
// no key); context values are never looked up in the payload.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/json/document.hpp"
#include "core/json/text_source.hpp"
#include "core/json/write.hpp"
#include "core/result.hpp"
#include "records/engine.hpp"
#include "shell/app.hpp"
#include "shell/arguments.hpp"
#include "shell/invocation.hpp"

namespace vantrel::shell {

enum class Mode { Sync, Async };

// Everything a command's parameters may draw on for one call.
struct CallContext {
  App& app;
  Invocation& invocation;
  ParsedPayload& payload;
  std::string_view command;
};

namespace binding {

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// A parameter's slot: reads itself from the call, then hands the body what it takes.
template <class P>
struct Slot {
  using T = std::remove_cvref_t<P>;
  T value{};
  static constexpr bool reads_payload = true;
  static std::string word() { return TypeWord<T>::get(); }
  bool read(CallContext& c, std::string_view key, std::string& error) {
    return read_argument(c.payload, c.command, key, c.invocation, value, error);
  }
  T&& get() { return std::move(value); }
};

template <>
struct Slot<App&> {
  App* app = nullptr;
  static constexpr bool reads_payload = false;
  static std::string word() { return "application handle"; }
  bool read(CallContext& c, std::string_view, std::string&) {
    app = &c.app;
    return true;
  }
  App& get() { return *app; }
};

template <>
struct Slot<const CallingWebView&> {
  const CallingWebView* view = nullptr;
  static constexpr bool reads_payload = false;
  static std::string word() { return "the calling web view"; }
  bool read(CallContext& c, std::string_view, std::string&) {
    view = &c.invocation.caller;
    return true;
  }
  const CallingWebView& get() { return *view; }
};

template <>
struct Slot<const CallingWindow&> {
  CallingWindow window;
  static constexpr bool reads_payload = false;
  static std::string word() { return "calling window"; }
  bool read(CallContext& c, std::string_view, std::string& error) {
    if (c.invocation.caller.label.empty()) {
      error = "the calling web view is not the main web view of a window";
      return false;
    }
    window.label = c.invocation.caller.label;
    return true;
  }
  const CallingWindow& get() { return window; }
};

// A shared state registered at start-up (AppState, PreviewStore): declared by specialising
// StateWord for the type.
template <class S>
struct StateWord;

template <class S>
  requires requires { StateWord<S>::get(); }
struct Slot<S&> {
  S* state = nullptr;
  static constexpr bool reads_payload = false;
  static std::string word() { return StateWord<S>::get(); }
  bool read(CallContext& c, std::string_view, std::string& error) {
    state = c.app.try_state<S>();
    if (state == nullptr) {
      error = fmt::format("state not managed for field `{}` on command `{}`", StateWord<S>::get(), c.command);
      return false;
    }
    return true;
  }
  S& get() { return *state; }
};

// A body's success value as the JSON text the call resolves with, written where the caller takes
// it. An answer handed on as it came is written from the text it was read from.
template <class V>
json::TextSource answer_text(V&& value) {
  using T = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<T, json::Document>) {
    return json::TextSource(json::Document(std::forward<V>(value)));
  } else {
    return json::TextSource(json::TextSource::Writer(
        [held = T(std::forward<V>(value))](std::string& out) { records::write_text(out, held); }));
  }
}

template <class R>
void answer(const Reply& reply, R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (is_result<V>::value) {
    if (!result) {
      std::string text;
      json::append_string(text, result.error().message);
      reply.reject(std::move(text));
      return;
    }
    if constexpr (std::is_void_v<typename V::value_type>) {
      reply.resolve("null");
    } else if constexpr (std::is_same_v<typename V::value_type, BytesAnswer>) {
      reply.resolve_bytes(std::move(result->bytes));
    } else {
      reply.resolve(answer_text(std::move(*result)));
    }
  } else {
    reply.resolve(answer_text(std::forward<R>(result)));
  }
}

}  // namespace binding

class CommandTable {
 public:
  struct Row {
    std::string name;
    Mode mode;
    std::vector<std::string> keys;
    std::vector<std::string> words;
    // "`key` word; `key` word", as the table writes a row's parameters ("none" when empty).
    std::string parameters() const;
  };

  template <class R, class... P>
  void sync(std::string_view name, R (*body)(P...), std::initializer_list<std::string_view> keys) {
    add(name, Mode::Sync, body, keys);
  }
  template <class R, class... P>
  void async(std::string_view name, R (*body)(P...), std::initializer_list<std::string_view> keys) {
    add(name, Mode::Async, body, keys);
  }

  // Returns false (not handled) when the name is not a command; the invocation is then dropped
  // unanswered and the caller refuses the call.
  bool dispatch(App& app, Invocation invocation) const;
  // Reads the call's arguments on this thread exactly as `dispatch` would, then answers null without
  // running the body; a failed read answers its sentence. False when the name is not a command. For
  // checking argument reading over the whole table without side effects.
  bool read_arguments(App& app, Invocation invocation) const;

  const Row* find(std::string_view name) const;
  std::vector<Row> rows() const;

  // The shell's command groups ("plugin:{group}|{command}"), one handler per group. A handler gets
  // the call with `name` set to the command after "|", on the thread that runs the windows, and
  // answers it, "Command {command} not found" included; work that waits goes to the pool.
  using GroupHandler = std::function<void(App&, Invocation)>;
  void group(std::string_view name, GroupHandler handler);
  // False (not handled, the invocation dropped unanswered) when no handler serves the group.
  bool dispatch_group(App& app, std::string_view group, Invocation invocation) const;

 private:
  using Runner = std::function<void(App&, Invocation&, bool run_body)>;
  struct Entry {
    Row row;
    Runner run;
  };

  template <class R, class... P>
  void add(std::string_view name, Mode mode, R (*body)(P...), std::initializer_list<std::string_view> keys) {
    std::vector<std::string> key_list(keys.begin(), keys.end());
    if (key_list.size() != sizeof...(P)) {
      // A registration that does not match its body is a programming fault, found at start-up.
      fmt::print(stderr, "command {}: {} keys for {} parameters\n", name, key_list.size(), sizeof...(P));
      std::abort();
    }
    if (entries_.contains(std::string(name))) {
      fmt::print(stderr, "command {} is registered twice\n", name);
      std::abort();
    }
    // Reading an argument moves its value out of the payload, so no key may be read twice.
    constexpr std::array<bool, sizeof...(P)> reads{binding::Slot<P>::reads_payload...};
    for (size_t i = 0; i < reads.size(); ++i)
      for (size_t j = i + 1; j < reads.size(); ++j)
        if (reads[i] && reads[j] && key_list[i] == key_list[j]) {
          fmt::print(stderr, "command {}: key {} is read twice\n", name, key_list[i]);
          std::abort();
        }
    Entry entry;
    entry.row = Row{std::string(name), mode, key_list, {binding::Slot<P>::word()...}};
    const std::string command(name);
    entry.run = [body, key_list, command](App& app, Invocation& inv, bool run_body) {
      // Parsing takes the payload's text, so an upload's tens of megabytes are not held twice.
      ParsedPayload payload = sizeof...(P) == 0 ? ParsedPayload{} : parse_payload(inv.payload);
      CallContext context{app, inv, payload, command};
      std::tuple<binding::Slot<P>...> slots;
      std::string error;
      bool ok = true;
      size_t i = 0;
      std::apply([&](auto&... slot) { ((ok = ok && slot.read(context, key_list[i++], error)), ...); }, slots);
      if (!ok) {
        std::string text;
        json::append_string(text, error);
        inv.reply.reject(std::move(text));
        return;
      }
      if (!run_body) {
        inv.reply.resolve("null");
        return;
      }
      if constexpr (std::is_void_v<R>) {
        std::apply([&](auto&... slot) { body(slot.get()...); }, slots);
        inv.reply.resolve("null");
      } else {
        binding::answer(inv.reply, std::apply([&](auto&... slot) { return body(slot.get()...); }, slots));
      }
    };
    entries_.insert_or_assign(std::string(name), std::move(entry));
  }

  std::unordered_map<std::string, GroupHandler> groups_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace vantrel::shell
