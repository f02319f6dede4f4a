#include "app/sip/server_name.hpp"

#include <arpa/inet.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace vantrel::sip {

bool certificate_names(std::span<const unsigned char> der, std::string_view host) {
  if (host.empty() || der.empty()) return false;
  const unsigned char* at = der.data();
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &at, static_cast<long>(der.size())), X509_free);
  if (!certificate) return false;
  const std::string name(host);
  unsigned char address[16];
  if (::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1)
    return X509_check_ip_asc(certificate.get(), name.c_str(), 0) == 1;
  // OpenSSL falls back on the common name whenever no DNS entry exists; an IP entry alone must
  // keep it out too.
  unsigned int flags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;
  if (X509_get_ext_by_NID(certificate.get(), NID_subject_alt_name, -1) >= 0)
    flags |= X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
  return X509_check_host(certificate.get(), name.data(), name.size(), flags, nullptr) == 1;
}

}  // namespace vantrel::sip
