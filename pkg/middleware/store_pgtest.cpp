// The idempotency guard with its records in PostgreSQL: a write and its key's
// record commit together, so the database decides what a repeat gets when
// Redis forgot the key (a failover) or remembers one the database lost (a
// restore).
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <thread>

#include "pkg/database/database.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/middleware/middleware.hpp"
#include "pkg/redis/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
using httpserver::Request;
using httpserver::Response;

constexpr int64_t kUser = 7;
constexpr const char* kRoute = "/api/v1/sales/{id}";

class IdempotencyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    const std::string url = testdb::FreshDatabase("idemstore");
    pool_ = std::shared_ptr<database::Pool>(database::New(url));
    other_ = database::New(url);
    rdb_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    prefix_ = testdb::UniquePrefix();
    pool_->Exec("CREATE TABLE effects (id bigserial PRIMARY KEY, note text NOT NULL)");
  }

  // POST /api/v1/sales/{id} behind the guard. The X-Mode header picks what the
  // handler does:
  //   (none)    one transaction inserts an effect; 201 naming it
  //   read      a read transaction commits first, then the write
  //   keeping   the write commits with a failing optional tail
  //   refuse    422 without writing
  //   beaten    another request commits the same key before this one does
  //   fail      the write commits, then the handler answers 500
  std::shared_ptr<httpserver::Router> Build(std::shared_ptr<redis::Client> rdb) {
    auto r = std::make_shared<httpserver::Router>();
    r->Use(middleware::RequestID);
    middleware::Idempotency guard(
        rdb, {middleware::WithRequired(true), middleware::WithTTL(24h),
              middleware::WithUserID([](const Request&) { return kUser; }),
              middleware::WithStore(pool_), middleware::WithTimings(30s, 200ms, 20ms)});
    auto handler = [this](Request& req, Response& res) {
      ++runs_;
      const std::string mode(req.headers.Get("X-Mode"));
      if (mode == "refuse") {
        httpresponse::Error(res, 422, req.request_id, httpresponse::kValidationError, "refused");
        return;
      }
      if (mode == "read") {
        pool_->WithTx([](database::Tx& tx) { tx.Query("SELECT count(*) FROM effects"); });
        records_before_write_ = pool_->QueryRow("SELECT count(*) FROM idempotency_records").Int64(0);
      }
      int64_t id = 0;
      auto tx = pool_->Begin();
      id = tx->QueryRow("INSERT INTO effects (note) VALUES ($1) RETURNING id", req.body).Int64(0);
      if (mode == "beaten") {
        // Another process got the key first (Redis had forgotten it) and committed.
        std::thread([&] {
          other_->Exec(
              "INSERT INTO idempotency_records (user_id, route, idem_key, fingerprint, "
              "status_code, body, content_type) VALUES ($1, $2, $3, $4, 201, "
              "convert_to('{\"winner\":true}', 'UTF8'), 'application/json')",
              kUser, std::string(kRoute), std::string(req.headers.Get("Idempotency-Key")),
              Fingerprint(req.body));
        }).join();
      }
      try {
        if (mode == "keeping") {
          std::vector<database::Statement> stmts;
          stmts.emplace_back("SELECT 1");
          // The first request's effect holds id 1.
          stmts.emplace_back("INSERT INTO effects (id, note) VALUES (1, 'taken')");
          bool kept = true;
          tx->CommitPipelineKeeping(stmts, 1, &kept);
          EXPECT_FALSE(kept);
        } else {
          tx->Commit();
        }
      } catch (const std::exception& e) {
        httpresponse::Error(res, 500, req.request_id, httpresponse::kInternalError, e.what());
        return;
      }
      if (mode == "fail") {
        httpresponse::Error(res, 500, req.request_id, httpresponse::kInternalError, "late");
        return;
      }
      httpresponse::OK(res, 201, req.request_id, boost::json::object{{"effect", id}});
    };
    r->Root().Sub("/api/v1").Post("/sales/{id}", handler, {guard.Handler()});
    return r;
  }

  std::string Fingerprint(const std::string& body) {
    return middleware::IdemFingerprint("POST", kRoute, kUser, "/api/v1/sales/1", body);
  }

  Response Send(const httpserver::Router& r, const std::string& key, const std::string& body,
                const std::string& mode = "") {
    Request req;
    req.method = "POST";
    req.path = req.target = "/api/v1/sales/1";
    req.headers.Add("Idempotency-Key", prefix_ + key);
    if (!mode.empty()) req.headers.Add("X-Mode", mode);
    req.body = body;
    req.remote_ip = "192.0.2.1";
    Response res;
    r.Handle(req, res);
    return res;
  }

  int64_t Count(std::string_view sql) { return pool_->QueryRow(sql).Int64(0); }
  int64_t Effects() { return Count("SELECT count(*) FROM effects"); }
  std::string RedisKey(const std::string& key) {
    return redis::IdemKey(kUser, kRoute, prefix_ + key);
  }
  // What a restore to a point before the write leaves: neither the effect
  // nor its record; Redis keeps what it had.
  void RestoreToBefore() {
    pool_->Exec("DELETE FROM effects");
    pool_->Exec("DELETE FROM idempotency_records");
  }

  std::shared_ptr<database::Pool> pool_;
  std::unique_ptr<database::Pool> other_;  // another server process's
  std::shared_ptr<redis::Client> rdb_;
  std::string prefix_;
  int runs_ = 0;
  int64_t records_before_write_ = -1;
};

