#pragma once
// Isolated databases and Redis key spaces for tests that need the services
// started by scripts/services.sh (TEST_DATABASE_URL, TEST_REDIS_URL).
#include <string>
#include <string_view>

namespace testdb {

// TEST_DATABASE_URL (admin URL to the "postgres" database); empty when unset,
// in which case the test should GTEST_SKIP.
std::string AdminURL();

// A new database cloned from the template "erp_template" (prepared once per
// test run, safely across concurrently running test processes); returns its URL.
// Throws std::runtime_error when the server cannot be used.
std::string FreshDatabase(std::string_view name_hint);

// A new database without any schema (from template0), dropped like the clones.
std::string EmptyDatabase(std::string_view name_hint);
// A new database holding the schema and seeded rows of a starting point kept in
// tests/upgrade (`stem`_schema.sql, `stem`_rows.sql), the rows written with
// triggers and foreign-key checks off, as pg_restore would.
std::string RestoreDump(std::string_view name_hint, const std::string& stem);
// Prepares a freshly created, empty template database at `url`.
void PrepareTemplate(const std::string& url);

// TEST_REDIS_URL; empty when unset.
std::string RedisURL();

// A key prefix no other test (process or run) uses, e.g. "t:1234:7:9f3a...:".
std::string UniquePrefix();

}  // namespace testdb
