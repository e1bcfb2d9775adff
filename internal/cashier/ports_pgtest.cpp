// The till's ports on a caller's transaction, and the database guards that
// hold a closed shift's cash history whatever the writer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/model.hpp"
#include "internal/cashier/service.hpp"
#include "internal/cashier/testsupport_pg.hpp"
#include "pkg/database/pgerror.hpp"

namespace cashier {
namespace {

// Gives each test an active store, a cashier who is a member of it, that cashier's open shift
// there, and an owner who is not the shift's cashier. Ids start at 0 and are filled by SetUp.
class CashierPorts : public testing::CashierDB {
 protected:
  void SetUp() override {
    // Skipping here returns before a database is opened, and GoogleTest then leaves out the test
    // body, which would otherwise use an empty pool.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    OpenDatabase("cashier_ports");
    repo_ = std::make_shared<Repository>(pool_);
    store_ = Store("A");
    cashier_ = User("kasir", "cashier");
    Member(store_, cashier_);
    owner_ = User("owner", "owner");
    shift_ = RawShift(cashier_, store_);
  }

  // The user exists in memory only, with the role the test names. Leaving out stores means no
  // store limit, while an empty vector is a scope that holds no store.
  Context As(int64_t id, const std::string& role,
             std::optional<std::vector<int64_t>> stores = std::nullopt) {
    auto user = std::make_shared<auth::User>();
    user->id = id;
    user->role = role;
    return Context{user, std::move(stores)};
  }

