/*
 * Pins the built-in configuration value by value, so changing a setting means changing an
 * expectation here too. Most tests read the one shared object behind built_in_config(). The
 * update-key test instead alters its own result of default_config(), passes it to
 * generate_context() and checks that the shared object kept its key. The last test looks at a
 * generated context, which has to point at the same asset, command and permission tables that the
 * accessor functions return.
 */
#include "context/config.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "context/context.hpp"

namespace vantrel::context {
namespace {

// Four base64 characters hold at most three bytes, so a buffer as long as the text is large
// enough; it is cut to the decoded length afterwards. Bad input gives a readable marker, which
// then fails the caller's prefix or size check.
std::string base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  // With no ignore list and no end pointer, libsodium rejects a line break or any other leftover
  // character, so callers have to strip newlines first.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return "<not base64>";
  out.resize(length);
  return out;
}

TEST(BuiltInConfig, MainWindow) {
  const auto& w = built_in_config().main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Vantrel");
  EXPECT_EQ(w.size, (WindowSize{1350, 850}));
  EXPECT_EQ(w.min_size, (WindowSize{1000, 680}));
  EXPECT_FALSE(w.max_size.has_value());
  EXPECT_TRUE(w.centred);
  // The flags are joined, so a failure tells that one of the five is off but not which.
  EXPECT_TRUE(w.create_at_start && w.visible && w.focused && w.resizable && w.shadow);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.drag_drop_handler);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_FALSE(w.transparent || w.fullscreen || w.maximized || w.always_on_top || w.content_protected);
}

TEST(BuiltInConfig, IdentityAndVersion) {
  const auto& c = built_in_config();
  EXPECT_EQ(c.identity.product_name, "Vantrel");
  EXPECT_EQ(c.identity.version, "1.3.65");
  // The literal, the VANTREL_VERSION macro and the parsed number below must agree, so a version
  // change touches all three.
  EXPECT_EQ(c.identity.version, VANTREL_VERSION);
  EXPECT_EQ(parse_semantic_version(c.identity.version), c.package.version);
  EXPECT_EQ(c.package.version, (SemanticVersion{1, 3, 65}));
  EXPECT_EQ(c.package.name, "Vantrel");
  EXPECT_EQ(c.package.authors, "");
  EXPECT_EQ(c.package.library_name, "ulo");
  EXPECT_EQ(c.identity.identifier, "com.tarnwick.vantrel");
  // Three plain numbers are the one accepted form: the list tries too few and too many parts, a
  // leading zero, suffixes, an empty part and a sign.
  for (const char* bad : {"1.3", "1.3.65.1", "01.3.65", "1.3.65-beta", "1.3.65+7", "1..65", "-1.3.65", ""})
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
}

TEST(BuiltInConfig, ContentSecurityPolicy) {
  // The text is compared whole, so the order of directives and sources counts, as do the single
  // blanks and the "; " between directives.
  EXPECT_EQ(
      csp_text(built_in_config().security.csp),
      "default-src 'self'; media-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob: https:; "
      "frame-src 'self' email-preview: http://email-preview.localhost blob: https://app.zoom.us; "
      "connect-src 'self' blob: ipc: http://ipc.localhost https://crm.tarnwick.com https://*.tarnwick.com "
      "https://*.tarnwick.app https://portal.tarnwick.com https://storage.googleapis.com");
  EXPECT_TRUE(built_in_config().security.csp_modification_allowed);
  EXPECT_FALSE(built_in_config().security.asset_protocol);
}

TEST(BuiltInConfig, PluginSettingsHoldOnlyTheUpdater) {
  const Json settings = plugin_settings(built_in_config());
  ASSERT_EQ(settings.size(), 1u);
  const Json& updater = settings.at("updater");
  // The two members are the endpoints and the public key; a further updater setting would fail
  // here.
  ASSERT_EQ(updater.size(), 2u);
  ASSERT_EQ(updater.at("endpoints").size(), 2u);
  EXPECT_EQ(updater.at("endpoints")[0],
            "https://api.tarnwick.app/v1/public/app-updates/prod/windows-x86_64/latest.json");
  EXPECT_EQ(updater.at("endpoints")[1],
            "https://crm.tarnwick.com/api/v1/public/app-updates/prod/windows-x86_64/latest.json");

  // 152 characters of base64 that hold a minisign public-key file.
  const std::string pubkey = updater.at("pubkey");
  EXPECT_EQ(pubkey.size(), 152u);
  const std::string file = base64_decode(pubkey);
  ASSERT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  ASSERT_TRUE(file.ends_with("\n"));
  // The second line holds the key, itself in base64. Subtracting newline + 2 from the size drops
  // the first line, its newline and the final newline, leaving 56 characters for a key of 42
  // bytes.
  const std::string key = base64_decode(file.substr(newline + 1, file.size() - newline - 2));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(BuiltInConfig, TheUpdateKeyCanBeReplacedForOneBuild) {
  AppConfig config = default_config();
  config.updater.pubkey = "another key";
  const ApplicationContext context = generate_context(embedded_assets(), std::move(config));
  // The changed key must reach the context, while the shared configuration still returns the
  // built-in one.
  EXPECT_EQ(context.config.updater.pubkey, "another key");
  EXPECT_EQ(built_in_config().updater.pubkey, built_in_update_pubkey());
}

TEST(BuiltInConfig, PackagingLaunchAtLoginAndThePhoneEngine) {
  const auto& c = built_in_config();
  EXPECT_EQ(c.packaging.external_executables, (std::vector<std::string_view>{"vantrel-sip"}));
  EXPECT_TRUE(c.packaging.resources.empty());
  EXPECT_EQ(c.packaging.icons.size(), 4u);
  EXPECT_EQ(c.sip_engine.executable, "vantrel-sip");
  EXPECT_EQ(c.sip_engine.certificate, "native-phone/ca.pem");
  EXPECT_TRUE(c.launch_at_login.extra_arguments.empty());
  // The entry name is the application identifier plus ".desktop", so the two change together.
  EXPECT_EQ(c.launch_at_login.autostart_entry, "com.tarnwick.vantrel.desktop");
  EXPECT_FALSE(c.global_api_object);
  EXPECT_FALSE(c.tray_icon);
}

TEST(ApplicationContext, CarriesTheTablesTheIconAndTheAssets) {
  const ApplicationContext context = generate_context(embedded_assets());
  // Addresses are compared, not contents: the context refers to the shared tables and holds no
  // copies of them.
  EXPECT_EQ(context.assets, &embedded_assets());
  EXPECT_EQ(context.allowed_commands, &allowed_command_table());
  EXPECT_EQ(context.catalogue, &permission_catalogue());
  ASSERT_NE(context.window_icon, nullptr);
  // 32 by 32 pixels at four bytes each make 4096 bytes.
  EXPECT_EQ(context.window_icon->rgba.size(), 4096u);
  EXPECT_EQ(context.window_icon->rgba[3], 0);  // the corner is transparent
  // Row 16, column 16 is pixel 528, which starts at byte 2112; its alpha value is at 2115.
  const std::size_t centre = (16 * 32 + 16) * 4;
  EXPECT_EQ(context.window_icon->rgba[centre + 3], 0xFF);
}

}  // namespace
}  // namespace vantrel::context
