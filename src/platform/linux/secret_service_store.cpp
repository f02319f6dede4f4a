#include <fmt/format.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/credential_store.hpp"

namespace vantrel::platform {
namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "vantrel.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// The failure's text, with the D-Bus error name that GDBus puts before a remote error's message
// taken off.
std::string sentence(const char* what, GError* error) {
  std::string text = what;
  if (error != nullptr && error->message != nullptr) {
    g_dbus_error_strip_remote_error(error);
    text += ": ";
    text += error->message;
  }
  return text;
}

// Whether the bus said that no one owns the Secret Service's name and it can start no one who would.
bool no_service_on_bus(const GError* error) {
  return error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

// The session bus address, without ever launching a bus: GIO's own lookup would start a private
// one through dbus-launch when none runs, and no Secret Service would be found on it anyway.
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

constexpr GDBusConnectionFlags kBusConnectionFlags = static_cast<GDBusConnectionFlags>(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// One exchange with the Secret Service: its asynchronous steps run on a main context of its own on
// the calling thread, and the whole exchange ends within its bound. At the bound the steps under way
// are cancelled, and their ends (which libsecret and GIO give promptly on cancellation) are waited for,
// so nothing of the exchange outlives it; should a step not end even then, it is left behind rather
// than waited on forever.
class Exchange {
 public:
  explicit Exchange(std::chrono::milliseconds bound)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    bound_ = add_timer(bound, [](gpointer self) {
      auto* exchange = static_cast<Exchange*>(self);
      exchange->timed_out_ = true;
      g_cancellable_cancel(exchange->cancellable_);
      return G_SOURCE_REMOVE;
    });
    // Past this a step that ignored its cancellation is left behind.
    give_up_ = add_timer(bound + std::chrono::seconds(2), [](gpointer self) {
      static_cast<Exchange*>(self)->abandoned_ = true;
      return G_SOURCE_REMOVE;
    });
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    g_source_destroy(bound_);
    g_source_unref(bound_);
    g_source_destroy(give_up_);
    g_source_unref(give_up_);
    if (!abandoned_) {
      // What the objects of the exchange left to run as they went (signal subscriptions ending).
      while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    // Left behind: a step still under way holds the context, and whatever it points at is leaked
    // with it rather than freed under it.
    if (!abandoned_) g_main_context_unref(context_);
  }

  GCancellable* cancellable() const { return cancellable_; }
  bool timed_out() const { return timed_out_; }

  // Starts one asynchronous step (`start` gets the callback and its data) and runs the context until
  // it ends. Its result, or nothing when it was left behind.
  template <class Start>
  ObjectPtr<GAsyncResult> run(Start start) {
    auto* step = new Step;
    start(&Exchange::finished, step);
    while (!step->done && !abandoned_) g_main_context_iteration(context_, TRUE);
    if (!step->done) return nullptr;  // the step keeps `step`, and is never run again
    ObjectPtr<GAsyncResult> result(step->result);
    delete step;
    return result;
  }

 private:
  struct Step {
    bool done = false;
    GAsyncResult* result = nullptr;
  };

  static void finished(GObject*, GAsyncResult* result, gpointer data) {
    auto* step = static_cast<Step*>(data);
    step->result = G_ASYNC_RESULT(g_object_ref(result));
    step->done = true;
  }

  GSource* add_timer(std::chrono::milliseconds after, GSourceFunc callback) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(timer, callback, this, nullptr);
    g_source_attach(timer, context_);
    return timer;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* bound_ = nullptr;
  GSource* give_up_ = nullptr;
  bool timed_out_ = false;
  bool abandoned_ = false;
};

// The failure of a step: timed out when the bound cancelled it, unreachable when the bus has no
// Secret Service, else the service's (or the bus's) own refusal.
CredentialFailure failure_of(const Exchange& exchange, const char* what, GError* error,
                             std::chrono::milliseconds bound) {
  if (exchange.timed_out() || error == nullptr)
    return {CredentialFault::timed_out,
            fmt::format("{}: the Secret Service did not answer within {:g} s", what, bound.count() / 1000.0)};
  // No one owns the name and the bus can start no one, or the bus itself went away.
  if (no_service_on_bus(error) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
    return {CredentialFault::unreachable, sentence(what, error)};
  return {CredentialFault::refused, sentence(what, error)};
}

// The Secret Service, reached through GIO's session bus connection: libsecret binds its proxies to
// that one. GIO would end the process when that connection closes (the bus went away); it must not.
struct Session {
  ObjectPtr<SecretService> service;
};

CredentialResult<std::unique_ptr<Session>> open_session(Exchange& exchange, const char* what,
                                                        std::chrono::milliseconds bound) {
  // GIO looks the address up itself, and would launch a bus where none runs: without one there is
  // nothing to ask.
  if (!session_bus_address())
    return std::unexpected(
        CredentialFailure{CredentialFault::unreachable, std::string(what) + ": no session bus is running"});
  auto session = std::make_unique<Session>();
  auto done = exchange.run([&](GAsyncReadyCallback callback, gpointer data) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, exchange.cancellable(), callback,
                        data);
  });
  if (!done) return std::unexpected(failure_of(exchange, what, nullptr, bound));
  GError* raw_error = nullptr;
  session->service.reset(secret_service_open_finish(done.get(), &raw_error));
  ErrorPtr error(raw_error);
  if (!session->service) {
    if (exchange.timed_out()) return std::unexpected(failure_of(exchange, what, error.get(), bound));
    // A socket that is gone, or a bus that turned the connection away: nobody to ask.
    return std::unexpected(CredentialFailure{
        CredentialFault::unreachable,
        sentence((std::string(what) + ": the session bus did not answer").c_str(), error.get())});
  }
  g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(session->service.get())),
                                      FALSE);
  return session;
}

