#pragma once
// The password reset routes of the /auth group: the mailed link and the new
// password set through it.
#include <memory>

#include "pkg/httpserver/http.hpp"

namespace auth {

class ResetService;

class ResetHandler {
 public:
  explicit ResetHandler(std::shared_ptr<const ResetService> service);

  void ForgotPassword(httpserver::Request& req, httpserver::Response& res) const;
  void ResetPassword(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const ResetService> service_;
};

}  // namespace auth
