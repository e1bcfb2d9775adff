// The schema that the carried migrations leave for the foundation and identity
// tables: keys, checks, references and indexes that the services rely on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace {

// The rows prepare the tests below. User 1 has the default address for shipping and billing, so a
// second default can be refused. User 2 has an activity log, which blocks deleting that user,
// while user 1 has none and can be deleted. The warehouse comes before the store that refers to
// it.
constexpr std::string_view kSeed = R"sql(
-- A fresh database: the users get ids 1 and 2, the warehouse and store id 1.
INSERT INTO users (name, email, password) VALUES
  ('Ana', 'ana@example.com', 'x'), ('Budi', 'budi@example.com', 'x');
INSERT INTO warehouses (code, name) VALUES ('WH-S1', 'Outlet - Gudang');
INSERT INTO stores (code, name, warehouse_id) VALUES ('S1', 'Outlet', 1);
INSERT INTO store_users (store_id, user_id) VALUES (1, 1), (1, 2);
INSERT INTO buyer_addresses (user_id, label, contact_name, line1, is_default_shipping, is_default_billing)
  VALUES (1, 'Rumah', 'Ana', 'Jl. Mawar 1', true, true);
INSERT INTO activity_logs (user_id, module, action) VALUES (2, 'users', 'update');
INSERT INTO roles (name) VALUES ('auditor');
)sql";

// Gives each test its own seeded database, so ids start from 1 again and deletions in one test
// cannot reach another.
class CarriedSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and the test body does not run, so the null pool_ is
    // not used.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = database::New(testdb::FreshDatabase("carried_schema"));
    pool_->ExecScript(kSeed);
  }

  std::unique_ptr<database::Pool> pool_;
};

// Runs statements that must fail and compares both the error code and the constraint name. The
// name matters because the same code, such as a unique violation, can come from several rules.
TEST_F(CarriedSchema, RefusesWhatTheRulesForbid) {
  struct Case {
    const char* sql;
    std::string_view code;
    const char* constraint;
  };
  // Not-null cases expect an empty name, since PostgreSQL reports a column for them and no
  // constraint. Latitude 90.0000001 is refused only if the column keeps seven decimals; rounded to
  // six it would be exactly 90 and pass. The role_permissions and document number cases carry both
  // duplicates in one statement and need no seed row. The second default addresses have another
  // label, so it is the user that may have one default of each kind.
  const Case cases[] = {
      {"INSERT INTO users (name, email, password) VALUES ('A', 'ana@example.com', 'x')",
       database::kUniqueViolation, "users_email_key"},
      {"INSERT INTO personal_access_tokens (tokenable_type, tokenable_id, name, token, expires_at)"
       " VALUES ('App\\Models\\User', 1, 'api', 't', NULL)",
       database::kNotNullViolation, ""},
      {"INSERT INTO roles (name) VALUES ('auditor')", database::kUniqueViolation, "roles_name_key"},
      {"INSERT INTO role_permissions (role, permission) VALUES ('x', 'a.b'), ('x', 'a.b')",
       database::kUniqueViolation, "role_permissions_pkey"},
      {"INSERT INTO stores (code, name, warehouse_id) VALUES ('S1', 'Dup', 1)", database::kUniqueViolation,
       "stores_code_key"},
      {"INSERT INTO stores (code, name) VALUES ('S2', 'No warehouse')", database::kNotNullViolation, ""},
      {"UPDATE stores SET latitude = 90.0000001 WHERE id = 1", database::kCheckViolation, "stores_lat_check"},
      {"UPDATE stores SET longitude = -180.5 WHERE id = 1", database::kCheckViolation, "stores_lng_check"},
      {"UPDATE stores SET coordinate_precision = 'village' WHERE id = 1", database::kCheckViolation,
       "stores_coordinate_precision_check"},
      {"INSERT INTO store_users (store_id, user_id) VALUES (1, 99)", database::kForeignKeyViolation,
       "store_users_user_id_fkey"},
      {"INSERT INTO buyer_addresses (user_id, label, contact_name, line1, is_default_shipping)"
       " VALUES (1, 'Kantor', 'Ana', 'Jl. Melati 2', true)",
       database::kUniqueViolation, "uq_buyer_addresses_default_shipping"},
      {"INSERT INTO buyer_addresses (user_id, label, contact_name, line1, is_default_billing)"
       " VALUES (1, 'Kantor', 'Ana', 'Jl. Melati 2', true)",
       database::kUniqueViolation, "uq_buyer_addresses_default_billing"},
      {"INSERT INTO buyer_addresses (user_id, label, contact_name, line1) VALUES (99, 'L', 'C', 'X')",
       database::kForeignKeyViolation, "buyer_addresses_user_id_fkey"},
      {"INSERT INTO email_verification_codes (email, code_hash, expires_at)"
       " VALUES ('nobody@example.com', 'h', now())",
       database::kForeignKeyViolation, "email_verification_codes_email_fkey"},
      {"DELETE FROM users WHERE id = 2", database::kForeignKeyViolation, "activity_logs_user_id_fkey"},
      {"INSERT INTO document_number_sequences (prefix, doc_date) VALUES ('so', '2026-01-01'),"
       " ('so', '2026-01-01')",
       database::kUniqueViolation, "document_number_sequences_pkey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      // A refused statement changes nothing in PostgreSQL, so the cases can share one database. A
      // statement that goes through reaches ADD_FAILURE and the loop continues with the next case.
      pool_->Exec(c.sql);
      ADD_FAILURE() << "accepted";
    } catch (const database::PgError& e) {
      EXPECT_EQ(e.Code(), c.code) << e.what();
      EXPECT_EQ(e.Constraint(), c.constraint) << e.what();
    }
  }
}

