/*
 * Answers the /auth endpoints: a request body is decoded into a small form, the account service
 * does the work, and its result or exception is turned into a JSON answer. The service reports
 * failures by throwing, and the handlers match the known errors with errors::Is to pick a status,
 * leaving unmatched ones to hr::Internal. Sign-in additionally works out which application is
 * targeted and refuses users who may not use it, after the service has already issued a token.
 * Summary builds the account answer for sign-in and the profile read, filling in what the optional
 * resolvers supply. NewAccountHandler wires everything together, and Routes then binds the
 * handler, const from there on, to its paths and middlewares.
 */
#include "internal/auth/handler.hpp"

#include <stdexcept>

#include "internal/auth/accounts.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/errors.hpp"
#include "internal/auth/hashpool.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/text.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/logger/logger.hpp"

namespace auth {
namespace {

namespace hr = httpresponse;
using httpserver::Request;
using httpserver::Response;

// The messages are views over string literals, which live as long as the program, so Gate can
// return one and the answer structs can hold one without copying.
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
constexpr std::string_view kMsgRegistered =
    "Kode verifikasi telah dikirim ke email Anda. Masukkan kode untuk mengaktifkan akun.";
constexpr std::string_view kMsgResent =
    "Jika email terdaftar dan belum terverifikasi, kode verifikasi baru telah dikirim.";
constexpr std::string_view kMsgResetRequested = "Jika email terdaftar, tautan reset telah dikirim.";
constexpr std::string_view kMsgResetDone =
    "Kata sandi berhasil diubah. Silakan masuk dengan kata sandi baru.";

// Request bodies: text members, absent and null read as empty.
struct LoginForm {
  std::string email;
  std::string password;
  // Optional, unlike the other two: when blank, TargetApp falls back to the headers.
  std::string app;
};
BOOST_DESCRIBE_STRUCT(LoginForm, (), (email, password, app))

struct EmailForm {
  std::string email;
};
BOOST_DESCRIBE_STRUCT(EmailForm, (), (email))

struct VerifyForm {
  std::string email;
  std::string code;
};
BOOST_DESCRIBE_STRUCT(VerifyForm, (), (email, code))

struct ResetForm {
  std::string token;
  std::string password;
};
BOOST_DESCRIBE_STRUCT(ResetForm, (), (token, password))

struct Registered {
  std::string email;
  bool verification_required = false;
  std::string_view message;
};
BOOST_DESCRIBE_STRUCT(Registered, (), (email, verification_required, message))

struct Message {
  std::string_view message;
};
BOOST_DESCRIBE_STRUCT(Message, (), (message))

bool IsStorefrontRole(std::string_view role) {
  // Exact, case-sensitive comparison. Gate asks for one of these roles on top of the application
  // access itself.
  return role == kRoleBuyer || role == "customer" || role == "b2b_client";
}

// The application a sign-in is aimed at: the body, then X-Application, then
// X-App; failing those, a hint in Origin and Referer.
std::string TargetApp(const Request& req, const std::string& from_body) {
  // The first candidate that is not blank after trimming wins, so a body value of " POS " gives
  // "pos" even when a header names another application. The value is not checked against the known
  // applications here; Gate deals with unknown names.
  for (std::string_view candidate :
       {std::string_view(from_body), req.headers.Get("X-Application"), req.headers.Get("X-App")}) {
    std::string app = LowerText(TrimSpace(candidate));
    if (!app.empty()) return app;
  }
  // The space keeps a match from spanning the two headers: an Origin ending in "er" followed by a
  // Referer starting with "p" does not read as "erp".
  std::string hint = LowerText(std::string(req.headers.Get("Origin")) + " " +
                               std::string(req.headers.Get("Referer")));
  // ERP is tested first, so a hint that contains both "erp" and "pos" resolves to kAppERP.
  if (hint.find("erp") != std::string::npos || hint.find(":3001") != std::string::npos) {
    return std::string(kAppERP);
  }
  if (hint.find("pos") != std::string::npos || hint.find(":3003") != std::string::npos) {
    return std::string(kAppPOS);
  }
  // An empty result means that no target is known, and Gate then lets the sign-in through.
  return {};
}

// The refusal text when the user may not use the target application.
std::optional<std::string_view> Gate(const User& user, const std::string& target) {
  if (target.empty()) return std::nullopt;
  if (target == kAppEcommerce) {
    // The storefront needs both a buyer-type role and the application access; either one alone is
    // refused. The other applications below need only the access.
    if (IsStorefrontRole(user.role) && user.CanAccessApp(kAppEcommerce)) return std::nullopt;
    return kMsgGateStorefront;
  }
  if (user.CanAccessApp(target)) return std::nullopt;
  if (target == kAppERP) return kMsgGateERP;
  if (target == kAppPOS) return kMsgGatePOS;
  // Reached for a named application that is none of the three above and that the user has no
  // access to.
  return kMsgGateOther;
}

}  // namespace

Handler::Handler(std::shared_ptr<const AccountService> service) : service_(std::move(service)) {}

// The setters return the handler so that calls can be chained. They take no lock, so they belong
// before the handler starts serving requests.
Handler& Handler::WithStoreResolver(StoreResolver r) {
  stores_ = std::move(r);
  return *this;
}
Handler& Handler::WithStoreDetailsResolver(StoreDetailsResolver r) {
  store_details_ = std::move(r);
  return *this;
}
Handler& Handler::WithCustomerFlagsResolver(CustomerFlagsResolver r) {
  customer_flags_ = std::move(r);
  return *this;
}

// The user is taken by value because the adjustments below are for the answer alone; the stored
// account is not touched.
AccountSummary Handler::Summary(User user, std::string token, bool me) const {
  AccountSummary out;
  out.token = std::move(token);
  // An engaged optional holding Null is written as "employee": null, while a disengaged one is
  // left out of the JSON.
  if (me) out.employee = jsonx::Null{};
  // Calling an empty std::function throws, so each resolver is tested first; one that was not set
  // just leaves its part of the answer empty.
  if (stores_) out.stores = stores_(user.id);
  if (store_details_) out.store_details = store_details_(user.id);
  if (customer_flags_) out.customer = customer_flags_(user.id);

  // The account answers show the first store's warehouse and the storefront
  // administration flag even where the stored user lacks them.
  const auto& details = out.store_details;
  // Only a missing warehouse is filled in. With a first store in warehouse 7, a user without one
  // is shown 7 and a user already in 3 keeps 3; a store warehouse of 0 counts as none.
  if (details && !details->empty() && details->front().warehouse_id > 0 && !user.warehouse_id) {
    user.warehouse_id = details->front().warehouse_id;
  }
  if (out.customer && out.customer->is_ecommerce_admin) {
    user.application_access = std::string(kAppEcommerceAdmin);
  }
  // Computed after the adjustments above, so it works on the same user that the answer shows, and
  // before the move below, which leaves the local user unusable.
  out.permissions = AllGranted(user.EffectivePermissions());
  out.user = std::move(user);
  return out;
}

void Handler::Login(Request& req, Response& res) const {
  LoginForm in;
  if (!hr::Decode(req, res, in)) return;
  // The bindings refer to the members of the form, so it must stay unchanged while they are in
  // use.
  const auto& [email, password, app] = in;
  if (email.empty() || password.empty()) {
    hr::Error(res, 400, req.request_id, hr::kValidationError, "Email and password are required");
    return;
  }
  // Resolved once, so the service and the later Gate check work with the same target.
  const std::string target = TargetApp(req, app);

  LoginResult result;
  try {
    result = service_->Login(email, password, target);
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrInvalidCredentials)) {
      hr::Error(res, 401, req.request_id, hr::kAuthenticationRequired, kMsgCredentials);
    } else if (errors::Is(e, ErrEmailVerificationRequired)) {
      // This refusal is the one that carries details: the email that still has to be verified. The
      // object is passed by pointer and outlives the call.
      hr::Details details{{"email", {email}}};
      hr::Error(res, 403, req.request_id, hr::kEmailNotVerified, kMsgNotVerified, &details);
    } else if (errors::Is(e, ErrAccountDisabled)) {
      hr::Error(res, 403, req.request_id, hr::kAccountDisabled, kMsgDisabled);
    } else {
      hr::Internal(res, req.request_id, req.Log(), e);
    }
    return;
  }

  // The check needs the user, which is known only once the service has accepted the credentials.
  // By then a token exists, so a refusal also has to revoke it.
  if (auto refusal = Gate(result.user, target)) {
    // Never handed out, so it is not left to live until it expires.
    try {
      service_->RevokeToken(result.token_id, req.Log());
    } catch (const std::exception& e) {
      // A failed revocation is logged and goes no further: the client still gets the 403 below,
      // not an internal error.
      req.Log().Warn("refused sign-in token not deleted", {{"err", boost::json::string(e.what())}});
    }
    hr::Error(res, 403, req.request_id, hr::kForbidden, *refusal);
    return;
  }
  // The user is moved out here, so result.user must not be read afterwards; the token is a
  // separate member and is still intact.
  hr::OK(res, 200, req.request_id, Summary(std::move(result.user), result.token, false));
}

