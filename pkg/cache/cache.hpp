#pragma once
// A short-lived text cache over Redis. A miss or a failure never fails the
// caller's request: Get reports a failure as a miss with the error attached,
// Set reports it for the caller to ignore; neither throws for Redis trouble.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace redis {
class Client;
}

namespace cache {

struct Lookup {
  std::string value;
  bool found = false;
  // Set when Redis failed; found is then false.
  errors::ErrorPtr error;
};

class Cache {
 public:
  virtual ~Cache() = default;
  virtual Lookup Get(std::string_view key) = 0;
  // Stores the value for the lifetime (which must be positive); the error or null.
  virtual errors::ErrorPtr Set(std::string_view key, std::string_view value,
                               std::chrono::milliseconds lifetime) = 0;
};

class Redis final : public Cache {
 public:
  explicit Redis(std::shared_ptr<redis::Client> client);

  // GET: an absent key is a miss without error.
  Lookup Get(std::string_view key) override;
  // SET with EX in whole seconds (PX when the lifetime has a fraction of a second).
  errors::ErrorPtr Set(std::string_view key, std::string_view value,
                       std::chrono::milliseconds lifetime) override;

 private:
  std::shared_ptr<redis::Client> client_;
};

std::shared_ptr<Redis> New(std::shared_ptr<redis::Client> client);

}  // namespace cache
