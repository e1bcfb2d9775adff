/*
 * Serves the two public password reset requests. Each method decodes the body, hands its fields to
 * ResetService and turns an exception into an error response. A failed Decode ends the method
 * before the service is called, and the success message is reached only when the service returns
 * normally.
 */
#include "internal/auth/reset/handler.hpp"

#include "internal/auth/reset/service.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/logger/logger.hpp"

namespace auth {
namespace {

namespace hr = httpresponse;
using httpserver::Request;
using httpserver::Response;

constexpr std::string_view kMsgResetRequested = "Jika email terdaftar, tautan reset telah dikirim.";
constexpr std::string_view kMsgResetDone =
    "Kata sandi berhasil diubah. Silakan masuk dengan kata sandi baru.";

// The reset body: text members, absent and null read as empty.
struct ResetForm {
  std::string token;
  std::string password;
};
BOOST_DESCRIBE_STRUCT(ResetForm, (), (token, password))

}  // namespace

ResetHandler::ResetHandler(std::shared_ptr<const ResetService> service)
    : service_(std::move(service)) {}

void ResetHandler::ForgotPassword(Request& req, Response& res) const {
  EmailForm in;
  if (!hr::Decode(req, res, in)) return;
  try {
    service_->RequestPasswordReset(in.email, req.Log());
  } catch (const std::exception& e) {
    // Only an input rule's own text is sent from here; any other failure takes the Internal path
    // with the request's log.
    if (errors::Is(e, ErrInvalidInput)) {
      hr::Error(res, 400, req.request_id, hr::kValidationError, e.what());
    } else {
      hr::Internal(res, req.request_id, req.Log(), e);
    }
    return;
  }
  // The service also returns normally for an unknown address, so both cases get this one answer.
  hr::OK(res, 200, req.request_id, Message{kMsgResetRequested});
}

void ResetHandler::ResetPassword(Request& req, Response& res) const {
  ResetForm in;
  if (!hr::Decode(req, res, in)) return;
  try {
    service_->ResetPassword(in.token, in.password, req.Log());
  } catch (const std::exception& e) {
    hr::SafeError(res, req.request_id, &req.Log(), 400, hr::kValidationError, &e);
    return;
  }
  hr::OK(res, 200, req.request_id, Message{kMsgResetDone});
}

}  // namespace auth