int64_t EffectOf(const Response& res) {
  return boost::json::parse(res.body).at("data").at("effect").as_int64();
}

// The record commits with the write and carries the answer; the modes in
// which the write is not the handler's first or only commit keep it too.
TEST_F(IdempotencyStore, RecordCommitsWithTheWrite) {
  auto router = Build(rdb_);
  for (std::string mode : {"", "read", "keeping"}) {
    SCOPED_TRACE("mode " + mode);
    const std::string key = "write-" + mode;
    Response first = Send(*router, key, "sale " + mode, mode);
    ASSERT_EQ(first.status, 201) << first.body;
    auto row = pool_->QueryRow(
        "SELECT status_code, convert_from(body, 'UTF8'), fingerprint FROM idempotency_records "
        "WHERE user_id = $1 AND route = $2 AND idem_key = $3",
        kUser, std::string(kRoute), prefix_ + key);
    EXPECT_EQ(row.Int64(0), 201);
    EXPECT_EQ(row.String(1), first.body);
    EXPECT_EQ(row.String(2), Fingerprint("sale " + mode));
  }
  // The read transaction committed before the write carried no record.
  EXPECT_EQ(records_before_write_, 1);
}

// Restore-then-retry: the database lost the write and its record, Redis still
// holds the finished answer. The retry runs and takes effect once; it is not
// told of the effect the database lacks.
TEST_F(IdempotencyStore, RestoreThenRetryRunsAgainInsteadOfReplaying) {
  auto router = Build(rdb_);
  Response first = Send(*router, "restored", "sale");
  ASSERT_EQ(first.status, 201) << first.body;
  const int64_t lost = EffectOf(first);
  RestoreToBefore();
  ASSERT_FALSE(rdb_->Command({"GET", RedisKey("restored")}).IsNil());

  Response retry = Send(*router, "restored", "sale");
  ASSERT_EQ(retry.status, 201) << retry.body;
  EXPECT_EQ(runs_, 2);
  EXPECT_NE(EffectOf(retry), lost);
  EXPECT_EQ(Effects(), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM effects WHERE id = " + std::to_string(EffectOf(retry))), 1);
  // From now on the retry's answer is the one replayed.
  Response again = Send(*router, "restored", "sale");
  EXPECT_EQ(again.body, retry.body);
  EXPECT_EQ(runs_, 2);
  EXPECT_EQ(Effects(), 1);
}

// Redis forgot the key (a failover lost it, FLUSHDB) or is gone: the retry
// replays the database's answer and makes no second effect; another body is
// still refused.
TEST_F(IdempotencyStore, WhenRedisForgetsTheDatabaseReplays) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<redis::Client>()> redis_after;
  };
  const std::vector<Case> cases = {
      {"key flushed", [this] {
         rdb_->Command({"DEL", RedisKey("flushed")});
         return rdb_;
       }},
      {"redis down", [] {
         return std::shared_ptr<redis::Client>(redis::New("redis://127.0.0.1:1/0"));
       }},
      {"no redis", [] { return std::shared_ptr<redis::Client>(); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = n++ == 0 ? "flushed" : "forgot-" + std::to_string(n);
    runs_ = 0;
    Response first = Send(*Build(rdb_), key, "sale");
    ASSERT_EQ(first.status, 201) << first.body;
    const int64_t effects = Effects();
    auto after = Build(c.redis_after());
    Response retry = Send(*after, key, "sale");
    EXPECT_EQ(retry.status, 201);
    EXPECT_EQ(retry.body, first.body);
    EXPECT_EQ(runs_, 1);
    EXPECT_EQ(Effects(), effects);
    Response other = Send(*after, key, "another sale");
    EXPECT_EQ(other.status, 409);
    EXPECT_NE(other.body.find("Idempotency-Key already used with a different request"),
              std::string::npos)
        << other.body;
    EXPECT_EQ(runs_, 1);
  }
}

// Two processes ran one key at once (Redis had forgotten it): the one that
// commits second has its work rolled back and answers with the first's answer.
TEST_F(IdempotencyStore, TheSecondCommitOfAKeyIsUndone) {
  auto router = Build(rdb_);
  Response res = Send(*router, "beaten", "sale", "beaten");
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "{\"winner\":true}");
  EXPECT_EQ(Effects(), 0);
}