void Handler::Logout(Request& req, Response& res) const {
  try {
    service_->RevokeToken(TokenIDFrom(req), req.Log());
  } catch (const std::exception& e) {
    hr::Internal(res, req.request_id, req.Log(), e);
    return;
  }
  // Sent only once the revocation has returned without throwing; a success has no body.
  res.WriteHeader(204);
}

void Handler::Me(Request& req, Response& res) const {
  const User* signed_in = UserFrom(req);
  if (signed_in == nullptr) {
    WriteUnauthenticated(req, res);
    return;
  }
  User user;
  try {
    // The account is read again by id instead of answering with the user attached to the request.
    // It may no longer be found, hence the 404 below.
    user = service_->Me(signed_in->id);
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrUserNotFound)) {
      hr::Error(res, 404, req.request_id, hr::kNotFound, "User not found");
    } else {
      hr::Internal(res, req.request_id, req.Log(), e);
    }
    return;
  }
  // The empty token is left out of the answer, and true adds the null "employee" member.
  hr::OK(res, 200, req.request_id, Summary(std::move(user), "", true));
}

void Handler::UpdateMe(Request& req, Response& res) const {
  const User* signed_in = UserFrom(req);
  if (signed_in == nullptr) {
    WriteUnauthenticated(req, res);
    return;
  }
  ProfileChange change;
  if (!hr::Decode(req, res, change)) return;
  User user;
  try {
    user = service_->UpdateProfile(signed_in->id, change, req.Log());
  } catch (const std::exception& e) {
    // The same error that gives 401 at sign-in gives 400 here: the caller is already
    // authenticated, and it is the submitted change that was rejected.
    if (errors::Is(e, ErrInvalidCredentials)) {
      hr::Error(res, 400, req.request_id, hr::kValidationError, ErrInvalidCredentials.text);
    } else if (errors::Is(e, ErrInvalidInput)) {
      hr::Error(res, 400, req.request_id, hr::kValidationError, e.what());
    } else {
      hr::Internal(res, req.request_id, req.Log(), e);
    }
    return;
  }
  // Answers with the plain user, not the account summary, so no resolver runs.
  hr::OK(res, 200, req.request_id, user);
}

