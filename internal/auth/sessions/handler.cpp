/*
 * Answers the sign-in, sign-out and profile requests by turning the session service's results and
 * exceptions into HTTP responses. Sign-in works out the target application, lets the service check
 * the credentials and issue a token, and then applies the application gate, which revokes that
 * token when it refuses. Sign-in and the profile read share one summary builder, which joins the
 * user with the store and customer parts from the injected resolver. The other routes rely on the
 * user or token id that authentication has already put on the request.
 */
#include "internal/auth/sessions/handler.hpp"

#include <stdexcept>

#include "internal/auth/context.hpp"
#include "internal/auth/errors.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/sessions/service.hpp"
#include "internal/auth/text.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/logger/logger.hpp"

namespace auth {
namespace {

namespace hr = httpresponse;
using httpserver::Request;
using httpserver::Response;

// One text for an unknown e-mail and a wrong password, so the answer does not tell which of them
// failed.
constexpr std::string_view kMsgCredentials = "Email tidak terdaftar atau password salah";
constexpr std::string_view kMsgNotVerified = "Email belum diverifikasi";
constexpr std::string_view kMsgDisabled = "Akun Anda telah dinonaktifkan";
constexpr std::string_view kMsgGateStorefront =
    "Akun Anda tidak memiliki izin untuk mengakses B2B Storefront. Hanya akun pelanggan (Buyer) "
    "yang diizinkan.";
constexpr std::string_view kMsgGateERP =
    "Akun ini tidak memiliki hak akses ke aplikasi ERP. Hubungi administrator.";
constexpr std::string_view kMsgGatePOS =
    "Akun ini tidak memiliki hak akses ke aplikasi POS. Hubungi administrator.";
constexpr std::string_view kMsgGateOther = "Akun Anda tidak memiliki akses ke aplikasi ini";

// The sign-in body: text members, absent and null read as empty.
struct LoginForm {
  std::string email;
  std::string password;
  std::string app;
};
BOOST_DESCRIBE_STRUCT(LoginForm, (), (email, password, app))

bool IsStorefrontRole(std::string_view role) {
  // Exact, case-sensitive comparison: the role is not normalised here as the application name is.
  return role == kRoleBuyer || role == "customer" || role == "b2b_client";
}

// The application a sign-in is aimed at: the body, then X-Application, then
// X-App; failing those, a hint in Origin and Referer.
std::string TargetApp(const Request& req, const std::string& from_body) {
  // The first candidate that is not blank after trimming wins. A body of "ERP " gives "erp"
  // whatever the headers say; an empty body with X-Application " POS" gives "pos".
  for (std::string_view candidate :
       {std::string_view(from_body), req.headers.Get("X-Application"), req.headers.Get("X-App")}) {
    std::string app = LowerText(TrimSpace(candidate));
    if (!app.empty()) return app;
  }
  // The space keeps a match from running across the end of one header and the start of the other.
  std::string hint = LowerText(std::string(req.headers.Get("Origin")) + " " +
                               std::string(req.headers.Get("Referer")));
  if (hint.find("erp") != std::string::npos || hint.find(":3001") != std::string::npos) {
    return std::string(kAppERP);
  }
  if (hint.find("pos") != std::string::npos || hint.find(":3003") != std::string::npos) {
    return std::string(kAppPOS);
  }
  return {};
}

// The refusal text when the user may not use the target application.
std::optional<std::string_view> Gate(const User& user, const std::string& target) {
  // Without a target there is nothing to refuse, and the sign-in goes ahead for any role.
  if (target.empty()) return std::nullopt;
  if (target == kAppEcommerce) {
    // The storefront asks for a storefront role on top of the access right, so an admin with
    // platform access is still refused here.
    if (IsStorefrontRole(user.role) && user.CanAccessApp(kAppEcommerce)) return std::nullopt;
    return kMsgGateStorefront;
  }
  if (user.CanAccessApp(target)) return std::nullopt;
  if (target == kAppERP) return kMsgGateERP;
  if (target == kAppPOS) return kMsgGatePOS;
  return kMsgGateOther;
}

}  // namespace

SessionHandler::SessionHandler(std::shared_ptr<const SessionService> service,
                               AccountPartsResolver parts)
    : service_(std::move(service)), parts_(std::move(parts)) {
  // Summary calls the resolver unchecked, and an empty std::function would throw on every call.
  if (!parts_) throw std::invalid_argument("sessions: the account parts resolver is required");
}

// The user is taken by value: the adjustments below change the answer and not the stored user or
// the one on the request.
AccountSummary SessionHandler::Summary(User user, std::string token, bool me) const {
  AccountSummary out;
  out.token = std::move(token);
  if (me) out.employee = jsonx::Null{};
  AccountParts parts = parts_(user.id);
  out.stores = std::move(parts.stores);
  out.store_details = std::move(parts.store_details);
  out.customer = std::move(parts.customer);

  // The account answers show the first store's warehouse and the storefront
  // administration flag even where the stored user lacks them.
  const auto& details = out.store_details;
  // The order of the tests matters: front() needs a list that is present and not empty. A
  // warehouse the user already has is kept.
  if (details && !details->empty() && details->front().warehouse_id > 0 && !user.warehouse_id) {
    user.warehouse_id = details->front().warehouse_id;
  }
  if (out.customer && out.customer->is_ecommerce_admin) {
    user.application_access = std::string(kAppEcommerceAdmin);
  }
  // Computed after the adjustments above and before the user is moved into the answer.
  out.permissions = AllGranted(user.EffectivePermissions());
  out.user = std::move(user);
  return out;
}

void SessionHandler::Login(Request& req, Response& res) const {
  LoginForm in;
  // On failure Decode has already written the response, so the handler just returns.
  if (!hr::Decode(req, res, in)) return;
  const auto& [email, password, app] = in;
  if (email.empty() || password.empty()) {
    hr::Error(res, 400, req.request_id, hr::kValidationError, "Email and password are required");
    return;
  }
  // Resolved once and used by both the service and the gate, so the two judge the same
  // application.
  const std::string target = TargetApp(req, app);

  LoginResult result;
  try {
    result = service_->Login(email, password, target);
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrInvalidCredentials)) {
      hr::Error(res, 401, req.request_id, hr::kAuthenticationRequired, kMsgCredentials);
    } else if (errors::Is(e, ErrEmailVerificationRequired)) {
      hr::Details details{{"email", {email}}};
      hr::Error(res, 403, req.request_id, hr::kEmailNotVerified, kMsgNotVerified, &details);
    } else if (errors::Is(e, ErrAccountDisabled)) {
      hr::Error(res, 403, req.request_id, hr::kAccountDisabled, kMsgDisabled);
    } else {
      hr::Internal(res, req.request_id, req.Log(), e);
    }
    return;
  }

  // The gate needs the user that the service loads, so it can run only after a token has been
  // issued.
  if (auto refusal = Gate(result.user, target)) {
    // Never handed out, so it is not left to live until it expires.
    try {
      // A failed delete is logged and the refusal is still answered with 403.
      service_->RevokeToken(result.token_id, req.Log());
    } catch (const std::exception& e) {
      req.Log().Warn("refused_sign_in_token_not_deleted", {{"err", boost::json::string(e.what())}});
    }
    hr::Error(res, 403, req.request_id, hr::kForbidden, *refusal);
    return;
  }
  hr::OK(res, 200, req.request_id, Summary(std::move(result.user), result.token, false));
}

