// The depot's journal lines and the system actor, without a database.
#include "internal/galon/journal.hpp"

#include <gtest/gtest.h>

#include "internal/auth/model.hpp"
#include "pkg/database/database.hpp"

namespace galon {
namespace {

// The hook hands the transaction through; nothing here runs a statement.
class NoDB : public database::DBTX {
 public:
  database::Result Run(std::string_view, std::span<const database::Param>) override {
    // Throwing makes a stray statement fail the test, where an empty result could go unnoticed.
    throw std::logic_error("no statement expected");
  }
  void ExecScript(std::string_view) override { throw std::logic_error("no script expected"); }
};

// Amounts are text, read by Decimal::Parse, so that 0.3 is compared exactly and not by way of a
// double.
struct WantLine {
  std::string account;
  std::string debit;
  std::string credit;
};

TEST(SaleJournal, LinesBalanceAndSkipWhatIsZero) {
  struct Case {
    const char* name;
    GalonJournalInput in;
    std::vector<WantLine> want;  // empty: no journal
  };
  // The inputs are filled by position: number, type, cash account, revenue, deposit, revenue
  // account, deposit account. Empty accounts must fall back to 1000.01.01, 4000.02 and 2000.02,
  // and the omitted StoreID stays without a value.
  const std::vector<Case> cases = {
      {"cash refill", {"GLN-1", "refill", "", 12000, 0, "", ""},
       {{"1000.01.01", "12000", "0"}, {"4000.02", "0", "12000"}}},
      {"with a deposit", {"GLN-2", "refill", "1000.01.01", 12000, 35000, "4000.02", "2000.02"},
       {{"1000.01.01", "47000", "0"}, {"4000.02", "0", "12000"}, {"2000.02", "0", "35000"}}},
      {"deposit only, qris", {"GLN-3", "borrow_galon", "1000.02.01", 0, 1000.01, "", ""},
       {{"1000.02.01", "1000.01", "0"}, {"2000.02", "0", "1000.01"}}},
      // 0.1 + 0.2 as doubles is not 0.3; the debit is the exact sum of the
      // shortest decimals, so the journal still balances.
      {"shortest decimals", {"GLN-4", "refill", "", 0.1, 0.2, "", ""},
       {{"1000.01.01", "0.3", "0"}, {"4000.02", "0", "0.1"}, {"2000.02", "0", "0.2"}}},
      {"nothing to book", {"GLN-5", "borrow_galon", "", 0, 0, "", ""}, {}},
  };
  for (const Case& c : cases) {
    // Adds the case's name to each failure reported in this pass of the loop.
    SCOPED_TRACE(c.name);
    const std::optional<JournalRequest> req = SaleJournal(c.in);
    if (c.want.empty()) {
      EXPECT_FALSE(req);
      continue;
    }
    // Must be an ASSERT, since the lines below dereference req.
    ASSERT_TRUE(req);
    EXPECT_EQ(req->journal_type, "cash_receipt");
    EXPECT_EQ(req->source_type, "galon");
    EXPECT_EQ(req->reference, c.in.TransactionNumber);
    EXPECT_EQ(req->description, "Penjualan depot galon " + c.in.TransactionNumber);
    // Stops the test on a wrong count; the loop below would otherwise index past the end of the
    // lines.
    ASSERT_EQ(req->lines.size(), c.want.size());
    // Order is checked as well: the cash debit first, then revenue, then the deposit.
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(req->lines[i].account_code, c.want[i].account);
      EXPECT_EQ(req->lines[i].department_code, "KANTOR PUSAT");
      EXPECT_EQ(req->lines[i].debit, Decimal::Parse(c.want[i].debit));
      EXPECT_EQ(req->lines[i].credit, Decimal::Parse(c.want[i].credit));
    }
    if (c.in.DepositAmount > 0) {
      // The deposit's credit is always last and has its own text: the third line for GLN-2, the
      // second for GLN-3, which has no revenue.
      EXPECT_EQ(req->lines.back().description, "Deposit galon " + c.in.TransactionNumber);
    }
  }
}

TEST(DepositRefundJournal, ReversesTheBookedDeposit) {
  // The booked cash account is deliberately not the default 1000.01.01, so the credit below shows
  // that the booking's account is used.
  const JournalRequest r =
      DepositRefundJournal("GLN-9", SaleBooking{"1000.02.01", Decimal::FromInt(35000)}, 4);
  EXPECT_EQ(r.journal_type, "general");
  EXPECT_EQ(r.store_id, std::optional<int64_t>(4));
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].account_code, "2000.02");
  EXPECT_EQ(r.lines[0].debit, Decimal::FromInt(35000));
  EXPECT_EQ(r.lines[1].account_code, "1000.02.01");
  EXPECT_EQ(r.lines[1].credit, Decimal::FromInt(35000));
}

TEST(SaleJournal, PostsAsTheSystemCopyOfTheUser) {
  // Held as a non-const pointer here, so the role can be set now and read again after the hook has
  // run.
  auto user = std::make_shared<auth::User>();
  user->id = 7;
  user->role = "cashier";
  Context ctx;
  ctx.user = user;
  ctx.token_id = 3;
  ctx.scope = auth::NewStoreScope(std::vector<int64_t>{2});
  std::string role;
  std::optional<int64_t> acting;
  GalonJournalFn fn = PostGalonSaleJournal(
      [&](const Context& c, database::DBTX&, std::optional<int64_t> who, const JournalRequest&) {
        role = c.user->role;
        acting = who;
        EXPECT_EQ(c.token_id, 3);
        EXPECT_EQ(c.scope.StoreIDs(), ctx.scope.StoreIDs());
        return std::string("KM-1");
      });
  NoDB db;
  // Revenue of 6000 gives a journal, so the poster runs and its number comes back unchanged as the
  // hook's result.
  EXPECT_EQ(fn(ctx, db, {"GLN-1", "refill", "", 6000, 0, "", ""}), "KM-1");
  EXPECT_EQ(role, "system");
  EXPECT_EQ(acting, std::optional<int64_t>(7));
  EXPECT_EQ(user->role, "cashier");  // the caller's user is untouched
  // With both amounts 0 the hook returns before the poster; had it been called, the result would
  // be "KM-1".
  EXPECT_EQ(fn(ctx, db, {"GLN-2", "borrow_galon", "", 0, 0, "", ""}), "");

  // Without a user there is no acting id, and AsSystem hands the context back without inventing
  // one.
  Context anonymous;
  EXPECT_FALSE(ActingUserID(anonymous));
  EXPECT_FALSE(AsSystem(anonymous).user);
}

}  // namespace
}  // namespace galon
