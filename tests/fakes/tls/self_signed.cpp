/*
 * Builds an EC key, a certificate signed with that same key and an OpenSSL server context that
 * uses both, all in the constructor. The order matters: the key identifier extension hashes the
 * public key already set, and the signature must cover the finished certificate. A failed Check
 * ends construction with an exception. Pem hands out the certificate alone, without the key.
 */
#include "tests/fakes/tls/self_signed.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace fakes {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake tls: ") + what);
}

}  // namespace

SelfSigned::SelfSigned() {
  key = EVP_EC_gen("P-256");
  Check(key != nullptr, "key generation");
  cert = X509_new();
  Check(cert != nullptr, "certificate");
  // Version numbers start at zero, so 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(cert, 2);
  uint32_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // Dropping the top bit keeps the serial positive where long has 32 bits: 0xffffffff becomes
  // 2147483647.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(serial & 0x7fffffff));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  const std::pair<int, const char*> exts[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyCertSign"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_key_identifier, "hash"},
      {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2"},
  };
  for (const auto& [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    Check(ext != nullptr, "certificate extension");
    // X509_add_ext stores a copy, so the original is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  Check(X509_sign(cert, key, EVP_sha256()) > 0, "certificate signature");

  ctx = SSL_CTX_new(TLS_server_method());
  Check(ctx != nullptr, "TLS context");
  Check(SSL_CTX_use_certificate(ctx, cert) == 1, "TLS certificate");
  Check(SSL_CTX_use_PrivateKey(ctx, key) == 1, "TLS key");
}

SelfSigned::~SelfSigned() {
  SSL_CTX_free(ctx);
  X509_free(cert);
  EVP_PKEY_free(key);
}

std::string SelfSigned::Pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO and carry no terminator, so they are copied by length before
  // BIO_free.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

}  // namespace fakes
