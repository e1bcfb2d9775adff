#include "internal/auth/hashpool.hpp"

#include <exception>
#include <future>
#include <memory>

#include "internal/auth/password.hpp"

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
  // Shared, so the task outlives whichever side lets go of it last.
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
  auto done = task->get_future();
  {
    std::lock_guard lock(mu_);
    jobs_.emplace_back([task] { (*task)(); });
  }
  cv_.notify_one();
  done.get();  // rethrows what the job threw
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
