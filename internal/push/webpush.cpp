/*
 * Turns a notice into the encrypted body a push service accepts and signs the token that goes with
 * it. Keys arrive as raw bytes or base64url text, are checked once on the way into an ECKey, and
 * are then used without a further check. Encryption agrees on a secret between a sender key and
 * the subscription's key, derives a content key and nonce from it with HKDF, and writes a single
 * AES-128-GCM record behind a header that carries the salt and sender key. The signer builds an
 * ES256 token per endpoint origin and keeps it in a cache guarded by a mutex. Failures are thrown,
 * apart from text that does not decode and a private key that cannot be read, which give empty
 * results.
 */
#include "internal/push/webpush.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <memory>

namespace push {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// An uncompressed point: the byte 0x04, then x and y of 32 bytes each.
constexpr size_t kPublicSize = 65;
constexpr size_t kPrivateSize = 32;
constexpr size_t kSaltSize = 16;
constexpr size_t kAuthSize = 16;
constexpr size_t kTagSize = 16;

// These deleters let unique_ptr release the OpenSSL objects on every way out, including the throws
// between the steps.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BnFree {
  // The clearing variant wipes the number before freeing it, since it may hold a private scalar.
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// The result need not end in a zero byte, so it must be passed on together with the view's size.
const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// For failures that come from key material, which carry the kind ErrBadKey. Other failures use
// errors::Text.
errors::Error Bad(std::string message) { return errors::WithText(ErrBadKey, std::move(message)); }

// A key of the P-256 group from parameters: the public point, and the scalar
// when given.
EVP_PKEY* FromData(std::string_view public_key, std::string_view private_key) {
  // Null on any failure; otherwise the caller owns the key. Whether the key is valid is left to
  // the callers, which run OpenSSL's check on it.
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  // Lives outside the block that fills it because the builder only refers to a pushed BIGNUM until
  // OSSL_PARAM_BLD_to_param copies it.
  std::unique_ptr<BIGNUM, BnFree> priv;
  if (!bld) return nullptr;
  bool ok = OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                            0) == 1 &&
            OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                             public_key.data(), public_key.size()) == 1;
  if (ok && !private_key.empty()) {
    priv.reset(BN_bin2bn(U(private_key), static_cast<int>(private_key.size()), nullptr));
    ok = priv && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) == 1;
  }
  if (!ok) return nullptr;
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  // Must match what was pushed above: asking for a key pair without a scalar would not give one.
  const int selection = private_key.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR;
  if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) return nullptr;
  return key;
}

// HKDF-SHA-256 (extract and expand) of length n.
std::string Hkdf(std::string_view salt, std::string_view ikm, std::string_view info, size_t n) {
  // Fetched once, on the first call, and kept for the life of the process, as a fetch is costly.
  // C++ makes this initialisation thread-safe. If it fails, the null stays and each later call
  // throws.
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) throw errors::Text("push: no HKDF");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) throw errors::Text("push: no HKDF");
  // A writable array because the parameter constructor takes a non-const pointer. The length 0
  // given there means "measure the string".
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end()};
  std::string out(n, '\0');
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), n, params) != 1) {
    throw errors::Text("push: key derivation failed");
  }
  return out;
}

// The own key must hold its private half; of the peer only the public point is used. For P-256 the
// result is the 32-byte x coordinate of the shared point.
std::string Ecdh(const ECKey& own, const ECKey& peer) {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.Get(), nullptr));
  size_t n = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      // The peer was checked when it was read.
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.Get(), 0) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &n) != 1) {
    throw Bad("push: key agreement failed");
  }
  // The derive call with a null buffer above only reported the size needed. The next call writes
  // the secret and sets n to the length really used.
  std::string secret(n, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &n) != 1) {
    throw Bad("push: key agreement failed");
  }
  secret.resize(n);
  return secret;
}

std::string B64Json(const boost::json::object& o) { return Base64URL(boost::json::serialize(o)); }

}  // namespace