TablePtr attributes_of(const std::string& service, const std::string& entry) {
  TablePtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(attributes.get(), g_strdup("entry"), g_strdup(entry.c_str()));
  return attributes;
}

// The items of the entry in every collection, locked ones included; nothing is unlocked or prompted
// for. With `load_secrets`, the unlocked ones come with their secrets.
CredentialResult<ItemListPtr> find_items(Exchange& exchange, Session& session, const char* what,
                                         const TablePtr& attributes, bool load_secrets,
                                         std::chrono::milliseconds bound) {
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  auto done = exchange.run([&](GAsyncReadyCallback callback, gpointer data) {
    secret_service_search(session.service.get(), credential_schema(), attributes.get(), flags,
                          exchange.cancellable(), callback, data);
  });
  if (!done) return std::unexpected(failure_of(exchange, what, nullptr, bound));
  GError* raw_error = nullptr;
  ItemListPtr items(secret_service_search_finish(session.service.get(), done.get(), &raw_error));
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(failure_of(exchange, what, error.get(), bound));
  return items;
}

// The items whose attributes are exactly the entry's, with the schema's name that libsecret adds to
// what it stores and looks for. A search also finds every item whose attributes include more than it
// asks for, as another program may make one: such an item is never the entry.
std::vector<SecretItem*> exactly_the_entry(GList* items, GHashTable* attributes) {
  std::vector<SecretItem*> exact;
  for (GList* found = items; found != nullptr; found = found->next) {
    auto* item = SECRET_ITEM(found->data);
    const TablePtr held(secret_item_get_attributes(item));
    if (!held || g_hash_table_size(held.get()) != g_hash_table_size(attributes) + 1) continue;
    const auto* schema = static_cast<const char*>(g_hash_table_lookup(held.get(), "xdg:schema"));
    bool same = schema != nullptr && std::string_view(schema) == credential_schema()->name;
    GHashTableIter asked;
    gpointer name = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&asked, attributes);
    while (same && g_hash_table_iter_next(&asked, &name, &value)) {
      const auto* has = static_cast<const char*>(g_hash_table_lookup(held.get(), name));
      same = has != nullptr && std::string_view(has) == static_cast<const char*>(value);
    }
    if (same) exact.push_back(item);
  }
  return exact;
}

bool any_locked(GList* items) {
  for (GList* item = items; item != nullptr; item = item->next) {
    if (secret_item_get_locked(SECRET_ITEM(item->data))) return true;
  }
  return false;
}

// What a search for the entry found (held here) and, of that, the items that are exactly the entry.
struct EntryItems {
  ItemListPtr found;
  std::vector<SecretItem*> exact;

  // The one item that is the entry, or none; two or more cannot be told apart.
  CredentialResult<SecretItem*> one(const char* what) const {
    if (exact.size() > 1)
      return std::unexpected(
          CredentialFailure{CredentialFault::ambiguous, std::string(what) + ": more than one item is it"});
    return exact.empty() ? nullptr : exact.front();
  }
};

// The entry's items. A locked item the search found may be it, whatever its attributes show: then
// nothing can be said.
CredentialResult<EntryItems> entry_items(Exchange& exchange, Session& session, const char* what,
                                         const TablePtr& attributes, bool load_secrets,
                                         std::chrono::milliseconds bound) {
  auto items = find_items(exchange, session, what, attributes, load_secrets, bound);
  if (!items) return std::unexpected(items.error());
  if (any_locked(items->get()))
    return std::unexpected(CredentialFailure{CredentialFault::locked, std::string(what) + ": it is locked"});
  EntryItems found{std::move(*items), {}};
  found.exact = exactly_the_entry(found.found.get(), attributes.get());
  return found;
}

