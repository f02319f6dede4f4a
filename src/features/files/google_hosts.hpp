#pragma once

// The names of Google's hosts that the files area reads from directly (shared sheets, document text),
// and the certificates to trust when fetching from outside (those hosts and document links). Google's
// own and the system's by default; tests point them at a loopback TLS server.

#include <optional>
#include <string>

namespace vantrel::features::files {

struct GoogleHosts {
  std::string docs = "docs.google.com";                // sheet links and their export addresses
  std::string main_domain = "google.com";              // redirect targets: it and its subdomains
  std::string user_content = "googleusercontent.com";  // redirect targets and document text: subdomains only
  std::string storage_api = "storage.googleapis.com";  // document text: it and its subdomains
  std::string storage_download = "storage.cloud.google.com";
  std::string drive_web = "drive.google.com";
  // A PEM file of the only certificates to trust in place of the system's store.
  std::optional<std::string> ca_file;
};

// The hosts in force (a copy).
GoogleHosts google_hosts();

namespace testing {
void set_google_hosts(GoogleHosts hosts);
void reset_google_hosts();
}  // namespace testing

}  // namespace vantrel::features::files