// A write that committed but whose answer was never stored (a 500 after the
// commit, a process killed in between) is never run again.
TEST_F(IdempotencyStore, ACommittedWriteWithoutItsAnswerIsNotRunAgain) {
  auto router = Build(rdb_);
  Response first = Send(*router, "late", "sale", "fail");
  ASSERT_EQ(first.status, 500);
  EXPECT_EQ(Effects(), 1);
  // Within the stale period the retry waits, then is told to come back.
  rdb_->Command({"DEL", RedisKey("late")});
  Response soon = Send(*router, "late", "sale");
  EXPECT_EQ(soon.status, 409);
  EXPECT_NE(soon.body.find("concurrent request in progress"), std::string::npos) << soon.body;
  // Past it, the retry is refused for good.
  pool_->Exec("UPDATE idempotency_records SET created_at = now() - interval '1 hour'");
  rdb_->Command({"DEL", RedisKey("late")});
  Response later = Send(*router, "late", "sale");
  EXPECT_EQ(later.status, 409);
  EXPECT_NE(later.body.find("took effect but its answer was not kept"), std::string::npos)
      << later.body;
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(Effects(), 1);
}

// The answer is written after the commit without waiting for the disk: when
// a crash of the database lost it, Redis's copy is replayed, since the
// database holds the effect.
TEST_F(IdempotencyStore, AnAnswerTheDatabaseLostIsReplayedFromRedis) {
  auto router = Build(rdb_);
  Response first = Send(*router, "unanswered", "sale");
  ASSERT_EQ(first.status, 201);
  pool_->Exec("UPDATE idempotency_records SET status_code = NULL, body = NULL, "
              "created_at = now() - interval '1 hour'");
  Response retry = Send(*router, "unanswered", "sale");
  EXPECT_EQ(retry.status, 201);
  EXPECT_EQ(retry.body, first.body);
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(Effects(), 1);
}

// A refusal writes nothing, yet is kept in the database and replayed as before.
TEST_F(IdempotencyStore, RefusalsAreKeptAndReplayed) {
  auto router = Build(rdb_);
  Response first = Send(*router, "refused", "sale", "refuse");
  ASSERT_EQ(first.status, 422);
  rdb_->Command({"DEL", RedisKey("refused")});
  Response retry = Send(*router, "refused", "sale");
  EXPECT_EQ(retry.status, 422);
  EXPECT_EQ(retry.body, first.body);
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(Count("SELECT count(*) FROM idempotency_records WHERE status_code = 422"), 1);
}

// Expired records go, oldest first, a batch at a time; an expired key is free again.
TEST_F(IdempotencyStore, ExpiredRecordsAreDeletedInBatches) {
  auto router = Build(rdb_);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Send(*router, "old-" + std::to_string(i), "sale").status, 201);
  }
  ASSERT_EQ(Send(*router, "new", "sale").status, 201);
  pool_->Exec("UPDATE idempotency_records SET created_at = now() - interval '2 days' "
              "WHERE idem_key <> $1", prefix_ + "new");
  EXPECT_EQ(middleware::DeleteExpiredIdemRecords(*pool_, 24h, 3), 3);
  EXPECT_EQ(middleware::DeleteExpiredIdemRecords(*pool_, 24h, 3), 2);
  EXPECT_EQ(middleware::DeleteExpiredIdemRecords(*pool_, 24h, 3), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM idempotency_records"), 1);
}

}  // namespace
