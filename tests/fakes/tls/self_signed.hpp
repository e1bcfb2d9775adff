#pragma once
// A self-signed server certificate for the fakes' TLS, made at start: valid
// for localhost, 127.0.0.1 and 127.0.0.2, so clients can trust it as their CA.
#include <openssl/ssl.h>

#include <string>

namespace fakes {

struct SelfSigned {
  SelfSigned();
  ~SelfSigned();
  SelfSigned(const SelfSigned&) = delete;
  SelfSigned& operator=(const SelfSigned&) = delete;

  // The certificate in PEM.
  std::string Pem() const;

  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SSL_CTX* ctx = nullptr;  // a server context with the certificate and key
};

}  // namespace fakes
