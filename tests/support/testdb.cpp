#include "tests/support/testdb.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/dbmigrate/dbmigrate.hpp"
#include "internal/migrations/migrations.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace testdb {
namespace {

constexpr const char* kTemplateName = "erp_template";
// Serialises template creation across test processes (pg_advisory_lock key).
constexpr const char* kTemplateLockKey = "7308329170416021504";
constexpr const char* kLock = "SELECT pg_advisory_lock($1::bigint)";
constexpr const char* kUnlock = "SELECT pg_advisory_unlock($1::bigint)";
constexpr const char* kTemplateComment =
    "SELECT coalesce(shobj_description(oid, 'pg_database'), '') FROM pg_database WHERE datname = "
    "$1";
constexpr const char* kSqlStateObjectInUse = "55006";
constexpr int kCloneAttempts = 10;
constexpr size_t kMaxIdentifier = 63;

// Every suite that builds services over its own pool refuses a second acquire
// from a caller that holds a connection of the same pool, so such a path fails
// the test that walks it, not only a test that happens to fill the pool.
// Set before main, ahead of the first pool; ERP_DB_REFUSE_NESTED_ACQUIRE=0
// in the environment keeps it off.
const bool kRefuseNestedAcquire = ::setenv("ERP_DB_REFUSE_NESTED_ACQUIRE", "1", 0) == 0;
// And a write an idempotency record cannot follow is told on stderr
// (ERP_DB_CHECK_RECORDED_WRITES=0 keeps it quiet).
const bool kCheckRecordedWrites = ::setenv("ERP_DB_CHECK_RECORDED_WRITES", "1", 0) == 0;

// Identifies what PrepareTemplate builds. A template carrying another value
// (left by an older build on a long-running server) is dropped and rebuilt.
// The checksum of the carried migrations is mixed in, so that a changed
// migration never leaves tests on a stale schema.
std::string TemplateFingerprint() {
  uint64_t h = 14695981039346656037ull;  // FNV-1a over names and contents
  const auto mix = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 1099511628211ull;
    }
    h ^= 0xff;  // separator, so that moving bytes between fields changes the sum
    h *= 1099511628211ull;
  };
  for (const migrations::Image* image : {&migrations::Carried(), &migrations::Additions()}) {
    for (const migrations::File& f : *image) {
      mix(f.name);
      mix(f.content);
    }
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return std::string("erp-template/2/") + buf;
}

void NoNotice(void*, const char*) {}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

class PgConn {
 public:
  explicit PgConn(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);
      throw std::runtime_error("testdb: connect: " + msg);
    }
    PQsetNoticeProcessor(conn_, NoNotice, nullptr);
  }
  ~PgConn() { PQfinish(conn_); }
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  // Runs one statement; returns the first value of the first row, if any.
  // Throws std::runtime_error whose text starts with the SQLSTATE.
  std::optional<std::string> Exec(const char* sql, const std::vector<const char*>& params = {}) {
    PGresult* res = params.empty() ? PQexec(conn_, sql)
                                   : PQexecParams(conn_, sql, static_cast<int>(params.size()),
                                                  nullptr, params.data(), nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      const char* code = PQresultErrorField(res, PG_DIAG_SQLSTATE);
      std::string msg = std::string(code != nullptr ? code : "?????") + " " + PQerrorMessage(conn_);
      PQclear(res);
      throw std::runtime_error(msg);
    }
    std::optional<std::string> first;
    if (PQntuples(res) > 0 && PQnfields(res) > 0 && !PQgetisnull(res, 0, 0)) {
      first = PQgetvalue(res, 0, 0);
    }
    PQclear(res);
    return first;
  }

  std::string Identifier(const std::string& name) {
    char* q = PQescapeIdentifier(conn_, name.c_str(), name.size());
    if (q == nullptr) throw std::runtime_error("testdb: cannot quote identifier");
    std::string out = q;
    PQfreemem(q);
    return out;
  }

  std::string Literal(const std::string& value) {
    char* q = PQescapeLiteral(conn_, value.c_str(), value.size());
    if (q == nullptr) throw std::runtime_error("testdb: cannot quote literal");
    std::string out = q;
    PQfreemem(q);
    return out;
  }

 private:
  PGconn* conn_;
};

// The admin URL pointed at another database, in URL or key=value form.
std::string WithDatabase(const std::string& url, const std::string& db) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url + " dbname='" + db + "'";
  const size_t authority_end = url.find_first_of("/?", scheme + 3);
  const std::string base = url.substr(0, authority_end);
  std::string query;
  if (authority_end != std::string::npos) {
    const size_t q = url.find('?', authority_end);
    if (q != std::string::npos) query = url.substr(q);
  }
  return base + "/" + db + query;
}

std::string Sanitise(std::string_view hint, size_t max) {
  std::string out;
  for (char c : hint) {
    if (out.size() >= max) break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    out += ok ? c : '_';
  }
  return out;
}

std::string RequireAdminURL() {
  std::string url = AdminURL();
  if (url.empty()) throw std::runtime_error("testdb: TEST_DATABASE_URL is not set");
  return url;
}

