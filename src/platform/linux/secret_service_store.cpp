#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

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
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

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

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service) : service_(std::move(service)) {}

Result<std::optional<std::string>> SecretServiceStore::get(std::string_view name) {
  const std::string entry(name);
  GError* raw_error = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(credential_schema(), nullptr, &raw_error, "service",
                                                    service_.c_str(), "entry", entry.c_str(), nullptr));
  ErrorPtr error(raw_error);
  if (error) return fail(sentence("The Secret Service could not read the entry", error.get()));
  if (!value) {
    // A locked keyring (not yet unlocked at login, no one there to answer its prompt) hands out
    // nothing without an error: only an entry the service holds in no form at all is absent.
    GList* found = secret_password_search_sync(credential_schema(), SECRET_SEARCH_ALL, nullptr, &raw_error,
                                               "service", service_.c_str(), "entry", entry.c_str(), nullptr);
    ErrorPtr search_error(raw_error);
    const bool held = found != nullptr;
    g_list_free_full(found, g_object_unref);
    if (search_error)
      return fail(sentence("The Secret Service could not read the entry", search_error.get()));
    if (held) return fail("The Secret Service could not read the entry: it is locked");
    return std::optional<std::string>{};
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

Result<void> SecretServiceStore::set(std::string_view name, std::string_view secret) {
  const std::string entry(name);
  const std::string label = entry + "." + service_;
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw_error,
      "service", service_.c_str(), "entry", entry.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (!stored || error) return fail(sentence("The Secret Service did not store the entry", error.get()));
  return {};
}

Result<void> SecretServiceStore::remove(std::string_view name) {
  const std::string entry(name);
  GError* raw_error = nullptr;
  // FALSE without an error means nothing matched, which counts as deleted.
  secret_password_clear_sync(credential_schema(), nullptr, &raw_error, "service", service_.c_str(), "entry",
                             entry.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return fail(sentence("The Secret Service did not delete the entry", error.get()));
  return {};
}

std::expected<void, NoSecretService> probe_secret_service(std::chrono::milliseconds timeout) {
  const std::optional<std::string> address = session_bus_address();
  if (!address) return std::unexpected(NoSecretService{"no session bus is running"});

  GError* raw_error = nullptr;
  ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  if (!connection) {
    ErrorPtr error(raw_error);
    return std::unexpected(NoSecretService{sentence("the session bus did not answer", error.get())});
  }

  // Reading a property of the service proves that something implementing it answers (and starts
  // it if the bus can activate one), without unlocking or prompting anything.
  VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(timeout.count()), nullptr, &raw_error));
  ErrorPtr error(raw_error);
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  if (!reply) {
    // Only a name that no one owns and the bus cannot start says that there is none.
    const bool none = error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
    return std::unexpected(
        NoSecretService{sentence("no Secret Service answered on the session bus", error.get()), !none});
  }
  return {};
}

}  // namespace vantrel::platform