void SessionHandler::Logout(Request& req, Response& res) const {
  try {
    service_->RevokeToken(TokenIDFrom(req), req.Log());
  } catch (const std::exception& e) {
    hr::Internal(res, req.request_id, req.Log(), e);
    return;
  }
  res.WriteHeader(204);
}

void SessionHandler::Me(Request& req, Response& res) const {
  const User* signed_in = UserFrom(req);
  if (signed_in == nullptr) {
    WriteUnauthenticated(req, res);
    return;
  }
  // Authentication loaded the user in full, with the same rules as a reload
  // by id; reading it again would repeat its store and customer look-ups.
  hr::OK(res, 200, req.request_id, Summary(*signed_in, "", true));
}

void SessionHandler::UpdateMe(Request& req, Response& res) const {
  const User* signed_in = UserFrom(req);
  if (signed_in == nullptr) {
    WriteUnauthenticated(req, res);
    return;
  }
  ProfileChange change;
  if (!hr::Decode(req, res, change)) return;
  User user;
  try {
    // The id comes from the authenticated user and the body has no field for one, so a caller
    // changes only their own profile.
    user = service_->UpdateProfile(signed_in->id, change, req.Log());
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrInvalidCredentials)) {
      // Here the error means a wrong current password. The caller is signed in, so it is answered
      // as a 400 and not as the 401 of a failed sign-in.
      hr::Error(res, 400, req.request_id, hr::kValidationError, ErrInvalidCredentials.text);
    } else if (errors::Is(e, ErrInvalidInput)) {
      hr::Error(res, 400, req.request_id, hr::kValidationError, e.what());
    } else {
      hr::Internal(res, req.request_id, req.Log(), e);
    }
    return;
  }
  hr::OK(res, 200, req.request_id, user);
}

}  // namespace auth
