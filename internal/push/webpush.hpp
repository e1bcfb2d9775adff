#pragma once
// What browser push services need of a notice: the body encrypted for the
// subscription (the aes128gcm content coding, one record) and the request
// signed with the server's VAPID key pair (an ES256 JWT per push service
// origin). Every primitive is OpenSSL's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace push {

inline const errors::Kind ErrBadKey{"push: unusable key"};

// Unpadded base64url, as browsers and the VAPID key generators write keys.
std::string Base64URL(std::string_view bytes);
// Reads base64url or standard base64, with or without padding; nullopt for
// anything else.
std::optional<std::string> DecodeBase64URL(std::string_view text);

// A P-256 key: a public point, and the private scalar when it is ours.
class ECKey {
 public:
  // A fresh key pair.
  static ECKey Generate();
  // The 32-byte scalar and the 65-byte uncompressed point; throws ErrBadKey
  // unless they are a valid pair.
  static ECKey FromRaw(std::string_view private_key, std::string_view public_key);
  // A peer's 65-byte uncompressed point; throws ErrBadKey unless it lies on
  // the curve.
  static ECKey PublicFromRaw(std::string_view public_key);

  ECKey(ECKey&&) noexcept;
  ECKey& operator=(ECKey&&) noexcept;
  ~ECKey();

  // The 65-byte uncompressed point.
  const std::string& PublicRaw() const { return public_raw_; }
  // The 32-byte scalar; empty for a peer's key.
  std::string PrivateRaw() const;
  EVP_PKEY* Get() const { return key_; }

 private:
  ECKey(EVP_PKEY* key, std::string public_raw) : key_(key), public_raw_(std::move(public_raw)) {}
  EVP_PKEY* key_ = nullptr;
  std::string public_raw_;
};

// The record size written into every body; a notice is one record.
inline constexpr uint32_t kRecordSize = 4096;
// The largest payload a push service takes in its 4096-byte body: the
// header (86 bytes), the padding delimiter and the tag come off.
inline constexpr size_t kMaxPlaintext = 4096 - 86 - 1 - 16;

// The aes128gcm body of the payload for a subscription (its p256dh point and
// its 16-byte auth secret), with a fresh salt and sender key. Throws
// ErrBadKey for unusable subscription keys, errors::Text for a payload over
// kMaxPlaintext.
std::string EncryptForSubscription(std::string_view plaintext, std::string_view ua_public,
                                   std::string_view auth_secret);
// The same with a given salt and sender key pair (known-answer tests).
std::string EncryptForSubscription(std::string_view plaintext, std::string_view ua_public,
                                   std::string_view auth_secret, std::string_view salt,
                                   const ECKey& sender);

// The VAPID key pair from its two settings (base64url). Throws ErrBadKey with
// a message naming the setting at fault.
ECKey LoadVapidKeys(std::string_view public_key, std::string_view private_key);

// Signs the VAPID authorisation of each push service origin and keeps it
// until shortly before it expires.
class VapidSigner {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // A token lives 12 hours (the protocol allows 24) and is renewed once less
  // than an hour is left.
  static constexpr std::chrono::hours kLifetime{12};
  static constexpr std::chrono::hours kRenewBefore{1};

  // subject: a "mailto:" or "https:" contact; throws errors::Text otherwise.
  VapidSigner(ECKey key, std::string subject, Clock now = {});

  // "vapid t=<jwt>, k=<public key>" for the origin ("https://host[:port]").
  std::string Authorization(const std::string& origin) const;
  const std::string& PublicKey() const { return public_b64_; }
  const std::string& Subject() const { return subject_; }

 private:
  std::string Sign(const std::string& origin, int64_t exp) const;

  ECKey key_;
  std::string subject_;
  std::string public_b64_;
  Clock now_;
  struct Cached {
    std::string header;
    std::chrono::system_clock::time_point exp;
  };
  mutable std::mutex mu_;
  mutable std::map<std::string, Cached> cache_;
};

// The origin of a push endpoint, as its JWT audience: scheme, host and a
// port other than 443.
std::string EndpointOrigin(const std::string& host, int port);

}  // namespace push