  // The port's refusal text, or "" when it passed; the transaction is rolled back.
  template <class F>
  std::string Try(F&& port, bool with_tx = true) {
    auto tx = pool_->Begin();
    try {
      // The transaction is opened in both cases; with_tx decides only whether the port gets to see
      // it.
      port(with_tx ? tx.get() : nullptr);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::shared_ptr<Repository> repo_;
  int64_t store_ = 0, cashier_ = 0, owner_ = 0, shift_ = 0;
};

// The port checks the handle, the row, the store binding, the store's state, the scope, the
// cashier and the status, in that order. The expected text shows which check answered first.
TEST_F(CashierPorts, ShiftGuardLetsOnlyTheCashierSellOnItsOpenShift) {
  const int64_t unbound = RawShift(User("u", "cashier"), std::nullopt);
  const int64_t dead_store = Store("B", false);
  const int64_t dead = RawShift(User("d", "cashier"), dead_store);
  const int64_t other_store = Store("C");
  const int64_t closed_cashier = User("c", "cashier");
  // This shift has its own cashier, who also makes the call, so the case passes the cashier check
  // and reaches the status check.
  const int64_t closed = RawShift(closed_cashier, store_);
  CloseRaw(closed);

  struct Case {
    const char* name;
    Context ctx;
    int64_t shift;
    bool with_tx;
    std::string want;
  };
  const std::string forbidden = "cashier shift operation is not permitted";
  // The unbound and inactive-store cases are called by a user who is not the shift's cashier, yet
  // they expect the store's text, because the store is checked before the cashier. Moving the
  // checks in LockOpenShift changes these answers.
  for (const Case& c : std::vector<Case>{
           {"own open shift", As(cashier_, "cashier", std::vector<int64_t>{store_}), shift_, true,
            ""},
           {"no handle", As(cashier_, "cashier"), shift_, false, forbidden},
           {"missing shift", As(cashier_, "cashier"), 999999, true, "not found"},
           {"shift without a store", As(cashier_, "cashier"), unbound, true,
            "shift is not bound to a store"},
           {"inactive store", As(cashier_, "cashier"), dead, true,
            "shift store is inactive or not found"},
           {"outside the scope", As(cashier_, "cashier", std::vector<int64_t>{other_store}), shift_,
            true, "not found"},
           {"the owner", As(owner_, "owner"), shift_, true, forbidden},
           {"nobody signed in", Context{}, shift_, true, forbidden},
           {"closed shift", As(closed_cashier, "cashier"), closed, true, "shift is not open"},
       }) {
    EXPECT_EQ(Try([&](database::DBTX* db) { repo_->LockOpenShift(c.ctx, db, c.shift); }, c.with_tx),
              c.want)
        << c.name;
  }
}

// A refund differs from a sale in that admin and owner may write it on another cashier's shift.
// The amount is checked before the shift is read, so a bad amount is refused whatever the shift.
TEST_F(CashierPorts, RefundDrawerWritesACashOutOnTheCallersTransaction) {
  const int64_t closed = RawShift(User("c", "cashier"), store_);
  CloseRaw(closed);
  struct Case {
    const char* name;
    Context ctx;
    int64_t shift;
    const char* amount;
    bool with_tx;
    std::string want;
  };
  const std::string forbidden = "cashier shift operation is not permitted";
  // For 0.001, rounding to two places gives 0.00, which differs from the amount, so it is refused
  // and not rounded. The empty store list refuses even the shift's own cashier, with the text of a
  // missing shift.
  for (const Case& c : std::vector<Case>{
           {"zero", As(cashier_, "cashier"), shift_, "0", true, "refund amount must be positive"},
           {"negative", As(cashier_, "cashier"), shift_, "-1", true,
            "refund amount must be positive"},
           {"three places", As(cashier_, "cashier"), shift_, "0.001", true,
            "refund amount must have at most 2 decimal places"},
           {"no handle", As(owner_, "owner"), shift_, "1", false, forbidden},
           {"missing shift", As(owner_, "owner"), 999999, "1", true, "not found"},
           {"outside the scope", As(cashier_, "cashier", std::vector<int64_t>{}), shift_, "1", true,
            "not found"},
           {"another cashier", As(User("x", "cashier"), "cashier"), shift_, "1", true, forbidden},
           {"closed shift", As(owner_, "owner"), closed, "1", true, "shift is not open"},
       }) {
    EXPECT_EQ(Try(
                  [&](database::DBTX* db) {
                    repo_->RecordCashRefund(c.ctx, db, c.shift, Decimal::Parse(c.amount),
                                            "Void TRX-1");
                  },
                  c.with_tx),
              c.want)
        << c.name;
  }
  // With no entry on the shift at this point, the row read back below can only be the committed
  // refund.
  EXPECT_EQ(Count("SELECT count(*) FROM cashier_drawer_entries WHERE shift_id = $1", shift_), 0);

  // The owner's void of a cash sale: committed with the caller's transaction.
  auto tx = pool_->Begin();
  repo_->RecordCashRefund(As(owner_, "owner"), tx.get(), shift_, Decimal::Parse("75000"),
                          "Void TRX-7");
  tx->Commit();
  auto row = pool_->QueryRow(
      "SELECT type, amount::text, notes, created_by FROM cashier_drawer_entries "
      "WHERE shift_id = $1",
      shift_);
  // The entry is a cash_out with a positive amount; the type carries the direction. Its creator is
  // the owner who made the refund, not the shift's cashier.
  EXPECT_EQ(row.String(0), "cash_out");
  EXPECT_EQ(row.String(1), "75000.00");
  EXPECT_EQ(row.String(2), "Void TRX-7");
  EXPECT_EQ(row.Int64(3), owner_);
}

// A sale's transaction holds the shift row while a second thread tries to close the same shift.
// The close must wait for the sale to commit, and a later sale must then be refused.
TEST_F(CashierPorts, TheLockHoldsUntilTheCallersTransactionEnds) {
  Service service(repo_, nullptr, timeutil::BusinessClock(nullptr));
  auto sale = pool_->Begin();
  EXPECT_EQ(repo_->LockOpenShift(As(cashier_, "cashier"), sale.get(), shift_), store_);

  std::atomic<bool> sale_ended{false};
  // A plain bool is enough: the thread writes it and the test reads it only after join.
  bool closed_after_sale = false;
  std::thread close([&] {
    service.Close(As(cashier_, "cashier"), shift_, Decimal(), std::nullopt, false, "");
    closed_after_sale = sale_ended.load();
  });
  // Kept in a variable and asserted after the join, so the sale is committed and the thread
  // finished whatever the answer was.
  const bool waited = SomeoneWaitsForALock();
  // Set before the commit, not after it: the close may finish the moment the lock is released, and
  // would then read false although it had waited properly.
  sale_ended = true;
  sale->Commit();
  close.join();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(closed_after_sale);
  // A sale that comes after the close sees the shift closed.
  EXPECT_EQ(
      Try([&](database::DBTX* db) { repo_->LockOpenShift(As(cashier_, "cashier"), db, shift_); }),
      "shift is not open");
}

// The constraint stays empty when the error did not come from PostgreSQL or names no constraint.
struct Refusal {
  bool refused = false;
  std::string constraint;
  std::string message;
};

// Sends plain SQL past the repository, so a refusal comes from the database itself. Its Try hides
// the one of CashierPorts and reports the constraint as well as the message.
class CashierGuards : public CashierPorts {
 protected:
  // The statement on a connection of its own, rolled back either way.
  Refusal Try(const std::string& sql, int64_t id) {
    Refusal r;
    // PostgreSQL refuses further statements in a transaction after one has failed, so each attempt
    // gets a new one.
    auto tx = pool_->Begin();
    try {
      tx->Exec(sql, id);
    } catch (const std::exception& e) {
      r.refused = true;
      if (const auto* pg = database::AsPgError(e)) {
        r.constraint = pg->Constraint();
        r.message = pg->PgMessage();
      } else {
        r.message = e.what();
      }
    }
    return r;
  }
};

TEST_F(CashierGuards, ClosureRecordsAreFinal) {
  // Reason and override are left to their column defaults, which are accepted because the
  // difference is 0. The record is committed and stays in place for the rest of the test.
  pool_->Exec(
      "INSERT INTO cashier_shift_closures (shift_id, expected_cash, actual_cash, difference, "
      "actor_id) VALUES ($1, 10, 10, 0, $2)",
      shift_, cashier_);
  CloseRaw(shift_);
  for (const std::string sql :
       {"UPDATE cashier_shift_closures SET reason = 'x' WHERE shift_id = $1",
        "DELETE FROM cashier_shift_closures WHERE shift_id = $1"}) {
    Refusal r = Try(sql, shift_);
    EXPECT_TRUE(r.refused) << sql;
    EXPECT_EQ(r.message, "cash history is immutable; use an authorized reversing entry") << sql;
  }

  // The table's own checks: a difference only with an override and a reason.
  struct Case {
    const char* values;  // expected, actual, difference, reason, override
    bool refused;
  };
  const int64_t other = RawShift(User("o", "cashier"), store_);
  // The difference is actual minus expected, so 10 and 9 give -1, which needs the override and a
  // reason that is more than spaces. A stated 0 for the same figures is refused, and so is a
  // negative count although -1 minus 10 is -11. Accepted rows are rolled back, so they do not
  // collide on the one shift.
  for (const Case& c : std::vector<Case>{
           {"10, 9, -1, 'hitung', true", false},
           {"10, 9, -1, '', false", true},
           {"10, 9, -1, '  ', true", true},
           {"10, 9, 0, 'x', true", true},
           {"10, -1, -11, 'x', true", true},
           {"10, 10, 0, '', false", false},
       }) {
    // Try binds a single parameter, the shift, so the actor's id is written into the statement's
    // text.
    Refusal r = Try(std::string("INSERT INTO cashier_shift_closures (shift_id, expected_cash, "
                                "actual_cash, difference, reason, override, actor_id) "
                                "VALUES ($1, ") +
                        c.values + ", " + std::to_string(cashier_) + ")",
                    other);
    EXPECT_EQ(r.refused, c.refused) << c.values << ": " << r.message;
  }
  // The figures are valid in themselves; the refusal comes from the record committed at the start
  // of the test.
  EXPECT_TRUE(Try("INSERT INTO cashier_shift_closures (shift_id, expected_cash, actual_cash, "
                  "difference, actor_id) VALUES ($1, 0, 0, 0, " +
                      std::to_string(cashier_) + ")",
                  shift_)
                  .refused)
      << "a second record for one shift";
}

TEST_F(CashierGuards, AReturnOnAClosedShiftsOrderIsRefused) {
  // Returns belong to the sales schema; where it is not installed yet, a
  // stand-in table carries the trigger the closing migration attaches.
  const bool installed = pool_->QueryRow("SELECT to_regclass('sales_returns') IS NOT NULL").Bool(0);
  if (installed) {
    EXPECT_TRUE(pool_
                    ->QueryRow("SELECT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = "
                               "'sales_return_shift_open_guard')")
                    .Bool(0));
    GTEST_SKIP() << "sales_returns is installed; its own tests insert returns";
  }
  pool_->Exec(
      "CREATE TABLE sales_returns (id bigserial PRIMARY KEY, sales_order_id bigint NOT NULL)");
  pool_->Exec(
      "CREATE TRIGGER sales_return_shift_open_guard BEFORE INSERT ON sales_returns "
      "FOR EACH ROW EXECUTE FUNCTION guard_shift_financial_write()");
  const int64_t open_order = OrderOf(SaleInvoice(shift_, "100"));
  const int64_t closed_shift = RawShift(User("c", "cashier"), store_);
  const int64_t closed_order = OrderOf(SaleInvoice(closed_shift, "100"));
  // Closed only after its order exists, so the order's link was made while the shift was open and
  // the return is the first write to meet the closed shift.
  CloseRaw(closed_shift);
  const std::string insert = "INSERT INTO sales_returns (sales_order_id) VALUES ($1)";
  EXPECT_FALSE(Try(insert, open_order).refused);
  Refusal r = Try(insert, closed_order);
  EXPECT_TRUE(r.refused);
  // The trigger reports a constraint name that code can match on, with the same text as
  // ErrShiftNotOpen.
  EXPECT_EQ(r.constraint, "cashier_shift_open");
  EXPECT_EQ(r.message, "shift is not open");
}

// SetSalesOrderShift does not look at the shift's status itself; the database refuses the closed
// one. An unknown order is a different failure: no row is updated, and the repository throws.
TEST_F(CashierGuards, LinkingAnOrderNeedsAnOpenShift) {
  const int64_t order = OrderOf(SaleInvoice(shift_, "100"));
  const int64_t closed = RawShift(User("c", "cashier"), store_);
  CloseRaw(closed);
  EXPECT_NO_THROW(repo_->SetSalesOrderShift(nullptr, order, shift_));
  EXPECT_THROW(repo_->SetSalesOrderShift(nullptr, 999999, shift_), errors::Error);
  try {
    repo_->SetSalesOrderShift(nullptr, order, closed);
    ADD_FAILURE() << "linked to a closed shift";
  } catch (const std::exception& e) {
    const auto* pg = database::AsPgError(e);
    // Must stop the test when it fails, since the next line reads through the pointer.
    ASSERT_NE(pg, nullptr) << e.what();
    EXPECT_EQ(pg->Constraint(), "cashier_shift_open");
  }
}

}  // namespace
}  // namespace cashier
