// Password reset by a mailed, one-hour, single-use link.
#include "internal/auth/reset/service.hpp"

#include <openssl/rand.h>

#include "internal/auth/errors.hpp"
#include "internal/auth/hashpool.hpp"
#include "internal/auth/passwords.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/auth/text.hpp"
#include "internal/auth/token.hpp"
#include "pkg/logger/logger.hpp"

namespace auth {
namespace {

constexpr std::string_view kResetSubject = "Reset Kata Sandi Lumbira";

// The mail that carries the link; the name and the link fill the two gaps.
std::string ResetMailBody(const std::string& name, const std::string& link) {
  return "Halo " + name +
         ",\n\nKami menerima permintaan reset kata sandi untuk akun Anda.\nKlik tautan berikut "
         "untuk membuat kata sandi baru (berlaku 1 jam):\n\n" +
         link +
         "\n\nJika Anda tidak meminta ini, abaikan email ini \u2014 kata sandi Anda tidak akan "
         "berubah.";
}

// 32 upper-case hexadecimal characters (128 random bits). Only its digest is stored.
std::string ResetToken() {
  unsigned char raw[32];
  // RAND_bytes returns 1 on success; on anything else the buffer must not be used as a token.
  if (RAND_bytes(raw, sizeof raw) != 1) throw errors::Text("auth: random source failed");
  // The digits must stay upper case: ResetPassword upper-cases the submitted token before hashing,
  // so a lower-case one would never match its stored digest.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(32);
  // Each byte gives two characters, high half first, so 0xA7 becomes "A7". The loop stops at 32
  // characters, having used raw[0] to raw[15].
  for (size_t i = 0; out.size() < 32; ++i) {
    out.push_back(kHex[raw[i] >> 4]);
    out.push_back(kHex[raw[i] & 0x0f]);
  }
  return out;
}

}  // namespace

ResetService::ResetService(std::shared_ptr<const Service> tokens,
                           std::shared_ptr<ResetStore> links,
                           std::shared_ptr<const PasswordHasher> hasher)
    : tokens_(std::move(tokens)), links_(std::move(links)), hasher_(std::move(hasher)) {}

// Call the With methods before the service is shared: requests read these fields without a lock.
ResetService& ResetService::WithMail(AccountMail mail) {
  mail_ = std::move(mail);
  return *this;
}

ResetService& ResetService::WithStorefrontURL(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  storefront_url_ = std::string(base_url);
  return *this;
}

Store& ResetService::Identity() const { return tokens_->IdentityStore(); }

void ResetService::RequestPasswordReset(std::string_view email_in,
                                        const logger::Logger& log) const {
  // This normalised form is both the lookup key and the key of the link row.
  const std::string email = LowerText(TrimSpace(email_in));
  if (email.empty()) Invalid("email wajib diisi");
  Store& store = Identity();
  User user;
  try {
    user = store.UserByEmail(email);
  } catch (const std::exception& e) {
    // The answer never tells whether an address is registered; an outage,
    // the same for every address, is answered as one.
    if (errors::Is(e, ErrNotFound)) return;
    throw;
  }
  const std::string token = ResetToken();
  // Stored before the mail is sent, so a mailed link already has its row, and a failed write sends
  // no mail.
  links_->UpsertPasswordResetToken(email, HashToken(token));
  // The raw token leaves the service only in this mail. Hexadecimal characters need no escaping in
  // the URL.
  SendBestEffort(mail_, email, kResetSubject,
                 ResetMailBody(user.name, storefront_url_ + "/reset-password?token=" + token), log);
}

void ResetService::ResetPassword(std::string_view token_in, std::string_view password,
                                 const logger::Logger& log) const {
  // The password rules run before the lookup, so a rejected password leaves the link usable for
  // another try. Length is counted in bytes, not characters.
  if (token_in.empty() || password.empty()) Invalid("token dan password baru wajib diisi");
  if (password.size() < kMinPasswordBytes) Invalid(kMsgPasswordTooShort);
  if (WeakPassword(password)) Invalid(kMsgPasswordWeak);

  Store& store = Identity();
  User user;
  try {
    // Undoes stray spaces and lower case from copying, so the digest equals the one stored for the
    // issued token.
    user = links_->UserByResetToken(HashToken(UpperASCII(TrimSpace(token_in))));
  } catch (const std::exception&) {
    throw errors::Error(ErrInvalidCredentials);
  }
  // Unusable, expired, used and disabled all read the same.
  if (!user.is_active) throw errors::Error(ErrInvalidCredentials);

  // The costly hash is made only for an accepted link. The password changes before the sessions
  // are deleted; in the reverse order, a sign-in with the old password in between would keep its
  // session.
  store.UpdateProfile(user.id, std::nullopt, std::nullopt, hasher_->Hash(password));
  store.DeleteTokensByUser(user.id, log);
  // The link goes last, so a failure in an earlier step leaves it in place for a retry. The
  // address is normalised as in RequestPasswordReset to hit the same row.
  links_->DeletePasswordResetToken(LowerText(TrimSpace(user.email)));
}

}  // namespace auth
