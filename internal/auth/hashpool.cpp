#include "internal/auth/hashpool.hpp"

#include <memory>

#include "internal/auth/password.hpp"
#include "pkg/fiber/fiber.hpp"

namespace auth {

BcryptPool::BcryptPool(int threads) {
  if (threads < 1) threads = 1;
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
}

BcryptPool::~BcryptPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void BcryptPool::Loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Queued work is finished even while stopping: its callers are waiting.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void BcryptPool::Run(std::function<void()> job) const {
  // The caller (a coroutine on an event loop, usually) waits without holding
  // its thread; what the job threw comes back here.
  fiber::Offload(
      [this](std::function<void()> j) {
        {
          std::lock_guard lock(mu_);
          jobs_.push_back(std::move(j));
        }
        cv_.notify_one();
      },
      job);
}

std::string BcryptPool::Hash(std::string_view plain) const {
  std::string out;
  Run([&] { out = HashPassword(plain); });
  return out;
}

bool BcryptPool::Check(std::string_view hash, std::string_view plain) const {
  bool ok = false;
  Run([&] { ok = CheckPassword(hash, plain); });
  return ok;
}

}  // namespace auth
