/*
 * Answers three registration routes by decoding a JSON body, calling the shared
 * RegistrationService and turning the outcome into a status and an Indonesian message. A body that
 * fails to decode ends the method before the service is called. The service reports refusals by
 * throwing: known errors map to 400, 409 or 429, and other exceptions go to hr::Internal with the
 * request's log. The handler's methods are const and keep their working data in locals, so the
 * service pointer is the only state they share.
 */
#include "internal/auth/registration/handler.hpp"

#include "internal/auth/errors.hpp"
#include "internal/auth/registration/service.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/logger/logger.hpp"

namespace auth {
namespace {

namespace hr = httpresponse;
using httpserver::Request;
using httpserver::Response;

constexpr std::string_view kMsgRegistered =
    "Kode verifikasi telah dikirim ke email Anda. Masukkan kode untuk mengaktifkan akun.";
constexpr std::string_view kMsgResent =
    "Jika email terdaftar dan belum terverifikasi, kode verifikasi baru telah dikirim.";

// Request bodies: text members, absent and null read as empty.
struct VerifyForm {
  std::string email;
  std::string code;
};
// Boost.Describe exposes only the members listed here, so a new field must be added to this list
// before reflecting code can see it.
BOOST_DESCRIBE_STRUCT(VerifyForm, (), (email, code))

struct Registered {
  std::string email;
  bool verification_required = false;
  // A view is enough because it points at a constant with static lifetime; a temporary string here
  // would dangle.
  std::string_view message;
};
BOOST_DESCRIBE_STRUCT(Registered, (), (email, verification_required, message))

}  // namespace

RegistrationHandler::RegistrationHandler(std::shared_ptr<const RegistrationService> service)
    : service_(std::move(service)) {}

void RegistrationHandler::Register(Request& req, Response& res) const {
  RegisterInput in;
  if (!hr::Decode(req, res, in)) return;
  RegisterResult result;
  try {
    // The input is moved into the service, so nothing below may read `in` again.
    result = service_->Register(std::move(in), req.Log());
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrInvalidRegistrationInput)) {
      hr::Error(res, 400, req.request_id, hr::kValidationError,
                "Data pendaftaran tidak lengkap atau tidak valid");
    } else if (errors::Is(e, ErrInvalidReferralCode)) {
      hr::Error(res, 400, req.request_id, hr::kValidationError, "Kode referral sales tidak valid");
    } else if (errors::Is(e, ErrEmailAlreadyRegistered)) {
      hr::Error(res, 409, req.request_id, hr::kConflict, "Email sudah terdaftar. Silakan masuk.");
    } else {
      hr::Internal(res, req.request_id, req.Log(), e);
    }
    return;
  }
  hr::OK(res, 201, req.request_id,
         Registered{std::move(result.email), result.verification_required, kMsgRegistered});
}

void RegistrationHandler::VerifyEmail(Request& req, Response& res) const {
  VerifyForm in;
  if (!hr::Decode(req, res, in)) return;
  LoginResult result;
  try {
    result = service_->VerifyEmail(in.email, in.code);
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrInvalidRegistrationInput)) {
      hr::Error(res, 400, req.request_id, hr::kValidationError, "Email tidak valid");
    } else if (errors::Is(e, ErrVerificationCodeInvalid)) {
      hr::Error(res, 400, req.request_id, hr::kValidationError,
                "Kode verifikasi salah atau kedaluwarsa");
    } else if (errors::Is(e, ErrTooManyAttempts)) {
      hr::Error(res, 429, req.request_id, hr::kRateLimited,
                "Terlalu banyak percobaan. Minta kode baru.");
    } else if (errors::Is(e, ErrEmailAlreadyVerified)) {
      hr::Error(res, 409, req.request_id, hr::kConflict,
                "Email sudah terverifikasi. Silakan masuk.");
    } else {
      hr::Internal(res, req.request_id, req.Log(), e);
    }
    return;
  }
  AccountSummary data;
  data.token = std::move(result.token);
  // Permissions are computed before the user is moved out on the next statement; swapping the two
  // would read a moved-from user.
  data.permissions = AllGranted(result.user.EffectivePermissions());
  data.user = std::move(result.user);
  hr::OK(res, 200, req.request_id, data);
}

void RegistrationHandler::ResendVerification(Request& req, Response& res) const {
  EmailForm in;
  if (!hr::Decode(req, res, in)) return;
  try {
    service_->ResendVerification(in.email, req.Log());
  } catch (const std::exception& e) {
    // A malformed address is answered like any other: the answer tells nothing.
    if (!errors::Is(e, ErrInvalidRegistrationInput)) {
      hr::Internal(res, req.request_id, req.Log(), e);
      return;
    }
  }
  // Reached after success and after a malformed address alike, so both get the same 200 and text;
  // other errors have already returned.
  hr::OK(res, 200, req.request_id, Message{kMsgResent});
}

}  // namespace auth