// Leaves out the padding, as web push headers and JWTs require. A 65-byte key gives (65 * 4 + 2) /
// 3 = 87 characters.
std::string Base64URL(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Going through unsigned char matters: a byte from 0x80 up would otherwise be sign-extended
    // and overwrite the bits of its neighbours.
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters, two bytes give three. The single byte 0x66 splits into 25
  // and 32, so it becomes "Zg".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// Takes the standard alphabet (+ and /) as well as the URL one, with or without padding. Any other
// character, white space included, gives nullopt; empty text gives an empty string.
std::optional<std::string> DecodeBase64URL(std::string_view text) {
  size_t pad = 0;
  while (!text.empty() && text.back() == '=' && pad < 2) {
    text.remove_suffix(1);
    ++pad;
  }
  // Padding may be missing, but if present it must fill a group of four: "Zg==" is accepted and
  // "Zg=" refused.
  if (pad > 0 && (text.size() + pad) % 4 != 0) return std::nullopt;
  // A lone character holds six bits, too few for a byte, so no encoder produces this length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '-' || c == '+') {
      v = 62;
    } else if (c == '_' || c == '/') {
      v = 63;
    } else {
      return std::nullopt;
    }
    // Old bits shifted out at the top do no harm: fewer than eight are pending between characters,
    // and the byte is masked on the way out. Bits left at the end are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// ---- keys ----

ECKey::ECKey(ECKey&& o) noexcept : key_(o.key_), public_raw_(std::move(o.public_raw_)) {
  // Leaves the source without a key, so that its destructor does not free the one now held here.
  o.key_ = nullptr;
}

ECKey& ECKey::operator=(ECKey&& o) noexcept {
  // Without this test, a self-move would free the key it is about to keep.
  if (this != &o) {
    EVP_PKEY_free(key_);
    key_ = o.key_;
    o.key_ = nullptr;
    public_raw_ = std::move(o.public_raw_);
  }
  return *this;
}

ECKey::~ECKey() { EVP_PKEY_free(key_); }

ECKey ECKey::Generate() {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) throw errors::Text("push: key generation failed");
  // Generated keys write their point uncompressed.
  unsigned char buf[kPublicSize + 1];
  size_t n = 0;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &n) !=
          1 ||
      n != kPublicSize || buf[0] != 0x04) {
    throw errors::Text("push: key generation failed");
  }
  std::string pub(reinterpret_cast<char*>(buf), n);
  // From here the ECKey owns the pointer. The public bytes are copied before the release, so a
  // failed allocation cannot leak the key.
  return ECKey(key.release(), std::move(pub));
}

ECKey ECKey::FromRaw(std::string_view private_key, std::string_view public_key) {
  // The size is tested first, so reading the first byte is valid even for empty input. A
  // compressed point, 33 bytes long, is refused here.
  if (public_key.size() != kPublicSize || public_key[0] != 0x04) {
    throw Bad("push: not an uncompressed P-256 public key");
  }
  if (private_key.size() != kPrivateSize) throw Bad("push: not a P-256 private key");
  // Mind the order: FromData takes the public key first, FromRaw the private one.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(FromData(public_key, private_key));
  if (!key) throw Bad("push: not a P-256 key pair");
  // The point on the curve, the scalar in range, and the point the scalar's.
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_check(ctx.get()) != 1) throw Bad("push: not a P-256 key pair");
  return ECKey(key.release(), std::string(public_key));
}

ECKey ECKey::PublicFromRaw(std::string_view public_key) {
  if (public_key.size() != kPublicSize || public_key[0] != 0x04) {
    throw Bad("push: not an uncompressed P-256 public key");
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(FromData(public_key, {}));
  if (!key) throw Bad("push: not a P-256 public key");
  // Encryption reads the subscription's key through here, so this check runs for each message.
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // On the curve is enough for P-256 (cofactor 1): the full check's extra
  // scalar multiplication would double the cost of each notice.
  if (!ctx || EVP_PKEY_public_check_quick(ctx.get()) != 1) {
    throw Bad("push: not a P-256 public key");
  }
  return ECKey(key.release(), std::string(public_key));
}

std::string ECKey::PrivateRaw() const {
  BIGNUM* raw = nullptr;
  // A moved-from key and one that holds only the public half both give an empty string.
  if (key_ == nullptr || EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) return {};
  std::unique_ptr<BIGNUM, BnFree> bn(raw);
  std::string out(kPrivateSize, '\0');
  // Pads with zeros on the left. A scalar that starts with zero bytes would otherwise come out
  // shorter than the 32 bytes FromRaw demands.
  if (BN_bn2binpad(bn.get(), reinterpret_cast<unsigned char*>(out.data()), kPrivateSize) !=
      static_cast<int>(kPrivateSize)) {
    return {};
  }
  return out;
}

// Decodes and measures each key separately before pairing them, so that the error names the
// setting at fault.
ECKey LoadVapidKeys(std::string_view public_key, std::string_view private_key) {
  const std::optional<std::string> pub = DecodeBase64URL(public_key);
  if (!pub) throw Bad("VAPID_PUBLIC_KEY is not base64url");
  if (pub->size() != kPublicSize || (*pub)[0] != 0x04) {
    throw Bad("VAPID_PUBLIC_KEY is not an uncompressed P-256 public key (65 bytes)");
  }
  const std::optional<std::string> priv = DecodeBase64URL(private_key);
  if (!priv) throw Bad("VAPID_PRIVATE_KEY is not base64url");
  if (priv->size() != kPrivateSize) {
    throw Bad("VAPID_PRIVATE_KEY is not a P-256 private key (32 bytes)");
  }
  try {
    // What can still fail here is the point, the scalar or their match, so the general error is
    // replaced by one that names both settings.
    return ECKey::FromRaw(*priv, *pub);
  } catch (const errors::Error&) {
    throw Bad("VAPID_PUBLIC_KEY and VAPID_PRIVATE_KEY are not one P-256 key pair");
  }
}

// ---- encryption ----

std::string EncryptForSubscription(std::string_view plaintext, std::string_view ua_public,
                                   std::string_view auth_secret) {
  // Each message gets a new salt and a new sender key. Key and nonce are derived from them, and
  // AES-GCM must not use the same pair of those for two messages.
  std::string salt(kSaltSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltSize) != 1) {
    throw errors::Text("push: no random salt");
  }
  return EncryptForSubscription(plaintext, ua_public, auth_secret, salt, ECKey::Generate());
}

