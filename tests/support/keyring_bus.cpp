/*
 * Runs a private D-Bus session bus under /tmp, with GNOME Keyring started on demand, so that tests
 * can work with a secret service that keeps its data in their own folder. Control goes from the
 * bus process to the address it prints, then to one connection that the later calls share and
 * reopen when needed. The keyring has to be unlocked before items can be stored, because unlocking
 * also makes the default collection. Two further peers take the secret service's name on a bus
 * themselves: one leaves calls unanswered, the other passes them to a real keyring and can delay
 * writes. Failures come back as text or as assertion results.
 */
#include "support/keyring_bus.hpp"

#include <libsecret/secret.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "support/child_processes.hpp"
#include "support/wait.hpp"

namespace vantrel::testing {

namespace fs = std::filesystem;

namespace {

// This is both the name calls are addressed to and the name the two substitute services request,
// so a program on their bus reaches them with unchanged calls.
constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
// GNOME Keyring's own interface for making and unlocking a keyring with a password given over the
// bus instead of through a prompt.
constexpr const char* kKeyringInterface = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";
// A call that starts the daemon first may take a while on a busy machine; none takes this long.
constexpr gint kCallTimeoutMs = 60'000;

// An empty string means the program is not on PATH. The path GLib returns is allocated for the
// caller, hence the copy and the free.
std::string found_program(const char* name) {
  gchar* path = g_find_program_in_path(name);
  std::string found = path != nullptr ? path : "";
  g_free(path);
  return found;
}

// Takes over the error and frees it, so a caller must not touch it afterwards. Null is accepted
// and gives a fixed text.
std::string error_text(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "no error given";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Opens a connection of its own instead of GLib's shared session one, so closing it affects nobody
// else. The message bus flag makes GDBus greet the bus and obtain a unique name, without which the
// bus would route no calls. The caller owns the result; `problem` is written only on failure.
GDBusConnection* bus_connection(const std::string& address, std::string& problem) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) problem = "the bus did not answer: " + error_text(error);
  return connection;
}

// One call; its reply, or nothing with `problem` set.
GVariant* call(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
               const char* method, GVariant* arguments, std::string& problem) {
  // A floating `arguments` value is consumed by the call, which is why callers build it in place
  // and never free it. The reply belongs to the caller, who has to unref it. `problem` stays
  // untouched on success, so one string can serve several calls in a row.
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, destination, path, interface, method, arguments, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) problem = std::string(interface) + "." + method + ": " + error_text(error);
  return reply;
}

// The bus answers this itself, so asking does not start the daemon the way a call to the service
// would. A call that fails counts as no owner.
bool name_has_owner(GDBusConnection* connection, const char* name) {
  std::string problem;
  GVariant* reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", name), problem);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The socket file a "unix:path=..." address names.
std::string socket_path(const std::string& address) {
  // For example, "unix:path=/tmp/a%20b/bus,guid=12" loses its prefix, is cut at the comma and is
  // unescaped to "/tmp/a b/bus". Without a comma the whole rest is taken. Another kind of address,
  // or a bad escape, gives an empty string.
  constexpr std::string_view kPrefix = "unix:path=";
  if (!address.starts_with(kPrefix)) return {};
  const std::string rest = address.substr(kPrefix.size());
  gchar* path = g_uri_unescape_string(rest.substr(0, rest.find(',')).c_str(), nullptr);
  std::string unescaped = path != nullptr ? path : "";
  g_free(path);
  return unescaped;
}

}  // namespace

// Stops at the first program that is not found and names that one. `missing` may be null, and is
// left alone when both are there.
bool KeyringBus::available(std::string* missing) {
  for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"}) {
    if (found_program(program).empty()) {
      if (missing != nullptr) *missing = std::string(program) + " is not installed";
      return false;
    }
  }
  return true;
}

