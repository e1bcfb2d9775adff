/*
 * Hashes passwords with bcrypt through libcrypt and checks a plain text against a stored hash. A
 * check hashes the input again with the stored hash as its setting, which carries the variant,
 * cost and salt, and compares the two results. Each call has its own zeroed work area, so calls on
 * different threads share no state.
 */
#include "internal/auth/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "pkg/errors/errors.hpp"

namespace auth {
namespace {

// struct crypt_data is about 32 KiB: keep it on the heap, never on a
// request thread's stack.
std::unique_ptr<crypt_data> NewCryptData() {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  return data;
}

bool IsBcryptHash(std::string_view h) {
  return h.size() == 60 &&
         (h.starts_with("$2a$") || h.starts_with("$2b$") || h.starts_with("$2y$"));
}

}  // namespace

std::string HashPassword(std::string_view plain) {
  if (plain.find('\0') != std::string_view::npos) {
    throw errors::Text("auth: password contains a NUL byte");
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null source of length 0 makes libcrypt fetch the random bytes itself.
  if (crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    throw errors::Text("auth: bcrypt salt generation failed");
  }
  std::string phrase(plain);
  auto data = NewCryptData();
  const char* out = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') throw errors::Text("auth: bcrypt hashing failed");
  // out points into data, so it is copied before data is freed.
  return std::string(out);
}

bool CheckPassword(std::string_view hash, std::string_view plain) {
  if (!IsBcryptHash(hash) || plain.find('\0') != std::string_view::npos) return false;
  std::string phrase(plain);
  std::string setting(hash);
  auto data = NewCryptData();
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') return false;
  std::string_view computed(out);
  // The sizes must agree first, because CRYPTO_memcmp reads hash.size() bytes from both sides.
  return computed.size() == hash.size() &&
         CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
}

}  // namespace auth
