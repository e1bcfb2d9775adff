#pragma once
// The registration routes of the /auth group: storefront buyer sign-up,
// e-mail verification (which signs the buyer in) and a new code.
#include <memory>

#include "pkg/httpserver/http.hpp"

namespace auth {

class RegistrationService;

class RegistrationHandler {
 public:
  explicit RegistrationHandler(std::shared_ptr<const RegistrationService> service);

  void Register(httpserver::Request& req, httpserver::Response& res) const;
  void VerifyEmail(httpserver::Request& req, httpserver::Response& res) const;
  void ResendVerification(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const RegistrationService> service_;
};

}  // namespace auth
