/*
 * A derived test supplies Placer() and calls Open(), which builds the pool, authentication, Redis
 * client, guard, repository, service and routes in that order; the request and database helpers
 * depend on it. Call() sends a request to the router with the user's token and key, and Get, Add
 * and Checkout are shorthands over it. Other helpers insert users and customers, or query tables
 * directly to show what a request left behind. The token cache and key counter share a mutex, so
 * requests can be prepared from several threads.
 */
#pragma once
// The fixture of the cart's database tests: a fresh database with a small
// catalogue, the /cart routes behind real bearer authentication, the
// ecommerce check and the idempotency guard on a real Redis, and callers of
// every kind of application access.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/cart/handler.hpp"
#include "pkg/database/database.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace cart::testing {

namespace json = boost::json;
using namespace std::chrono_literals;

struct Answer : routecall::Answer {
  // Declaring the converting constructor below suppresses the implicit default one, so it is asked
  // for here. The conversion is implicit so that Call() can return the result of routecall::Run
  // directly.
  Answer() = default;
  Answer(routecall::Answer a) : routecall::Answer(std::move(a)) {}
  const json::array& Items() const { return Data().at("items").as_array(); }
  bool Has(std::string_view key) const { return Data().as_object().contains(key); }
  std::string Str(const json::value& v, std::string_view key) const {
    return std::string(v.at(key).as_string());
  }
};

class CartDB : public ::testing::Test {
 protected:
  // The order placer the service is built with; called once the database
  // is open and filled.
  virtual OrderPlacer Placer() = 0;

