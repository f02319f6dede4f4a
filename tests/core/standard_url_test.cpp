/*
 * Runs one table of texts through parse_special_url and compares scheme, host, path and port with
 * what is expected. The texts cover the repairs a browser makes to sloppy input as well as hosts,
 * ports and schemes that must be refused. Adding a case means adding a row, since the loop treats
 * every row alike.
 */
#include "core/url/standard_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::url {
namespace {

TEST(SpecialUrl, ParsesAsABrowserWould) {
  struct Case {
    std::string text;
    const char* scheme;  // nullptr: not a valid special URL
    // In a row with a scheme, a null host or path is simply not compared.
    const char* host;
    const char* path;
    // -1 means the parsed URL holds no port, which is also so when the text names the default one,
    // as ":443" does for https.
    int port = -1;
  };
  const Case cases[] = {
      {"https://h/form/a", "https", "h", "/form/a"},
      {"  HTTPS://H.Example/form/a?x#y ", "https", "h.example", "/form/a"},
      {"https:\\\\h\\form\\a", "https", "h", "/form/a"},
      {"https:////h/form/a", "https", "h", "/form/a"},
      {"https:h/form/a", "https", "h", "/form/a"},
      {"ht\ttps://h/fo\nrm/a", "https", "h", "/form/a"},
      {"https://user:pw@h/form/a", "https", "h", "/form/a"},
      {"https://a@b@h/form/a", "https", "h", "/form/a"},
      {"https://evil/x/../form/a", "https", "evil", "/form/a"},
      {"https://h/x/%2e%2E/form/a", "https", "h", "/form/a"},
      {"https://h/form/./a/.", "https", "h", "/form/a/"},
      {"https://h/..", "https", "h", "/"},
      {"https://h", "https", "h", "/"},
      {"https://h:443/form/", "https", "h", "/form/"},
      {"https://h:8443/form/", "https", "h", "/form/", 8443},
      {"https://h:65536/", nullptr, nullptr, nullptr},
      {"https://h:99999999999999999999/", nullptr, nullptr, nullptr},
      {"https://h:x/", nullptr, nullptr, nullptr},
      {"https://b\xC3\xBC" "cher.example/form/a", "https", "xn--bcher-kva.example", "/form/a"},
      {"https://%68/form/a", "https", "h", "/form/a"},
      {"https://xn--/form/a", nullptr, nullptr, nullptr},
      {"https://h%20x/", nullptr, nullptr, nullptr},
      {"https://h<x/", nullptr, nullptr, nullptr},
      {"https://192.168.0.1/form/a", "https", "192.168.0.1", "/form/a"},
      {"https://0x7f.1/form/a", "https", "0x7f.1", "/form/a"},
      {"https://1.2.3.256/", nullptr, nullptr, nullptr},
      {"https://1.2.3.4.5/", nullptr, nullptr, nullptr},
      {"https://foo.09/", nullptr, nullptr, nullptr},
      {"https://[::1]/form/a", "https", "[::1]", "/form/a"},
      {"https://[1:2:3:4:5:6:7:8]/", "https", "[1:2:3:4:5:6:7:8]", "/"},
      {"https://[::ffff:1.2.3.4]/", "https", "[::ffff:1.2.3.4]", "/"},
      {"https://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr, nullptr},
      {"https://[::1/", nullptr, nullptr, nullptr},
      {"https://[1::2::3]/", nullptr, nullptr, nullptr},
      {"https:///form/a", "https", "form", "/a"},
      {"https://", nullptr, nullptr, nullptr},
      {"https://@/x", nullptr, nullptr, nullptr},
      {"file:///form/a", nullptr, nullptr, nullptr},
      {"mailto:a@b", nullptr, nullptr, nullptr},
      {"/form/a", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
      {"1https://h/", nullptr, nullptr, nullptr},
      {"https://h/" + std::string(1 << 20, 'a'), "https", "h", nullptr},
      {"https://" + std::string(1 << 20, 'a') + "/form/a", "https", nullptr, "/form/a"},
  };
  for (const auto& c : cases) {
    const auto url = parse_special_url(c.text);
    // Keeps the megabyte-long rows from flooding the output when they fail.
    const std::string what = c.text.substr(0, 60);
    // Stops the test on a mismatch, so the fields below are read only from a URL that should
    // exist.
    ASSERT_EQ(url.has_value(), c.scheme != nullptr) << what;
    if (!url) continue;
    EXPECT_EQ(url->scheme, c.scheme) << what;
    if (c.host) {
      EXPECT_EQ(url->host, c.host) << what;
    }
    if (c.path) {
      EXPECT_EQ(url->path, c.path) << what;
    }
    EXPECT_EQ(url->port ? int(*url->port) : -1, c.port) << what;
  }
}

}  // namespace
}  // namespace vantrel::url