std::string EncryptForSubscription(std::string_view plaintext, std::string_view ua_public,
                                   std::string_view auth_secret, std::string_view salt,
                                   const ECKey& sender) {
  // The lengths are checked before any key work, so a wrong input costs little.
  if (plaintext.size() > kMaxPlaintext) throw errors::Text("push: payload too large");
  if (auth_secret.size() != kAuthSize) throw Bad("push: auth secret is not 16 bytes");
  if (salt.size() != kSaltSize) throw errors::Text("push: salt is not 16 bytes");
  const ECKey peer = ECKey::PublicFromRaw(ua_public);
  const std::string ecdh = Ecdh(sender, peer);

  // The subscription's secret binds the shared secret to both public keys...
  std::string key_info = "WebPush: info";
  // Added separately because building the string from a literal stops at a zero byte. The order
  // that follows is fixed, receiver then sender, since the browser derives the same bytes: 13 + 1
  // + 65 + 65 = 144.
  key_info += '\0';
  key_info += peer.PublicRaw();
  key_info += sender.PublicRaw();
  const std::string ikm = Hkdf(auth_secret, ecdh, key_info, 32);
  // ...and the salt makes this message's key and nonce.
  const std::string cek =
      Hkdf(salt, ikm, std::string_view("Content-Encoding: aes128gcm\0", 28), 16);
  // The explicit length keeps the closing zero byte, which is part of the label: 23 characters and
  // the zero make 24. With a plain literal the browser would derive another nonce and fail to
  // decrypt.
  const std::string nonce = Hkdf(salt, ikm, std::string_view("Content-Encoding: nonce\0", 24), 12);

  // One record, the last: the payload and the delimiter 0x02, no padding.
  std::string record(plaintext);
  record += '\x02';

  std::string out;
  // The 5 is the four-byte record size and the one-byte key length. With salt and sender key the
  // header takes 16 + 5 + 65 = 86 bytes.
  out.reserve(kSaltSize + 5 + kPublicSize + record.size() + kTagSize);
  out += salt;
  // The record size is written with its highest byte first, whatever the byte order of the
  // machine.
  out += static_cast<char>((kRecordSize >> 24) & 0xFF);
  out += static_cast<char>((kRecordSize >> 16) & 0xFF);
  out += static_cast<char>((kRecordSize >> 8) & 0xFF);
  out += static_cast<char>(kRecordSize & 0xFF);
  out += static_cast<char>(kPublicSize);
  out += sender.PublicRaw();
  const size_t head = out.size();

  // Shared by all calls like the HKDF above, while the context that holds the key and nonce is
  // made anew for each message.
  static EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> c(EVP_CIPHER_CTX_new());
  if (aes == nullptr || !c ||
      EVP_EncryptInit_ex2(c.get(), aes, U(cek), U(nonce), nullptr) != 1) {
    throw errors::Text("push: cipher setup failed");
  }
  // GCM output is as long as its input, with the tag behind it. A 100-byte payload makes a
  // 101-byte record and a body of 86 + 101 + 16 = 203 bytes.
  out.resize(head + record.size() + kTagSize);
  // Taken after the resize, which may move the buffer.
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + head;
  int n = 0, m = 0;
  // The tag exists only once the final step has run, so it is read last.
  if (EVP_EncryptUpdate(c.get(), dst, &n, U(record), static_cast<int>(record.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), dst + n, &m) != 1 ||
      static_cast<size_t>(n) + static_cast<size_t>(m) != record.size() ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, dst + record.size()) != 1) {
    throw errors::Text("push: encryption failed");
  }
  return out;
}