void BuildTemplate(PgConn& admin, const std::string& admin_url) {
  const std::string name = admin.Identifier(kTemplateName);
  admin.Exec(("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str());
  admin.Exec(("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'").c_str());
  PrepareTemplate(WithDatabase(admin_url, kTemplateName));
  // Marked ready only once fully prepared; connections are then refused so
  // that nothing can keep the template busy while it is cloned.
  admin.Exec(
      ("COMMENT ON DATABASE " + name + " IS " + admin.Literal(TemplateFingerprint())).c_str());
  admin.Exec(("ALTER DATABASE " + name + " WITH ALLOW_CONNECTIONS false").c_str());
}

void EnsureTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {  // a throw leaves the flag unset, so the next caller retries
    const std::string url = RequireAdminURL();
    PgConn admin(url);
    admin.Exec(kLock, {kTemplateLockKey});
    try {
      const auto comment = admin.Exec(kTemplateComment, {kTemplateName});
      if (!comment || *comment != TemplateFingerprint()) BuildTemplate(admin, url);
    } catch (...) {
      admin.Exec(kUnlock, {kTemplateLockKey});
      throw;
    }
    admin.Exec(kUnlock, {kTemplateLockKey});
  });
}

std::atomic<uint64_t> counter{0};

// Clones made by this process, dropped when it exits: a full run makes several
// hundred, and kept they would fill the disk of a machine running suites side
// by side. ERP_TEST_KEEP_DATABASES=1 keeps them for inspection.
std::mutex clones_mu;
std::vector<std::string> clones;

void DropClones() {
  std::vector<std::string> names;
  {
    const std::lock_guard lock(clones_mu);
    names.swap(clones);
  }
  if (names.empty() || !Env("ERP_TEST_KEEP_DATABASES").empty()) return;
  try {
    PgConn admin(RequireAdminURL());
    for (const auto& name : names) {
      try {
        admin.Exec(("DROP DATABASE IF EXISTS " + admin.Identifier(name) + " WITH (FORCE)").c_str());
      } catch (const std::exception&) {
        // Left for the next start of the test services, which wipes them all.
      }
    }
  } catch (const std::exception&) {
  }
}

void RememberClone(const std::string& name) {
  static const bool registered = (std::atexit(DropClones), true);
  (void)registered;
  const std::lock_guard lock(clones_mu);
  clones.push_back(name);
}

}  // namespace

std::string AdminURL() { return Env("TEST_DATABASE_URL"); }

std::string RedisURL() { return Env("TEST_REDIS_URL"); }

void PrepareTemplate(const std::string& url) {
  // Every cloned test database starts fully migrated. The pool is closed
  // before returning: a connection left on the template makes cloning fail.
  std::unique_ptr<database::Pool> pool = database::New(url);
  const logger::Logger quiet(logger::Level::Error, std::make_shared<logger::MemorySink>());
  dbmigrate::Run(*pool, quiet);
  pool->Close();
}

namespace {

// A new database from `source`, dropped when the process ends; its URL.
std::string CreateDatabase(std::string_view name_hint, std::string_view source) {
  const std::string url = RequireAdminURL();
  const std::string suffix =
      "_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1) + 1);
  const std::string name = "t_" + Sanitise(name_hint, kMaxIdentifier - 2 - suffix.size()) + suffix;

  PgConn admin(url);
  // A file copy writes next to nothing to the WAL, where the default strategy
  // logs every page of the copy: with hundreds of clones a run, the test
  // standby could not replay that fast enough and fell minutes behind.
  const std::string sql = "CREATE DATABASE " + admin.Identifier(name) + " TEMPLATE " +
                          admin.Identifier(std::string(source)) + " STRATEGY FILE_COPY";
  for (int attempt = 1;; ++attempt) {
    try {
      admin.Exec(sql.c_str());
      break;
    } catch (const std::runtime_error& e) {
      // Another session on the template (someone inspecting it) makes it busy.
      const bool busy = std::string_view(e.what()).starts_with(kSqlStateObjectInUse);
      if (!busy || attempt == kCloneAttempts) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    }
  }
  RememberClone(name);
  return WithDatabase(url, name);
}

}  // namespace

std::string FreshDatabase(std::string_view name_hint) {
  EnsureTemplate();
  return CreateDatabase(name_hint, kTemplateName);
}

std::string EmptyDatabase(std::string_view name_hint) { return CreateDatabase(name_hint, "template0"); }

std::string RestoreDump(std::string_view name_hint, const std::string& stem) {
  const auto read = [&](const std::string& part) {
    std::ifstream f("tests/upgrade/" + stem + part, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    if (ss.str().empty()) throw std::runtime_error("missing dump tests/upgrade/" + stem + part);
    return ss.str();
  };
  const std::string schema = read("_schema.sql");
  const std::string rows = read("_rows.sql");
  const std::string url = EmptyDatabase(name_hint);
  // The dumps empty the search path of their session: a pool of its own.
  auto pool = database::New(url);
  pool->ExecScript(schema);
  pool->ExecScript("SET session_replication_role = replica;\n" + rows);
  pool->Close();
  return url;
}

std::string UniquePrefix() {
  static const std::string process_tag = [] {
    std::random_device rd;
    const uint64_t r = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(r));
    return std::string(buf);
  }();
  return "t:" + std::to_string(::getpid()) + ":" + process_tag + ":" +
         std::to_string(counter.fetch_add(1) + 1) + ":";
}

}  // namespace testdb