// Each failure leaves its reason in `problem_` and returns early; the destructor copes with
// whatever had been set up by then. The folder and both configuration files must exist before the
// bus starts, since it reads them.
KeyringBus::KeyringBus(Provider provider) : provider_(provider) {
  const std::string bus_daemon = found_program("dbus-daemon");
  const std::string keyring_daemon = found_program("gnome-keyring-daemon");
  if (bus_daemon.empty() || (provider == Provider::gnome_keyring && keyring_daemon.empty())) {
    problem_ = "dbus-daemon or gnome-keyring-daemon is not installed";
    return;
  }
  // Under /tmp rather than a test's own folder: a socket's path has to fit in 108 bytes.
  std::string pattern = "/tmp/vantrel-keyring-XXXXXX";
  // mkdtemp writes the real name over the X's in place. `folder_` is set only after it succeeds,
  // so the destructor never removes a folder this object did not make.
  if (::mkdtemp(pattern.data()) == nullptr) {
    problem_ = "no temporary folder for the bus";
    return;
  }
  folder_ = pattern;
  std::error_code ignored;
  fs::create_directories(folder_ / "home/.local/share", ignored);
  fs::create_directories(folder_ / "services", ignored);
  fs::create_directory(folder_ / "run", ignored);
  // The XDG base directory specification wants the runtime folder to be accessible to its owner
  // alone, while create_directory leaves the mode to the umask.
  fs::permissions(folder_ / "run", fs::perms::owner_all, ignored);

  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  // Without a keyring provider no service folder is named: the bus then cannot start the daemon,
  // and the secret service's name stays free for another peer.
  std::ofstream(folder_ / "bus.conf")
      << "<busconfig><type>session</type><listen>unix:dir=" << folder_.string() << "</listen>"
      << "<auth>EXTERNAL</auth>"
      << (provider == Provider::gnome_keyring
              ? "<servicedir>" + (folder_ / "services").string() + "</servicedir>"
              : std::string())
      << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  // As the desktop's own service file has it: the bus starts the daemon when a call names the
  // service and none runs.
  std::ofstream(folder_ / "services/org.freedesktop.secrets.service")
      << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" << keyring_daemon
      << " --start --foreground --components=secrets\n";

  const fs::path home = folder_ / "home";
  // The bus hands its environment to the services it starts: the keyring daemon's home and runtime
  // folder are the test's own, and it has no display to prompt on.
  std::vector<std::string> arguments = {"-u",
                                        "DISPLAY",
                                        "-u",
                                        "WAYLAND_DISPLAY",
                                        "-u",
                                        "DBUS_SESSION_BUS_ADDRESS",
                                        "-u",
                                        "DBUS_STARTER_ADDRESS",
                                        "-u",
                                        "DBUS_STARTER_BUS_TYPE",
                                        "-u",
                                        "GNOME_KEYRING_CONTROL",
                                        "HOME=" + home.string(),
                                        "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
                                        "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                        "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_CACHE_HOME=" + (home / ".cache").string()};
  // A test that dies takes its bus along (and the keyring daemon goes with its bus).
  if (const std::string setpriv = found_program("setpriv"); !setpriv.empty())
    arguments.insert(arguments.end(), {setpriv, "--pdeathsig", "TERM", "--"});
  // env, and setpriv when present, replace themselves with the command that follows, and --nofork
  // stops the bus from moving to another process. The process started below therefore becomes the
  // bus itself, and the SIGTERM in stop() reaches it. The address goes to standard output, where
  // the line callback picks it up.
  arguments.insert(arguments.end(), {bus_daemon, "--nofork", "--print-address=1",
                                     "--config-file=" + (folder_ / "bus.conf").string()});
  platform::ChildProcess::Options options;
  // The bus complains about its file limit, and the daemon it starts writes to the same place.
  options.discard_stderr = true;
  // The callback keeps a pointer to this object, so the object has to stay where it is for as long
  // as the bus can print.
  auto started =
      platform::ChildProcess::start_with("/usr/bin/env", arguments, options, [this](std::string_view line) {
        std::lock_guard lock(mutex_);
        // Only the first line is the address; later output must not replace it.
        if (printed_.empty()) printed_ = std::string(line);
      });
  if (!started) {
    problem_ = "dbus-daemon could not be started: " + started.error().message;
    return;
  }
  // This has to be set before the wait, whose condition looks at `bus_`. A line printed earlier is
  // not lost, because the callback has stored it in `printed_`.
  bus_ = std::move(*started);
  (void)wait_until([this] {
    std::lock_guard lock(mutex_);
    // Watching for the exit too keeps a bus that refuses its configuration from using up the whole
    // wait. The result of the wait is dropped because the check of `printed_` below decides.
    return !printed_.empty() || bus_->exited();
  });
  {
    std::lock_guard lock(mutex_);
    if (printed_.empty()) {
      problem_ = "dbus-daemon printed no address";
      return;
    }
    address_ = printed_;
  }
  // The address is kept only if a connection to it succeeds.
  if (auto connected = connect(); !connected) {
    problem_ = connected.message();
    address_.clear();
  }
}

// stop() returns early when the daemon cannot be killed, so the connection is closed here again;
// that does nothing if it is already closed. The folder goes last because the daemon and the bus
// keep their files in it.
KeyringBus::~KeyringBus() {
  if (bus_) (void)stop();
  close_connection();
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

::testing::AssertionResult KeyringBus::connect() {
  // Methods that talk to the bus come through here first, directly or through a helper, and then
  // use `connection_` as it is. An open connection is reused; after close_connection() a new one
  // is made, and after stop() this fails because `bus_` is empty.
  if (connection_ != nullptr) return ::testing::AssertionSuccess();
  if (!bus_) return ::testing::AssertionFailure() << "the bus is stopped";
  std::string problem;
  connection_ = bus_connection(address_, problem);
  if (connection_ == nullptr) return ::testing::AssertionFailure() << problem;
  return ::testing::AssertionSuccess();
}

void KeyringBus::close_connection() {
  if (connection_ == nullptr) return;
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  // Clearing the pointer makes a second close harmless and lets connect() open a new connection.
  connection_ = nullptr;
}

// Gives 0 both when no daemon owns the name and when the bus cannot be asked. The bus answers the
// question itself, so asking does not start a daemon.
pid_t KeyringBus::daemon_pid() {
  if (!connect()) return 0;
  std::string problem;
  GVariant* reply = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", kSecrets), problem);
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

::testing::AssertionResult KeyringBus::open_plain_session(std::string& path) {
  // In a "plain" session secrets cross the bus unencrypted, so the secrets built with it carry
  // empty parameters. The service wants a session path with every secret it takes or gives.
  if (auto connected = connect(); !connected) return connected;
  std::string problem;
  GVariant* opened = call(connection_, kSecrets, kSecretsPath, kServiceInterface, "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")), problem);
  if (opened == nullptr) return ::testing::AssertionFailure() << problem;
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  // `output` is a new reference and must be released, while `session` points into `opened` and has
  // to be copied before that is released.
  g_variant_get(opened, "(v&o)", &output, &session);
  path = session;
  g_variant_unref(output);
  g_variant_unref(opened);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult KeyringBus::default_collection(std::string& path) {
  // Having no default collection is a success here: the service then answers with the path "/",
  // and the callers have to check for it.
  if (auto connected = connect(); !connected) return connected;
  std::string problem;
  GVariant* alias = call(connection_, kSecrets, kSecretsPath, kServiceInterface, "ReadAlias",
                         g_variant_new("(s)", "default"), problem);
  if (alias == nullptr) return ::testing::AssertionFailure() << problem;
  const gchar* aliased = nullptr;
  g_variant_get(alias, "(&o)", &aliased);
  path = aliased;
  g_variant_unref(alias);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult KeyringBus::unlock() {
  // Gets the default collection open in one of two ways: it makes one with the test password if
  // there is none, or unlocks the one that exists. Either way it then asks the service whether the
  // collection is really unlocked.
  if (provider_ != Provider::gnome_keyring) return ::testing::AssertionFailure() << "no keyring on this bus";
  std::string session_path;
  if (auto opened = open_plain_session(session_path); !opened) return opened;
  std::string problem;

  // Builds the secret that carries the password: session, parameters, value and content type. The
  // result is floating and is taken over by the g_variant_new around it, so it is built only in
  // the branch that uses it. The length comes from strlen, so the closing zero is not part of the
  // password.
  auto master = [&session_path] {
    return g_variant_new(
        "(o@ay@ays)", session_path.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, strlen(kPassword), 1), "text/plain");
  };

  std::string collection;
  if (auto found = default_collection(collection); !found) return found;

  // The path "/" means that no collection has the "default" alias yet, as on the first unlock of a
  // new bus.
  if (collection == "/") {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("login"));
    // g_variant_new ends the builder and takes its contents, so `properties` needs no clearing,
    // even if the call fails.
    GVariant* made = call(connection_, kSecrets, kSecretsPath, kKeyringInterface, "CreateWithMasterPassword",
                          g_variant_new("(a{sv}@(oayays))", &properties, master()), problem);
    if (made == nullptr) return ::testing::AssertionFailure() << problem;
    const gchar* path = nullptr;
    g_variant_get(made, "(&o)", &path);
    // Copied because `path` points into the reply released on the next line.
    collection = path;
    g_variant_unref(made);
    // Without the alias, default_collection() would go on giving "/": lock() and store_item()
    // would refuse, and another unlock() would make a second keyring.
    GVariant* aliased_now = call(connection_, kSecrets, kSecretsPath, kServiceInterface, "SetAlias",
                                 g_variant_new("(so)", "default", collection.c_str()), problem);
    if (aliased_now == nullptr) return ::testing::AssertionFailure() << problem;
    g_variant_unref(aliased_now);
  } else {
    GVariant* unlocked =
        call(connection_, kSecrets, kSecretsPath, kKeyringInterface, "UnlockWithMasterPassword",
             g_variant_new("(o@(oayays))", collection.c_str(), master()), problem);
    if (unlocked == nullptr) return ::testing::AssertionFailure() << problem;
    g_variant_unref(unlocked);
  }

  // A reply without an error does not show that the collection is open, so its Locked property is
  // read back.
  GVariant* locked = call(connection_, kSecrets, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), problem);
  if (locked == nullptr) return ::testing::AssertionFailure() << problem;
  GVariant* value = nullptr;
  // This unwraps the variant, so `value` is the boolean itself, held by a reference of its own.
  g_variant_get(locked, "(v)", &value);
  const bool still_locked = g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(locked);
  if (still_locked) return ::testing::AssertionFailure() << collection << " is still locked";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult KeyringBus::lock() {
  std::string collection;
  if (auto found = default_collection(collection); !found) return found;
  std::string problem;
  if (collection == "/") return ::testing::AssertionFailure() << "no default keyring to lock";

  // The "^ao" format takes an array of strings that ends with a null pointer.
  const gchar* collections[] = {collection.c_str(), nullptr};
  GVariant* locked = call(connection_, kSecrets, kSecretsPath, kServiceInterface, "Lock",
                          g_variant_new("(^ao)", collections), problem);
  if (locked == nullptr) return ::testing::AssertionFailure() << problem;
  const gchar* prompt = nullptr;
  GVariant* done = nullptr;
  g_variant_get(locked, "(@ao&o)", &done, &prompt);
  // The service gives "/" as the prompt when it needs none. An answer holding one collection and
  // "/" is a success; an empty list, or any other prompt path, is a failure. `prompt` points into
  // `locked`, so it is compared before that is released.
  const bool prompted = std::string_view(prompt) != "/";
  const bool locked_it = g_variant_n_children(done) == 1;
  g_variant_unref(done);
  g_variant_unref(locked);
  if (prompted || !locked_it)
    return ::testing::AssertionFailure() << "the keyring asked to prompt before locking";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult KeyringBus::store_item(const std::map<std::string, std::string>& attributes,
                                                  std::string_view secret, bool replace) {
  // Needs an unlocked default collection, so unlock() comes first. The attributes are what
  // secrets_of() later searches by.
  std::string session_path;
  if (auto opened = open_plain_session(session_path); !opened) return opened;
  std::string collection;
  if (auto found = default_collection(collection); !found) return found;
  if (collection == "/") return ::testing::AssertionFailure() << "no default keyring; unlock() makes one";
  GVariantBuilder pairs;
  g_variant_builder_init(&pairs, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [name, value] : attributes)
    g_variant_builder_add(&pairs, "{ss}", name.c_str(), value.c_str());
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                        g_variant_new_string("planted"));
  // Ending the builder here turns the pairs into one value that is boxed as a property; `pairs`
  // cannot be used again without a new init.
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                        g_variant_builder_end(&pairs));
  // The secret is passed by pointer and length, so zero bytes inside it are kept and the view
  // needs no terminator.
  GVariant* value = g_variant_new(
      "(o@ay@ays)", session_path.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1), "text/plain");
  std::string problem;
  // With `replace` set, an item with the same attributes is overwritten; without it a second one
  // is added beside it, which is how a test gets duplicates.
  GVariant* made =
      call(connection_, kSecrets, collection.c_str(), "org.freedesktop.Secret.Collection", "CreateItem",
           g_variant_new("(a{sv}@(oayays)b)", &properties, value, replace), problem);
  if (made == nullptr) return ::testing::AssertionFailure() << problem;
  g_variant_unref(made);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult KeyringBus::secrets_of(const std::map<std::string, std::string>& attributes,
                                                  std::vector<std::string>& secrets) {
  // Cleared first, so after a failure the caller finds an empty list and no secrets from an
  // earlier call. Finding no item is a success with an empty list.
  secrets.clear();
  std::string session_path;
  if (auto opened = open_plain_session(session_path); !opened) return opened;
  GVariantBuilder pairs;
  g_variant_builder_init(&pairs, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [name, value] : attributes)
    g_variant_builder_add(&pairs, "{ss}", name.c_str(), value.c_str());
  std::string problem;
  // The search covers all collections, so this needs no default one. The reply lists the unlocked
  // and the locked matches separately.
  GVariant* found = call(connection_, kSecrets, kSecretsPath, kServiceInterface, "SearchItems",
                         g_variant_new("(a{ss})", &pairs), problem);
  if (found == nullptr) return ::testing::AssertionFailure() << problem;
  GVariant* unlocked = nullptr;
  GVariant* locked = nullptr;
  // Both lists are references of their own, so they stay valid after `found` is released.
  g_variant_get(found, "(@ao@ao)", &unlocked, &locked);
  const gsize locked_items = g_variant_n_children(locked);
  g_variant_unref(locked);
  g_variant_unref(found);
  // One locked match fails the whole call, as a list of the readable ones alone would look
  // complete.
  if (locked_items > 0) {
    g_variant_unref(unlocked);
    return ::testing::AssertionFailure() << locked_items << " of the items are locked";
  }
  GVariant* answer = call(connection_, kSecrets, kSecretsPath, kServiceInterface, "GetSecrets",
                          g_variant_new("(@aoo)", unlocked, session_path.c_str()), problem);
  // The "@" format took its own reference, since this value is not floating; the one held here
  // still has to be dropped, whether or not the call succeeded.
  g_variant_unref(unlocked);
  if (answer == nullptr) return ::testing::AssertionFailure() << problem;
  GVariantIter* items = nullptr;
  g_variant_get(answer, "(a{o(oayays)})", &items);
  const gchar* item = nullptr;
  GVariant* secret = nullptr;
  // g_variant_iter_loop frees the previous `secret` on each round and the last one when it ends.
  // Leaving the loop early would therefore need an unref of `secret` first.
  while (g_variant_iter_loop(items, "{&o@(oayays)}", &item, &secret)) {
    // Child 2 of (session, parameters, value, content type) is the value.
    GVariant* bytes = g_variant_get_child_value(secret, 2);
    gsize length = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &length, 1));
    secrets.emplace_back(data, length);
    g_variant_unref(bytes);
  }
  g_variant_iter_free(items);
  g_variant_unref(answer);
  // The reply is a dictionary with no promised order, so sorting gives tests a stable list to
  // compare. Equal secrets from different items all stay in.
  std::sort(secrets.begin(), secrets.end());
  return ::testing::AssertionSuccess();
}

