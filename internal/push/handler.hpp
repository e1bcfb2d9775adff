#pragma once
// The push routes under /notifications: the public VAPID key, registering and
// removing the caller's endpoints, and the caller's own test notice.
#include <exception>
#include <memory>

#include "internal/push/push.hpp"
#include "pkg/httpserver/router.hpp"

namespace push {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

  void VapidKey(httpserver::Request& req, httpserver::Response& res) const;
  void Subscribe(httpserver::Request& req, httpserver::Response& res) const;
  void Unsubscribe(httpserver::Request& req, httpserver::Response& res) const;
  void TestPush(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> svc_;
};

// The test notice of the push-test route.
Payload TestNotice();

}  // namespace push