void Handler::Register(Request& req, Response& res) const {
  RegisterInput in;
  if (!hr::Decode(req, res, in)) return;
  RegisterResult result;
  try {
    // The form is moved into the service and must not be read after this call, not even in the
    // catch block.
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

void Handler::VerifyEmail(Request& req, Response& res) const {
  VerifyForm in;
  if (!hr::Decode(req, res, in)) return;
  LoginResult result;
  try {
    // A successful verification also signs the user in: the result is the same type that Login
    // gets, token included.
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
  // Filled by hand instead of through Summary, so the resolvers do not run and stores, store
  // details and customer are left out of this answer.
  AccountSummary data;
  data.token = std::move(result.token);
  // Must come before the next line, which moves the user away.
  data.permissions = AllGranted(result.user.EffectivePermissions());
  data.user = std::move(result.user);
  hr::OK(res, 200, req.request_id, data);
}

void Handler::ResendVerification(Request& req, Response& res) const {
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
  // Reached both after a normal return and after a malformed address, so the two get the identical
  // answer.
  hr::OK(res, 200, req.request_id, Message{kMsgResent});
}

void Handler::ForgotPassword(Request& req, Response& res) const {
  EmailForm in;
  if (!hr::Decode(req, res, in)) return;
  try {
    service_->RequestPasswordReset(in.email, req.Log());
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrInvalidInput)) {
      hr::Error(res, 400, req.request_id, hr::kValidationError, e.what());
    } else {
      hr::Internal(res, req.request_id, req.Log(), e);
    }
    return;
  }
  hr::OK(res, 200, req.request_id, Message{kMsgResetRequested});
}

void Handler::ResetPassword(Request& req, Response& res) const {
  ResetForm in;
  if (!hr::Decode(req, res, in)) return;
  try {
    service_->ResetPassword(in.token, in.password, req.Log());
  } catch (const std::exception& e) {
    // No error is told apart here: each std::exception goes to SafeError with the request log and
    // a 400 validation status.
    hr::SafeError(res, req.request_id, &req.Log(), 400, hr::kValidationError, &e);
    return;
  }
  hr::OK(res, 200, req.request_id, Message{kMsgResetDone});
}

void Routes(httpserver::Group& api, std::shared_ptr<const Handler> handler, const RouteDeps& deps) {
  // Checked before anything is registered, so a failed call leaves the group unchanged. The
  // limiter and the activity log are optional and are skipped when empty.
  if (!deps.authenticated) {
    throw std::invalid_argument("auth routes: the authentication middleware is required");
  }
  // Each route's closure holds its own copy of the shared pointer, which keeps the handler alive
  // for as long as the routes exist.
  auto bind = [handler](void (Handler::*fn)(Request&, Response&) const) {
    return [handler, fn](Request& req, Response& res) { ((*handler).*fn)(req, res); };
  };
  auto& g = api.Sub("/auth");

  // One limiter instance: the six public routes share one budget per client.
  std::vector<httpserver::Middleware> limited;
  if (deps.login_limiter) limited.push_back(deps.login_limiter);
  g.Post("/login", bind(&Handler::Login), limited);
  g.Post("/register", bind(&Handler::Register), limited);
  g.Post("/verify-email", bind(&Handler::VerifyEmail), limited);
  g.Post("/resend-verification", bind(&Handler::ResendVerification), limited);
  g.Post("/forgot-password", bind(&Handler::ForgotPassword), limited);
  g.Post("/reset-password", bind(&Handler::ResetPassword), limited);

  // Authentication comes first in the list and the activity log second, so that the log runs
  // inside it.
  std::vector<httpserver::Middleware> signed_in{deps.authenticated};
  if (deps.activity_log) signed_in.push_back(deps.activity_log);
  // The empty prefix keeps the paths directly under /auth; the subgroup exists only to attach
  // these middlewares to the three routes below.
  auto& me = g.Sub("", std::move(signed_in));
  me.Post("/logout", bind(&Handler::Logout));
  me.Get("/me", bind(&Handler::Me));
  me.Put("/me", bind(&Handler::UpdateMe));
}

// The service is configured first because the handler keeps it as a pointer to const. The
// repository and the three resolvers share one database pool, while the bcrypt pool gets its own
// threads, at least one even if the setting is 0 or negative.
std::shared_ptr<Handler> NewAccountHandler(const AccountDeps& deps) {
  auto service =
      std::make_shared<AccountService>(deps.tokens, std::make_shared<AccountRepository>(deps.pool),
                                       std::make_shared<BcryptPool>(deps.bcrypt_threads));
  service->WithMailer(deps.mailer).WithStorefrontURL(deps.storefront_url);
  auto handler = std::make_shared<Handler>(service);
  handler->WithStoreResolver(UserStoreResolver(deps.pool))
      .WithStoreDetailsResolver(UserStoreDetailsResolver(deps.pool))
      .WithCustomerFlagsResolver(UserCustomerFlags(deps.pool));
  return handler;
}

}  // namespace auth
