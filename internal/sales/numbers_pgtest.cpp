// Document numbers, customer codes and the two customers the sales storage
// creates by itself, against the real counters.
#include <gtest/gtest.h>

#include "internal/sales/errors.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/testsupport_price.hpp"

namespace sales {
namespace {

using price_testing::Failure;

class Numbers : public price_testing::PriceDBTest {
 protected:
  // The month printed in today's numbers, YYYYMM on the business clock.
  static std::string ThisMonth() {
    const date::year_month_day today = timeutil::JakartaClock().Today();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u", static_cast<int>(today.year()),
                  static_cast<unsigned>(today.month()));
    return buf;
  }
  static std::string Padded(int64_t n, int width) {
    std::string s = std::to_string(n);
    return std::string(static_cast<size_t>(std::max<int>(0, width - static_cast<int>(s.size()))),
                       '0') +
           s;
  }
  int64_t CustomerCounter() {
    return Count(
        "SELECT COALESCE(max(counter), 0) FROM document_number_sequences "
        "WHERE prefix = 'CUS' AND doc_date = '2000-01-01'");
  }
  int64_t User(const std::string& email) {
    return pool_
        ->QueryRow(
            "INSERT INTO users (name, email, password, role) VALUES ('Pembeli', $1::text, 'x', "
            "'buyer') RETURNING id",
            email)
        .Int64(0);
  }
  void TakeCode(const std::string& code) {
    pool_->Exec("INSERT INTO customers (code, name) VALUES ($1::text, 'Manual')", code);
  }
};

TEST_F(Numbers, OrdersAndTillSalesShareTheMonthlyCounter) {
  auto s = NewService(true);
  const std::string m = ThisMonth();
  auto tx = pool_->Begin();
  EXPECT_EQ(s->OrderCode(kSeqOrder, kPrefixOrder, tx.get()), "SO-" + m + "-000001");
  EXPECT_EQ(s->OrderCode(kSeqOrder, kPrefixPOS, tx.get()), "TRX-" + m + "-000002");
  EXPECT_EQ(s->OrderCode(kSeqOrder, kPrefixOrder, tx.get()), "SO-" + m + "-000003");
  // The other documents keep counters of their own.
  EXPECT_EQ(s->OrderCode(kSeqInvoice, kPrefixInvoice, tx.get()), "INV-" + m + "-000001");
  EXPECT_EQ(s->PrefixedCode(kSeqPayment, kPrefixPayment, tx.get()), "PAY-" + m + "-000001");
  tx->Commit();

  // A rolled-back order gives its number back.
  {
    auto failed = pool_->Begin();
    EXPECT_EQ(s->OrderCode(kSeqOrder, kPrefixOrder, failed.get()), "SO-" + m + "-000004");
    failed->Rollback();
  }
  auto next = pool_->Begin();
  EXPECT_EQ(s->OrderCode(kSeqOrder, kPrefixOrder, next.get()), "SO-" + m + "-000004");
  next->Commit();

  // Past the zero-filled width every digit prints.
  pool_->Exec(
      "UPDATE document_number_sequences SET counter = 999999 WHERE prefix = 'so'");
  EXPECT_EQ(s->OrderCode(kSeqOrder, kPrefixOrder, nullptr), "SO-" + m + "-1000000");
}

TEST_F(Numbers, ANewMonthOfTheBusinessZoneStartsAgain) {
  // 16:59:59 UTC on 31 January is the last second of January in Jakarta; a
  // second later February has begun there (but not in UTC).
  timeutil::BusinessClock clock = timeutil::JakartaClock();
  auto at = std::make_shared<timeutil::TimePoint>(date::sys_days{date::year{2031} / 1 / 31} +
                                                  std::chrono::hours{16} +
                                                  std::chrono::minutes{59} +
                                                  std::chrono::seconds{59});
  clock.SetClock([at] { return *at; });
  auto s = NewService(true, clock);
  EXPECT_EQ(s->OrderCode(kSeqOrder, kPrefixOrder, nullptr), "SO-203101-000001");
  EXPECT_EQ(s->OrderCode(kSeqOrder, kPrefixOrder, nullptr), "SO-203101-000002");
  *at += std::chrono::seconds{1};
  EXPECT_EQ(s->OrderCode(kSeqOrder, kPrefixOrder, nullptr), "SO-203102-000001");
  EXPECT_EQ(Count("SELECT count(*) FROM document_number_sequences WHERE prefix = 'so' AND "
                  "doc_date IN ('2031-01-01', '2031-02-01')"),
            2);
}

TEST_F(Numbers, CustomerCodesOnTheFixedBucket) {
  auto s = NewService(true);
  const int64_t start = CustomerCounter();
  EXPECT_EQ(s->CustCode(kSeqCustomer, nullptr), "CUS-" + Padded(start + 1, 3));
  pool_->Exec(
      "UPDATE document_number_sequences SET counter = 999 WHERE prefix = 'CUS' AND doc_date = "
      "'2000-01-01'");
  EXPECT_EQ(s->CustCode(kSeqCustomer, nullptr), "CUS-1000");
}

TEST_F(Numbers, WalkInCustomer) {
  auto s = NewService(true);
  Repository repo(pool_);
  const int64_t seeded = Count("SELECT id FROM customers WHERE code = 'CUS-000'");
  EXPECT_EQ(repo.WalkInCustomerID(nullptr), seeded);
  EXPECT_EQ(s->ResolveWalkIn(0), seeded);
  EXPECT_EQ(s->ResolveWalkIn(42), 42);  // a named customer is kept as given

  // Deleted: revived in place, not duplicated.
  pool_->Exec(
      "UPDATE customers SET deleted_at = now(), is_active = false, name = 'Lama' "
      "WHERE code = 'CUS-000'");
  {
    auto tx = pool_->Begin();
    EXPECT_EQ(repo.WalkInCustomerID(tx.get()), seeded);
    tx->Commit();
  }
  EXPECT_EQ(Count("SELECT count(*) FROM customers WHERE code = 'CUS-000' AND deleted_at IS NULL "
                  "AND is_active AND name = 'Pelanggan Umum'"),
            1);

  // Gone and impossible to create: a customer is required.
  pool_->ExecScript(R"sql(
    DELETE FROM customers WHERE code = 'CUS-000';
    CREATE FUNCTION refuse_customers() RETURNS trigger LANGUAGE plpgsql AS
      $$ BEGIN RAISE EXCEPTION 'no customers today'; END $$;
    CREATE TRIGGER refuse_customers BEFORE INSERT ON customers
      FOR EACH ROW EXECUTE FUNCTION refuse_customers();
  )sql");
  EXPECT_EQ(Failure([&] { repo.WalkInCustomerID(nullptr); }), "not found");
  EXPECT_EQ(Failure([&] { s->ResolveWalkIn(0); }), "customer is required");
}

TEST_F(Numbers, StorefrontCustomerOfABuyer) {
  auto s = NewService(true);
  struct Case {
    const char* name;
    int taken;           // codes after the counter already taken by hand
    const char* email;   // "" is stored as null
    const char* err;     // "" when a customer is created
  };
  const Case cases[] = {
      {"the next code is free", 0, "a@example.com", ""},
      {"five codes taken, the sixth is used", 5, "", ""},
      {"fifty codes taken", 50, "c@example.com", "customer code already taken"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t user = User("buyer" + std::to_string(++n) + "@example.com");
    const int64_t start = CustomerCounter();
    for (int i = 1; i <= c.taken; ++i) TakeCode("CUS-" + Padded(start + i, 3));
    auto tx = pool_->Begin();
    int64_t id = 0;
    EXPECT_EQ(Failure([&] { id = s->CreateBuyerCustomer(*tx, "Budi", c.email, user); }), c.err);
    if (*c.err) {
      // Its draws go back with the failed checkout.
      tx->Rollback();
      EXPECT_EQ(CustomerCounter(), start);
      continue;
    }
    tx->Commit();
    auto row = pool_->QueryRow(
        "SELECT code, name, email, user_id, customer_type, is_active, payment_terms "
        "FROM customers WHERE id = $1",
        id);
    EXPECT_EQ(row.String(0), "CUS-" + Padded(start + c.taken + 1, 3));
    EXPECT_EQ(row.String(1), "Budi");
    EXPECT_EQ(row.OptionalString(2), *c.email ? std::optional<std::string>(c.email) : std::nullopt);
    EXPECT_EQ(row.Int64(3), user);
    EXPECT_EQ(row.String(4), "retail");
    EXPECT_TRUE(row.Bool(5));
    EXPECT_EQ(row.Int32(6), 30);  // the table's default terms
  }
}

TEST_F(Numbers, BuyerWhoseCustomerAppearedMeanwhile) {
  auto s = NewService(true);
  Repository repo(pool_);
  const int64_t user = User("late@example.com");
  const int64_t start = CustomerCounter();
  // Another checkout of the same buyer created the customer under the next code.
  const int64_t theirs =
      pool_
          ->QueryRow("INSERT INTO customers (code, name, user_id) VALUES ($1::text, 'Budi', $2) "
                     "RETURNING id",
                     "CUS-" + Padded(start + 1, 3), user)
          .Int64(0);
  const int64_t other = User("other@example.com");
  auto tx = pool_->Begin();
  EXPECT_EQ(s->CreateBuyerCustomer(*tx, "Budi", "", user), theirs);
  // The code taken by someone else while the buyer has none is refused as taken.
  EXPECT_EQ(Failure([&] {
              repo.CreateCustomerForUser(tx.get(), "CUS-" + Padded(start + 1, 3), "X",
                                         std::nullopt, other);
            }),
            "customer code already taken");
}

}  // namespace
}  // namespace sales
