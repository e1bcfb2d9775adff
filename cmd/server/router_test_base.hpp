#pragma once
// The in-process routes as the composition root builds them, over a fresh
// database and the shared Redis, for tests that call them the way a client
// does: with a bearer token, a JSON body and an idempotency key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "cmd/server/app.hpp"
#include "cmd/server/router_test_config.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace app {

class RouterTest : public ::testing::Test {
 protected:
  // A fresh database named after `hint`, uploads in a directory of this
  // process, and shipment ids from a block of this process (the
  // latest-position cache in the shared Redis is keyed by them). False, with
  // the test skipped, where the test services are not set.
  bool Open(const std::string& hint, int64_t shipment_block) {
    const char* missing = testdb::AdminURL().empty()   ? "TEST_DATABASE_URL"
                          : testdb::RedisURL().empty() ? "TEST_REDIS_URL"
                                                       : nullptr;
    if (missing != nullptr) {
      [missing] { GTEST_SKIP() << missing << " is not set"; }();
      return false;
    }
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase(hint)));
    pool_->Exec("SELECT setval('shipments_id_seq', $1::bigint)",
                static_cast<int64_t>(::getpid()) * 100000 + shipment_block);
    dir_ = std::filesystem::temp_directory_path() /
           (hint + "-test-" + std::to_string(::getpid()));
    cfg_ = RouterTestConfig(dir_.string());
    key_prefix_ = testdb::UniquePrefix();
    return true;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // "Bearer <token>" of an access token for `user`.
  std::string Bearer(int64_t user) {
    auth::Service tokens(std::make_shared<auth::Repository>(pool_),
                         timeutil::BusinessClock(nullptr), std::chrono::hours(1));
    return "Bearer " + tokens.CreateAccessToken(user).token;
  }

  // The routes, once the rows they read at build time are in place.
  void BuildRoutes() {
    router_ = BuildRouter(Resources{pool_, std::shared_ptr<redis::Client>(
                                               redis::New(testdb::RedisURL())),
                                    cfg_,
                                    std::make_shared<logger::Logger>(
                                        logger::Level::Info,
                                        std::make_shared<logger::MemorySink>())});
  }

  // target is below /api/v1; an empty bearer calls without one. Every call
  // but a GET carries a JSON body and an idempotency key of its own.
  routecall::Answer Call(const std::string& method, const std::string& target,
                         const std::string& body, const std::string& bearer) {
    httpserver::Request req = routecall::NewRequest(method, "/api/v1" + target, body);
    req.remote_ip = "127.0.0.9";
    if (!bearer.empty()) req.headers.Set("Authorization", bearer);
    if (method != "GET") {
      req.headers.Set("Content-Type", "application/json");
      req.headers.Set("Idempotency-Key", key_prefix_ + std::to_string(++keys_));
    }
    return routecall::Run(*router_, req);
  }

  std::shared_ptr<database::Pool> pool_;
  config::Config cfg_;
  std::filesystem::path dir_;
  std::shared_ptr<const httpserver::Router> router_;
  std::string key_prefix_;
  std::atomic<int> keys_{0};
};

}  // namespace app
