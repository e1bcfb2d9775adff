#pragma once
// bcrypt off the request threads: a small, fixed set of threads does every
// hash and comparison of the sign-in, registration and reset paths, so a burst
// of sign-ins (about 60 ms each at cost 10) queues there instead of holding the
// workers that database work needs.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace auth {

// What the account flows hash and compare through.
class PasswordHasher {
 public:
  virtual ~PasswordHasher() = default;
  // HashPassword at cost 10; throws like it.
  virtual std::string Hash(std::string_view plain) const = 0;
  // CheckPassword.
  virtual bool Check(std::string_view hash, std::string_view plain) const = 0;
};

// Runs each call on one of its own threads; the caller blocks until it is
// done. Jobs start in arrival order.
class BcryptPool final : public PasswordHasher {
 public:
  explicit BcryptPool(int threads = 2);
  ~BcryptPool() override;
  BcryptPool(const BcryptPool&) = delete;
  BcryptPool& operator=(const BcryptPool&) = delete;

  std::string Hash(std::string_view plain) const override;
  bool Check(std::string_view hash, std::string_view plain) const override;

 private:
  void Run(std::function<void()> job) const;
  void Loop();

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace auth