// Reads back columns that the inserts left out, then deletes a user and a store to see which rows
// go with them.
TEST_F(CarriedSchema, DefaultsAndCascades) {
  const database::Row user = pool_->QueryRow(
      "SELECT role, application_access, is_active, email_verified_at IS NULL FROM users WHERE id = 1");
  EXPECT_EQ(user.String(0), "employee");
  EXPECT_EQ(user.String(1), "erp");
  EXPECT_TRUE(user.Bool(2));
  EXPECT_TRUE(user.Bool(3));  // only migrations verify existing users; new ones start unverified

  // Leaving out expires_at gives the token an expiry from the column default. Sending NULL
  // explicitly is refused, as the test above shows.
  const database::Row token = pool_->QueryRow(
      "INSERT INTO personal_access_tokens (tokenable_type, tokenable_id, name, token)"
      " VALUES ('App\\Models\\User', 1, 'api', 'digest') RETURNING expires_at IS NOT NULL");
  EXPECT_TRUE(token.Bool(0));

  // The seeded address names none of these columns. Phone, city and postal code default to empty
  // text and not to NULL, so readers need no null handling for them.
  const database::Row address =
      pool_->QueryRow("SELECT phone, city, postal_code, country FROM buyer_addresses WHERE user_id = 1");
  EXPECT_EQ(address.String(0), "");
  EXPECT_EQ(address.String(1), "");
  EXPECT_EQ(address.String(2), "");
  EXPECT_EQ(address.String(3), "Indonesia");

  // Deleting a user takes its memberships and addresses along; deleting a store
  // its memberships.
  pool_->Exec("DELETE FROM users WHERE id = 1");
  // User 1 is the one deleted because the activity log of user 2 would stop the deletion. The
  // address count needs no filter, as the only seeded address belonged to user 1.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM store_users WHERE user_id = 1").Int64(0), 0);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM buyer_addresses").Int64(0), 0);
  // The membership of user 2 is still there at this point, so the count of 0 afterwards proves
  // that deleting the store removed it.
  pool_->Exec("DELETE FROM stores WHERE id = 1");
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM store_users").Int64(0), 0);
}

// Looks indexes up by name, so renaming one in a migration fails here even if its columns stay the
// same. roles_name_key is the index that PostgreSQL makes for the unique constraint of that name.
TEST_F(CarriedSchema, NamedIndexesExist) {
  const char* const kIndexes[] = {
      "personal_access_tokens_tokenable_idx", "idx_users_application_access",
      "activity_logs_module_action_created_idx", "activity_logs_model_idx",
      "roles_name_key", "idx_store_users_user",
      "idx_buyer_addresses_user_id", "uq_buyer_addresses_default_shipping",
      "uq_buyer_addresses_default_billing",
  };
  for (const char* name : kIndexes) {
    // pg_indexes covers every schema of the database, so the filter on current_schema() keeps an
    // index of the same name elsewhere from counting.
    EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM pg_indexes WHERE schemaname = current_schema()"
                              " AND indexname = $1",
                              name)
                  .Int64(0),
              1)
        << name;
  }
  // The role list is no longer fixed in the schema.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM pg_constraint WHERE conname = 'users_role_check'").Int64(0), 0);
}

}  // namespace