// The default collection, where entries are stored; nothing when there is none.
CredentialResult<ObjectPtr<SecretCollection>> default_collection(Exchange& exchange, Session& session,
                                                                 const char* what,
                                                                 std::chrono::milliseconds bound) {
  auto done = exchange.run([&](GAsyncReadyCallback callback, gpointer data) {
    secret_collection_for_alias(session.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                exchange.cancellable(), callback, data);
  });
  if (!done) return std::unexpected(failure_of(exchange, what, nullptr, bound));
  GError* raw_error = nullptr;
  ObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(done.get(), &raw_error));
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(failure_of(exchange, what, error.get(), bound));
  return collection;
}

// Whether the default collection is locked: then an entry it holds may not show in a search, and "none
// found" says nothing.
CredentialResult<bool> default_collection_locked(Exchange& exchange, Session& session, const char* what,
                                                 std::chrono::milliseconds bound) {
  auto collection = default_collection(exchange, session, what, bound);
  if (!collection) return std::unexpected(collection.error());
  // No default collection: nothing was ever stored where this store stores.
  return *collection && secret_collection_get_locked(collection->get());
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

CredentialResult<std::optional<std::string>> SecretServiceStore::read(std::string_view name) {
  static constexpr const char* kWhat = "The Secret Service could not read the entry";
  const std::string entry(name);
  Exchange exchange(timeout_);
  auto session = open_session(exchange, kWhat, timeout_);
  if (!session) return std::unexpected(session.error());
  const TablePtr attributes = attributes_of(service_, entry);
  auto items = entry_items(exchange, **session, kWhat, attributes, true, timeout_);
  if (!items) return std::unexpected(items.error());
  auto item = items->one(kWhat);
  if (!item) return std::unexpected(item.error());
  if (*item) {
    ValuePtr value(secret_item_get_secret(*item));
    if (!value)
      return std::unexpected(CredentialFailure{CredentialFault::unreadable,
                                               std::string(kWhat) + ": the service gave no secret"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes, length);
    if (!is_secret_text(secret))
      return std::unexpected(CredentialFailure{CredentialFault::unreadable,
                                               std::string(kWhat) + ": it is empty or holds a NUL byte"});
    return std::optional<std::string>(std::move(secret));
  }
  auto locked = default_collection_locked(exchange, **session, kWhat, timeout_);
  if (!locked) return std::unexpected(locked.error());
  if (*locked)
    return std::unexpected(
        CredentialFailure{CredentialFault::locked, std::string(kWhat) + ": its keyring is locked"});
  return std::optional<std::string>{};
}

CredentialResult<void> SecretServiceStore::write(std::string_view name, std::string_view secret) {
  static constexpr const char* kWhat = "The Secret Service did not store the entry";
  if (!is_secret_text(secret))
    return std::unexpected(CredentialFailure{CredentialFault::refused,
                                             std::string(kWhat) + ": it is empty or holds a NUL byte"});
  const std::string entry(name);
  const std::string label = entry + "." + service_;
  Exchange exchange(timeout_);
  auto session = open_session(exchange, kWhat, timeout_);
  if (!session) return std::unexpected(session.error());
  const TablePtr attributes = attributes_of(service_, entry);
  // A locked keyring is not unlocked for this: that would ask someone to answer a prompt.
  auto collection = default_collection(exchange, **session, kWhat, timeout_);
  if (!collection) return std::unexpected(collection.error());
  if (*collection && secret_collection_get_locked(collection->get()))
    return std::unexpected(
        CredentialFailure{CredentialFault::locked, std::string(kWhat) + ": its keyring is locked"});
  // The service's own replacing store would also take over an item that merely includes the entry's
  // attributes: the entry's item is found here, and only it is changed.
  auto items = entry_items(exchange, **session, kWhat, attributes, false, timeout_);
  if (!items) return std::unexpected(items.error());
  auto item = items->one(kWhat);
  if (!item) return std::unexpected(item.error());
  if (!*item && !*collection)
    return std::unexpected(
        CredentialFailure{CredentialFault::refused, std::string(kWhat) + ": there is no keyring"});
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  auto done = exchange.run([&](GAsyncReadyCallback callback, gpointer data) {
    if (*item) {
      secret_item_set_secret(*item, value.get(), exchange.cancellable(), callback, data);
    } else {
      secret_item_create(collection->get(), credential_schema(), attributes.get(), label.c_str(), value.get(),
                         SECRET_ITEM_CREATE_NONE, exchange.cancellable(), callback, data);
    }
  });
  if (!done) return std::unexpected(failure_of(exchange, kWhat, nullptr, timeout_));
  GError* raw_error = nullptr;
  bool stored = false;
  if (*item) {
    stored = secret_item_set_secret_finish(*item, done.get(), &raw_error) != FALSE;
  } else {
    ObjectPtr<SecretItem> made(secret_item_create_finish(done.get(), &raw_error));
    stored = made != nullptr;
  }
  ErrorPtr error(raw_error);
  if (!stored || error) return std::unexpected(failure_of(exchange, kWhat, error.get(), timeout_));
  return {};
}

CredentialResult<void> SecretServiceStore::erase(std::string_view name) {
  static constexpr const char* kWhat = "The Secret Service did not delete the entry";
  const std::string entry(name);
  Exchange exchange(timeout_);
  auto session = open_session(exchange, kWhat, timeout_);
  if (!session) return std::unexpected(session.error());
  const TablePtr attributes = attributes_of(service_, entry);
  // A locked item cannot be deleted without an unlock; nor can anything be said of a locked keyring.
  auto items = entry_items(exchange, **session, kWhat, attributes, false, timeout_);
  if (!items) return std::unexpected(items.error());
  if (items->exact.empty()) {
    auto locked = default_collection_locked(exchange, **session, kWhat, timeout_);
    if (!locked) return std::unexpected(locked.error());
    if (*locked)
      return std::unexpected(
          CredentialFailure{CredentialFault::locked, std::string(kWhat) + ": its keyring is locked"});
    return {};
  }
  for (SecretItem* item : items->exact) {
    auto done = exchange.run([&](GAsyncReadyCallback callback, gpointer data) {
      secret_item_delete(item, exchange.cancellable(), callback, data);
    });
    if (!done) return std::unexpected(failure_of(exchange, kWhat, nullptr, timeout_));
    GError* raw_error = nullptr;
    const gboolean deleted = secret_item_delete_finish(item, done.get(), &raw_error);
    ErrorPtr error(raw_error);
    if (!deleted || error) return std::unexpected(failure_of(exchange, kWhat, error.get(), timeout_));
  }
  return {};
}

std::expected<void, NoSecretService> probe_secret_service(std::chrono::milliseconds timeout) {
  const std::optional<std::string> address = session_bus_address();
  if (!address) return std::unexpected(NoSecretService{"no session bus is running"});

  // Bounded as a whole, connecting included: a bus that takes the connection and then says nothing
  // must not hold the caller.
  Exchange exchange(timeout);
  ObjectPtr<GDBusConnection> connection;
  {
    auto done = exchange.run([&](GAsyncReadyCallback callback, gpointer data) {
      g_dbus_connection_new_for_address(address->c_str(), kBusConnectionFlags, nullptr,
                                        exchange.cancellable(), callback, data);
    });
    GError* raw_error = nullptr;
    if (done) connection.reset(g_dbus_connection_new_for_address_finish(done.get(), &raw_error));
    ErrorPtr error(raw_error);
    // A bus that takes the connection and does not finish it in time may still have a Secret Service
    // on it; one that turns it away (a socket that is gone) has none to offer.
    if (!connection && (exchange.timed_out() || !done))
      return std::unexpected(
          NoSecretService{"no Secret Service answered on the session bus: Timeout was reached", true,
                          CredentialFault::timed_out});
    if (!connection)
      return std::unexpected(NoSecretService{sentence("the session bus did not answer", error.get())});
  }

  // Reading a property of the service proves that something implementing it answers (and starts
  // it if the bus can activate one), without unlocking or prompting anything.
  auto done = exchange.run([&](GAsyncReadyCallback callback, gpointer data) {
    g_dbus_connection_call(connection.get(), kSecretsName, kSecretsPath, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", kServiceInterface, "Collections"), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, exchange.cancellable(), callback, data);
  });
  GError* raw_error = nullptr;
  VariantPtr reply(done ? g_dbus_connection_call_finish(connection.get(), done.get(), &raw_error) : nullptr);
  ErrorPtr error(raw_error);
  g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
  if (!reply) {
    // Only a name that no one owns and the bus cannot start says that there is none.
    if (no_service_on_bus(error.get()))
      return std::unexpected(
          NoSecretService{sentence("no Secret Service answered on the session bus", error.get()), false,
                          CredentialFault::unreachable});
    if (exchange.timed_out() || !error)
      return std::unexpected(
          NoSecretService{"no Secret Service answered on the session bus: Timeout was reached", true,
                          CredentialFault::timed_out});
    return std::unexpected(
        NoSecretService{sentence("no Secret Service answered on the session bus", error.get()), true,
                        CredentialFault::refused});
  }
  return {};
}

}  // namespace vantrel::platform