// ---- VAPID ----

std::string EndpointOrigin(const std::string& host, int port) {
  std::string out = "https://";
  // The host comes without brackets, and only an IPv6 address contains a colon.
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != 443) out += ":" + std::to_string(port);
  return out;
}

VapidSigner::VapidSigner(ECKey key, std::string subject, Clock now)
    : key_(std::move(key)), subject_(std::move(subject)), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
  // rfind from position 0 tests the prefix alone, and the size test demands at least one character
  // after it.
  const bool mail = subject_.rfind("mailto:", 0) == 0 && subject_.size() > 7;
  const bool web = subject_.rfind("https://", 0) == 0 && subject_.size() > 8;
  if (!mail && !web) throw errors::Text("VAPID_SUBJECT is not a mailto: or https: contact");
  // Reads the member, since the parameter was moved from. The text is the same in every header, so
  // it is encoded once.
  public_b64_ = Base64URL(key_.PublicRaw());
}

std::string VapidSigner::Authorization(const std::string& origin) const {
  // The clock is called before the lock is taken, so a supplied clock never runs while the mutex
  // is held.
  const auto now = now_();
  std::lock_guard lock(mu_);
  // A token is reused only while more than kRenewBefore remains, so a request does not leave with
  // one about to expire.
  if (auto it = cache_.find(origin); it != cache_.end() && now + kRenewBefore < it->second.exp) {
    return it->second.header;
  }
  // Whole seconds, so the expiry read back from the token is the one kept.
  const auto exp = std::chrono::time_point_cast<std::chrono::seconds>(now + kLifetime);
  // Signing happens under the lock, so threads that ask for the same new origin wait and then
  // normally find this token. If Sign throws, the cache stays as it was.
  Cached fresh{"vapid t=" + Sign(origin, exp.time_since_epoch().count()) + ", k=" + public_b64_,
               exp};
  // Push services are few; a long-running process may still meet many
  // origins under one suffix, so expired tokens go when the map grows.
  if (cache_.size() >= 256) std::erase_if(cache_, [&](const auto& e) { return e.second.exp <= now; });
  // Dropping expired tokens may free nothing when all are still valid, so this bounds the map at
  // 1024 entries. Clearing it costs only new signatures.
  if (cache_.size() >= 1024) cache_.clear();
  // Replaces the ageing token of the same origin, if there is one.
  cache_[origin] = fresh;
  return fresh.header;
}

// The signature covers the exact encoded text of header and claims joined by a dot, so that same
// string is signed and returned.
std::string VapidSigner::Sign(const std::string& origin, int64_t exp) const {
  const std::string input = B64Json({{"typ", "JWT"}, {"alg", "ES256"}}) + "." +
                            B64Json({{"aud", origin}, {"exp", exp}, {"sub", subject_}});
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  size_t der_size = 0;
  if (!md ||
      EVP_DigestSignInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key_.Get(), nullptr) !=
          1 ||
      EVP_DigestSign(md.get(), nullptr, &der_size, U(input), input.size()) != 1) {
    throw errors::Text("push: signing failed");
  }
  // The first call gave only an upper bound, as the length of a DER signature varies. The second
  // sets der_size to the true length, and that is what the parser gets, not the string's size.
  std::string der(der_size, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &der_size, U(input),
                     input.size()) != 1) {
    throw errors::Text("push: signing failed");
  }
  // A JWS carries r and s as two 32-byte numbers, not DER.
  const unsigned char* p = U(der);
  std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_size)));
  if (!sig) throw errors::Text("push: signing failed");
  // Borrowed from sig and not to be freed here; they stay valid as long as it lives.
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  // Both numbers are padded on the left to 32 bytes. About one r in 256 starts with a zero byte,
  // and unpadded it would shift s and spoil the token.
  std::string raw(64, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(raw.data());
  if (BN_bn2binpad(r, dst, 32) != 32 || BN_bn2binpad(s, dst + 32, 32) != 32) {
    throw errors::Text("push: signing failed");
  }
  return input + "." + Base64URL(raw);
}

}  // namespace push