// Null means that the calling test has already been marked as skipped or failed and should return.
// The caller holds `on_bus`, so the changed variable lasts as long as the caller keeps that
// object.
std::unique_ptr<KeyringBus> use_unlocked_keyring(std::unique_ptr<ScopedEnv>& on_bus) {
  if (std::string missing; !KeyringBus::available(&missing)) {
    // GTEST_SKIP returns from the function it is in, which must give nothing.
    [&missing] { GTEST_SKIP() << missing; }();
    return nullptr;
  }
  // libsecret keeps one connection for the process, which may be to a bus an earlier test ended.
  secret_service_disconnect();
  auto bus = std::make_unique<KeyringBus>();
  if (!bus->running()) {
    ADD_FAILURE() << bus->problem();
    return nullptr;
  }
  // Set once the address is known and before the test uses libsecret, which finds its bus through
  // this variable. The unlock below does not depend on it, as KeyringBus connects by address.
  on_bus = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus->address());
  if (auto unlocked = bus->unlock(); !unlocked) {
    ADD_FAILURE() << unlocked.message();
    return nullptr;
  }
  return bus;
}

::testing::AssertionResult KeyringBus::kill_daemon() {
  const pid_t pid = daemon_pid();
  // A pid of 0 must not reach kill(), which would then signal the test's own process group.
  if (pid <= 0) return ::testing::AssertionFailure() << "no keyring daemon owns " << kSecrets;
  if (::kill(pid, SIGKILL) != 0) return ::testing::AssertionFailure() << "could not kill " << pid;
  // The bus reaps what it started; a process that ended and is not yet reaped has ended all the same.
  const bool gone = wait_until([&] {
    const char state = process_state(pid);
    // Both conditions are needed: the process can be gone a moment before the bus gives up its
    // name, and a call made in between would still be sent to the dead peer.
    return (state == 0 || state == 'Z') && !name_has_owner(connection_, kSecrets);
  });
  if (!gone) return ::testing::AssertionFailure() << "the keyring daemon " << pid << " did not go";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult KeyringBus::start_daemon() {
  // Reading a property is enough: if nobody owns the name, the bus starts the daemon from its
  // service file to deliver the call. The value is of no interest, and a daemon that already runs
  // simply answers. Nothing is unlocked here.
  if (provider_ != Provider::gnome_keyring) return ::testing::AssertionFailure() << "no keyring on this bus";
  if (auto connected = connect(); !connected) return connected;
  std::string problem;
  GVariant* reply = call(connection_, kSecrets, kSecretsPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kServiceInterface, "Collections"), problem);
  if (reply == nullptr) return ::testing::AssertionFailure() << problem;
  g_variant_unref(reply);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult KeyringBus::stop() {
  // A second call finds no bus and succeeds.
  if (!bus_) return ::testing::AssertionSuccess();
  // The daemon first: once the bus is gone nobody reaps it.
  if (daemon_pid() > 0) {
    // Returning here leaves the bus running and `bus_` set, so stop() can be tried again.
    if (auto killed = kill_daemon(); !killed) return killed;
  }
  close_connection();
  ::kill(bus_->pid(), SIGTERM);
  // SIGTERM lets the bus tidy up after itself; it is killed only if it has not ended within the
  // wait.
  if (!wait_until([this] { return bus_->exited(); })) bus_->kill();
  bus_.reset();
  // The bus removes its socket as it ends; a bus that had to be killed leaves it behind.
  if (const std::string socket = socket_path(address_); !socket.empty()) ::unlink(socket.c_str());
  return ::testing::AssertionSuccess();
}

namespace {

// Answers a read of a property with an empty list of collections (unless told to answer nothing), and
// drops every other call unanswered.
GDBusMessage* answer_only_the_probe(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                    gpointer probe) {
  // Outgoing messages and replies have to pass, or this peer's own RequestName would never get its
  // answer. For a GDBus filter, returning the message passes it on, while returning null means the
  // filter has used it up and must have released it.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  // The caller gets no error either, so it waits until its own timeout.
  if (*static_cast<const SilentSecretService::Probe*>(probe) == SilentSecretService::Probe::unanswered) {
    g_object_unref(message);
    return nullptr;
  }
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  if (interface != nullptr && member != nullptr &&
      std::string_view(interface) == "org.freedesktop.DBus.Properties" && std::string_view(member) == "Get") {
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    // A property read answers with a single variant. The array keeps its object path type even
    // with no elements, and which property was asked for is not looked at.
    g_dbus_message_set_body(reply, g_variant_new("(v)", g_variant_new_objv(nullptr, 0)));
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
  }
  // Answered or not, the call ends here; if it were passed on, GDBus would reply to it with an
  // error of its own.
  g_object_unref(message);
  return nullptr;
}

}  // namespace

// The filter goes on before the name is requested, so no call sent to the name can arrive
// unfiltered. It reads `probe_` through a pointer, so this object must outlive the connection's
// use of it.
SilentSecretService::SilentSecretService(const std::string& address, Probe probe) : probe_(probe) {
  connection_ = bus_connection(address, problem_);
  if (connection_ == nullptr) return;
  g_dbus_connection_add_filter(connection_, answer_only_the_probe, &probe_, nullptr);
  // Without queueing: the name is this peer's, or the call says it is taken.
  GVariant* owned = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", g_variant_new("(su)", kSecrets, 4u), problem_);
  // call() has already put the reason in `problem_`, which registered() reports.
  if (owned == nullptr) return;
  guint32 answer = 0;
  g_variant_get(owned, "(u)", &answer);
  g_variant_unref(owned);
  // The bus answers 1 when the caller has become the name's primary owner; other answers mean the
  // name was not newly obtained.
  if (answer != 1) problem_ = std::string(kSecrets) + " is owned by someone else";
}

SilentSecretService::~SilentSecretService() {
  if (connection_ == nullptr) return;
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

::testing::AssertionResult SilentSecretService::registered() const {
  if (connection_ == nullptr || !problem_.empty()) return ::testing::AssertionFailure() << problem_;
  return ::testing::AssertionSuccess();
}

// Shared by the service object, the filter and the thread of each call, so it lives until the last
// of them lets go. The connections and `problem` are set up by the constructor and are not guarded
// by the mutex.
struct LateSecretService::State {
  GDBusConnection* calls = nullptr;    // on the programs' bus
  GDBusConnection* keyring = nullptr;  // on the keyring's
  std::string problem;
  std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  // The longest time a write is held, even if nobody lets it go.
  std::chrono::milliseconds late{};
  bool holding = false;
  bool closing = false;
  // Counts the writes waiting at this moment, while `under_way` counts calls of every kind from
  // being taken until their reply has been handed over.
  int held = 0;
  int under_way = 0;
  // Finished threads stay here too, until the destructor joins them.
  std::vector<std::thread> threads;
};

namespace {

// The keyring's answer to `call`, as an answer to the caller.
GDBusMessage* answer_of(GDBusMessage* call, GDBusMessage* answer, GError* error) {
  // There is no answer when sending failed, or when the service is closing and the call was not
  // sent at all; in the second case `error` is null as well.
  if (answer == nullptr)
    return g_dbus_message_new_method_error_literal(call, "org.freedesktop.DBus.Error.Failed",
                                                   error != nullptr ? error->message : "the keyring is gone");
  GDBusMessage* reply = g_dbus_message_new_method_reply(call);
  // GDBus hands over an error from the other side as an ordinary answer and leaves its GError
  // unset. The new reply already has the caller's serial and address, so changing its type and
  // name is enough to pass the error on.
  if (g_dbus_message_get_message_type(answer) == G_DBUS_MESSAGE_TYPE_ERROR) {
    g_dbus_message_set_message_type(reply, G_DBUS_MESSAGE_TYPE_ERROR);
    g_dbus_message_set_error_name(reply, g_dbus_message_get_error_name(answer));
  }
  if (GVariant* body = g_dbus_message_get_body(answer)) g_dbus_message_set_body(reply, body);
  return reply;
}

// Runs on a thread of its own and owns `call`, which it releases at the end. The state is taken by
// reference to the thread's own copy of the pointer.
void pass_on(const std::shared_ptr<LateSecretService::State>& state, GDBusMessage* call) {
  const char* member = g_dbus_message_get_member(call);
  bool closing = false;
  if (member != nullptr && std::string_view(member) == "CreateItem") {
    std::unique_lock lock(state->mutex);
    ++state->held;
    state->changed.notify_all();
    // With `holding` off the condition is true at once and nothing is delayed. With it on and
    // `late` at 200 ms, the write goes on after 200 ms, or sooner if it is let go or the service
    // closes. The lock is given up while waiting, so other calls go on.
    state->changed.wait_for(lock, state->late, [&] { return !state->holding || state->closing; });
    --state->held;
    // Copied under the lock, as it is needed after the lock is gone. A write caught by closing is
    // not sent to the keyring and gets an error instead.
    closing = state->closing;
  }
  GError* error = nullptr;
  GDBusMessage* answer = nullptr;
  if (!closing) {
    // A copy is sent because sending gives a message a new serial, while the reply to the caller
    // needs the serial in `call`.
    if (GDBusMessage* onward = g_dbus_message_copy(call, &error)) {
      answer = g_dbus_connection_send_message_with_reply_sync(
          state->keyring, onward, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, &error);
      g_object_unref(onward);
    }
  }
  GDBusMessage* reply = answer_of(call, answer, error);
  g_dbus_connection_send_message(state->calls, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  if (answer != nullptr) g_object_unref(answer);
  if (error != nullptr) g_error_free(error);
  g_object_unref(call);
  std::lock_guard lock(state->mutex);
  // Counted down only after the reply has been sent, so that let_writes_go() does not return
  // before that.
  --state->under_way;
  state->changed.notify_all();
}

// Takes every call made to the peer and passes it on, each on a thread of its own, so that a held
// write holds up no other call.
GDBusMessage* pass_every_call_on(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  // `data` is a shared pointer on the heap; the thread below gets a copy of it, which keeps the
  // state alive while it runs.
  const auto& state = *static_cast<std::shared_ptr<LateSecretService::State>*>(data);
  std::lock_guard lock(state->mutex);
  // Checked under the same lock that adds the thread, so once `closing` is set the list can no
  // longer grow.
  if (state->closing) {
    g_object_unref(message);
    return nullptr;
  }
  ++state->under_way;
  // The message now belongs to the thread, so it is not released here, and null tells GDBus that
  // it has been taken.
  state->threads.emplace_back(pass_on, state, message);
  return nullptr;
}

}  // namespace

LateSecretService::LateSecretService(const std::string& address, const std::string& keyring_address,
                                     std::chrono::milliseconds late)
    : state_(std::make_shared<State>()) {
  state_->late = late;
  // The keyring side is connected first, because a call can arrive as soon as the name is taken
  // and needs somewhere to go.
  state_->keyring = bus_connection(keyring_address, state_->problem);
  if (state_->keyring == nullptr) return;
  state_->calls = bus_connection(address, state_->problem);
  if (state_->calls == nullptr) return;
  // The filter owns a shared pointer of its own, which GDBus deletes together with the filter, so
  // the state cannot go away under a running one.
  g_dbus_connection_add_filter(state_->calls, pass_every_call_on, new std::shared_ptr<State>(state_),
                               [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  GVariant* owned =
      call(state_->calls, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "RequestName", g_variant_new("(su)", kSecrets, 4u), state_->problem);
  if (owned == nullptr) return;
  guint32 answer = 0;
  g_variant_get(owned, "(u)", &answer);
  g_variant_unref(owned);
  if (answer != 1) state_->problem = std::string(kSecrets) + " is owned by someone else";
}

LateSecretService::~LateSecretService() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    // Wakes the held writes, which then answer with an error instead of waiting out their delay.
    state_->closing = true;
    state_->changed.notify_all();
  }
  // No call is taken any more once closing is set; those taken end on their own.
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      // The threads are moved out so that they can be joined without the lock: each one needs the
      // mutex to finish, and joining under it would deadlock. The next round finds the list empty
      // and ends the loop.
      threads.swap(state_->threads);
    }
    if (threads.empty()) break;
    for (auto& thread : threads) thread.join();
    threads.clear();
  }
  // Closed only after the joins, since the threads use both connections. Either may be null if the
  // constructor gave up early.
  for (GDBusConnection* connection : {state_->calls, state_->keyring}) {
    if (connection == nullptr) continue;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
}

::testing::AssertionResult LateSecretService::registered() const {
  if (state_->keyring == nullptr || state_->calls == nullptr || !state_->problem.empty())
    return ::testing::AssertionFailure() << state_->problem;
  return ::testing::AssertionSuccess();
}

// Affects writes that arrive from now on, and each of them for no longer than `late`.
void LateSecretService::hold_writes() {
  std::lock_guard lock(state_->mutex);
  state_->holding = true;
}

// Gives false if no write turns up within the wait. A true result means a CreateItem call has
// arrived and was being held when checked.
bool LateSecretService::wait_until_a_write_is_held() const {
  return wait_until([&] {
    std::lock_guard lock(state_->mutex);
    return state_->held > 0;
  });
}

bool LateSecretService::let_writes_go() {
  {
    std::lock_guard lock(state_->mutex);
    state_->holding = false;
    state_->changed.notify_all();
  }
  // Waits for calls of every kind, not just the writes, so on true each call taken so far has had
  // its reply sent. False means some were still under way when the wait ended.
  return wait_until([&] {
    std::lock_guard lock(state_->mutex);
    return state_->under_way == 0;
  });
}

}  // namespace vantrel::testing