  // Opens the database, fills the catalogue and mounts the routes over the
  // service built from the repository and Placer().
  void Open(const char* hint) {
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase(hint)));
    // The products refer to unit 1, which relies on the unit being the first row of a fresh
    // database. They cover the cases that matter to a cart: with and without an image, a price
    // with cents, a price of zero, an inactive product and a deleted one.
    pool_->ExecScript(R"sql(
      INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs');
      INSERT INTO products (code, name, unit_id, selling_price, is_active, image, deleted_at) VALUES
        ('SKU-1', 'Beras', 1, 10000, true, 'https://img.example.com/1.jpg', NULL),
        ('SKU-2', 'Gula', 1, 20000.50, true, NULL, NULL),
        ('SKU-OFF', 'Lama', 1, 5000, false, NULL, NULL),
        ('SKU-GONE', 'Hapus', 1, 7000, true, NULL, now()),
        ('SKU-3', 'Kopi', 1, 0, true, NULL, NULL);
    )sql");
    // The role matrix is held outside the fixture, so it is loaded from this database before any
    // request is served.
    auth::SetRoleMatrix(auth::LoadRoleMatrix(*pool_));
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    middleware::Idempotency idem(
        redis_, {middleware::WithRequired(true), middleware::WithUserID([](const auto& req) {
                   const auth::User* u = auth::UserFrom(req);
                   // A request without a user counts as user 0.
                   return u ? u->id : int64_t{0};
                 })});
    repo_ = std::make_shared<Repository>(pool_);
    service_ = std::make_shared<Service>(repo_, Placer());
    RouteDeps deps;
    deps.handler = std::make_shared<const Handler>(service_);
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    deps.idempotency = idem.Handler();
    Routes(router_.Root().Sub("/api/v1"), deps);
    // Keeps this fixture's idempotency keys apart from those other tests leave in Redis.
    key_prefix_ = testdb::UniquePrefix();
    // This buyer has no customer record; a test that needs one adds it with Customer().
    buyer_ = User("buyer", "buyer");
  }
  // Drops the matrix Open() installed, which would otherwise carry over into the next test.
  void TearDown() override { auth::SetRoleMatrix({}); }

  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  std::string Text(const std::string& sql) { return std::string(pool_->QueryRow(sql).Text(0)); }
  int64_t Product(const std::string& sku) {
    return pool_->QueryRow("SELECT id FROM products WHERE code = $1", sku).Int64(0);
  }

  int64_t User(const std::string& name, const std::string& role) {
    // The password hash is a dummy, because the tests authenticate with tokens from Bearer() and
    // not with a password.
    auth::CreateUserParams p{name, name + "@example.com", "$2b$10$notarealhash",
                             role, std::nullopt,          true};
    return auth::CreateUser(*pool_, p).id;
  }
  // A buyer linked to a customer record.
  int64_t Customer(int64_t user, const std::string& code, bool ecommerce_admin = false) {
    return pool_
        ->QueryRow(
            "INSERT INTO customers (code, name, user_id, is_ecommerce_admin) "
            "VALUES ($1, $1, $2, $3) RETURNING id",
            code, user, ecommerce_admin)
        .Int64(0);
  }

  // Creates one token per user and reuses it. The lock covers both the search and the insertion,
  // so two threads cannot each create a token for the same user; the result is a copy, usable
  // after the lock is released.
  std::string Bearer(int64_t user) {
    std::lock_guard lock(mu_);
    auto it = bearers_.find(user);
    if (it == bearers_.end()) {
      it = bearers_.emplace(user, "Bearer " + auth_->CreateAccessToken(user).token).first;
    }
    return it->second;
  }
  // The counter rises before use, so the first key is the prefix followed by 1.
  std::string NewKey() {
    std::lock_guard lock(mu_);
    return key_prefix_ + std::to_string(++keys_);
  }

  // User 0 sends no Authorization header and an empty key no Idempotency-Key header, which lets a
  // test exercise requests that lack them.
  Answer Call(const std::string& method, const std::string& path, int64_t user,
              const std::string& body = "", const std::string& key = "") {
    httpserver::Request req = routecall::NewRequest(method, path, body, "req-cart");
    if (user) req.headers.Set("Authorization", Bearer(user));
    if (!key.empty()) req.headers.Set("Idempotency-Key", key);
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    return routecall::Run(router_, req);
  }
  Answer Get(int64_t user) { return Call("GET", "/api/v1/cart", user); }
  Answer Add(int64_t user, const std::string& sku, const std::string& quantity) {
    // The quantity travels as a JSON string, for example "2.5". Both values are pasted in
    // unescaped, so they must not contain quotes or backslashes.
    return Call("POST", "/api/v1/cart/items", user,
                R"({"sku":")" + sku + R"(","quantity":")" + quantity + R"("})");
  }
  Answer Checkout(int64_t user, const std::string& body, const std::string& key) {
    return Call("POST", "/api/v1/cart/checkout", user, body, key);
  }
  // Forgets the guard's record of the key, as when it expired.
  void ForgetGuard(int64_t user, const std::string& key) {
    // The path must be the one Checkout() posts to, or the DEL matches no record. Afterwards a
    // repeat of the key gets past the guard to the service, which has to answer from its receipt.
    redis_->Command(
        std::vector<std::string>{"DEL", redis::IdemKey(user, "/api/v1/cart/checkout", key)});
  }

  int64_t Carts(int64_t user) {
    return pool_->QueryRow("SELECT count(*) FROM carts WHERE user_id = $1", user).Int64(0);
  }
  // The user's lines as "SKU=quantity" in cart order.
  std::string Lines(int64_t user) {
    // Two lines read like "SKU-1=2 SKU-2=1", with quantities as the database prints them. The
    // result is empty both for no cart and for an empty one, which Carts() tells apart. The line
    // id settles the order of lines created at the same instant.
    std::string out;
    for (const auto& row :
         pool_->Query("SELECT p.code || '=' || ci.quantity::text FROM cart_items ci "
                      "JOIN carts c ON c.id = ci.cart_id JOIN products p ON p.id = ci.product_id "
                      "WHERE c.user_id = $1 ORDER BY ci.created_at, ci.id",
                      user)) {
      if (!out.empty()) out += ' ';
      out += row.Text(0);
    }
    return out;
  }

  bool SomeoneWaitsForALock() { return testdb::SomeoneWaitsForALock(*pool_); }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<redis::Client> redis_;
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<Service> service_;
  httpserver::Router router_;
  // Guards bearers_ and keys_.
  std::mutex mu_;
  std::map<int64_t, std::string> bearers_;
  std::string key_prefix_;
  int keys_ = 0;
  int64_t buyer_ = 0;
};

}  // namespace cart::testing
