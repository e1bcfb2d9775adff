#include "internal/auth/token.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "pkg/errors/errors.hpp"

namespace auth {
namespace {

constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Fetched once: looking the algorithm up per call costs more than hashing 26 bytes.
const EVP_MD* Sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) throw errors::Text("auth: SHA-256 is unavailable");
  return md;
}

void FillRandom(unsigned char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = getrandom(buf + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw errors::Text(std::string("auth: random source: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(got);
  }
}

}  // namespace

IssuedToken IssueToken() {
  unsigned char raw[kTokenLength];
  FillRandom(raw, sizeof raw);
  std::string token(kTokenLength, '\0');
  // 256 is a multiple of 32, so the modulo keeps every character equally likely.
  for (size_t i = 0; i < kTokenLength; ++i) token[i] = kBase32[raw[i] % 32];
  std::string digest = HashToken(token);
  return {std::move(token), std::move(digest)};
}

std::string HashToken(std::string_view token) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // One context per thread, kept: every authenticated request hashes its
  // token, and a context made and freed per call cost more than the hash.
  struct Ctx {
    EVP_MD_CTX* p = EVP_MD_CTX_new();
    ~Ctx() { EVP_MD_CTX_free(p); }
  };
  thread_local Ctx ctx;
  if (ctx.p == nullptr || EVP_DigestInit_ex(ctx.p, Sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.p, token.data(), token.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.p, md, &len) != 1) {
    throw errors::Text("auth: SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(len * 2, '\0');
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kHex[md[i] >> 4];
    out[2 * i + 1] = kHex[md[i] & 0x0f];
  }
  return out;
}

}  // namespace auth
