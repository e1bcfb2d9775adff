// The two purchasing journals over a recording accounting port.
#include <gtest/gtest.h>

#include "internal/auth/model.hpp"
#include "internal/purchasing/journal.hpp"
#include "pkg/database/database.hpp"
#include "pkg/errors/errors.hpp"

namespace purchasing {
namespace {

using decimal::Decimal;

// Stands in for accounting: it records every call with its role and transaction handle, answers
// with fixed values, and can be told to refuse either step. Tests set the flags before the call
// and read the records after it.
class RecordingPort : public JournalPort {
 public:
  JournalRef CreateJournal(const Context& ctx, std::optional<int64_t> created_by,
                           const JournalInput& in) override {
    // Recording comes before the refusal, so a refused call still shows up in the lists.
    calls.push_back("create");
    roles.push_back(ctx.user ? std::string(ctx.user->role) : "");
    creator = created_by;
    input = in;
    if (fail_create) throw errors::Text("department not found");
    return {41, "JU-20260205-0007"};
  }
  JournalRef CreateJournalOn(const Context& ctx, database::DBTX& tx,
                             std::optional<int64_t> created_by, const JournalInput& in) override {
    handles.push_back(&tx);
    // Reuses the plain create for recording and refusal, then renames its entry so that tests can
    // tell the two apart. If the create throws, the entry keeps the name "create".
    JournalRef r = CreateJournal(ctx, created_by, in);
    calls.back() = "create on tx";
    return r;
  }
  JournalRef PostJournalOn(const Context& ctx, database::DBTX& tx, int64_t id,
                           std::optional<int64_t>) override {
    handles.push_back(&tx);
    // The id is part of the entry, which lets a test prove that the journal posted is the one just
    // created, number 41.
    calls.push_back("post " + std::to_string(id) + " on tx");
    roles.push_back(ctx.user ? std::string(ctx.user->role) : "");
    if (fail_post) throw errors::Text("account not found");
    return {id, "JU-20260205-0007"};
  }

  std::vector<std::string> calls, roles;
  // Only the addresses are kept, to compare them with the transaction the test passed in.
  std::vector<const database::DBTX*> handles;
  std::optional<int64_t> creator;
  JournalInput input;
  bool fail_create = false, fail_post = false;
};

// A handle that is never used: the recording port only remembers it.
class NoDB : public database::DBTX {
 public:
  database::Result Run(std::string_view, std::span<const database::Param>) override {
    throw errors::Text("no database in this test");
  }
  void ExecScript(std::string_view) override { throw errors::Text("no database in this test"); }
};

// A context with user 7 in the given role, limited to store 3.
Context Signed(const char* role) {
  auto u = std::make_shared<auth::User>();
  u->id = 7;
  u->role = role;
  Context ctx;
  ctx.user = u;
  ctx.store_ids = std::vector<int64_t>{3};
  return ctx;
}

Decimal D(const char* s) { return Decimal::Parse(s); }

// Compares the totals, not the single lines. An empty list passes as 0 against 0, so callers check
// the lines themselves as well.
void ExpectBalanced(const std::vector<JournalLineInput>& lines) {
  Decimal debit, credit;
  for (const auto& l : lines) {
    debit += l.debit;
    credit += l.credit;
  }
  EXPECT_EQ(debit, credit);
}

// Calls GRAccrualLines directly. With a tax of 330 the input tax line appears between the other
// two and the credit grows from 3000 to 3330; with 0 that line is missing.
TEST(GRAccrualJournal, LinesWithAndWithoutTax) {
  struct Case {
    const char* name;
    const char* tax;
    std::vector<std::string> accounts;
    const char* credit;
  };
  const Case cases[] = {
      {"no tax", "0", {"500.03", "211.03"}, "3000"},
      {"tax", "330", {"500.03", "110701", "211.03"}, "3330"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = GRAccrualLines("GUDANG", "GR-1", D("3000"), D(c.tax));
    std::vector<std::string> accounts;
    for (const auto& l : lines) {
      accounts.push_back(l.account_code);
      EXPECT_EQ(l.department_code, "GUDANG");
    }
    EXPECT_EQ(accounts, c.accounts);
    EXPECT_EQ(lines.front().description, "PEMBELIAN GR-1 (DPP)");
    EXPECT_EQ(lines.back().description, "TOTAL PEMBELIAN GR-1");
    EXPECT_EQ(lines.back().credit, D(c.credit));
    ExpectBalanced(lines);
  }
}

TEST(GRAccrualJournal, DraftOfTheReceiptAsTheActingUser) {
  struct Case {
    const char* department;
    const char* expected;
  };
  // The empty department must fall back to the head office, while a given one must reach every
  // line.
  for (const Case& c : {Case{"", "KANTOR PUSAT"}, Case{"GUDANG", "GUDANG"}}) {
    SCOPED_TRACE(c.department);
    // A new port for each case keeps the recorded calls of one case out of the next.
    auto port = std::make_shared<RecordingPort>();
    // Filled by position, so the order must match the fields of GRAccrualInput: dpp 1000 comes
    // before tax 110, and swapping the two would still compile.
    GRAccrualInput in{15, "GR-20260206-0001", "PO-20260205-0001", "2026-02-06",
                      D("1000"), D("110"), c.department};
    EXPECT_EQ(CreateGRAccrualJournal(port)(Signed("warehouse"), in, 7), "JU-20260205-0007");
    EXPECT_EQ(port->calls, std::vector<std::string>{"create"});  // never posted
    // The role must arrive unchanged here, unlike in the payment journal, where it becomes
    // "system".
    EXPECT_EQ(port->roles, std::vector<std::string>{"warehouse"});
    EXPECT_EQ(port->creator, 7);
    const JournalInput& j = port->input;
    EXPECT_EQ(j.journal_type, "general");
    EXPECT_EQ(j.entry_date, "2026-02-06");
    EXPECT_EQ(j.reference, "GR-20260206-0001");
    EXPECT_EQ(j.description, "Penerimaan GR-20260206-0001 dari PO-20260205-0001");
    EXPECT_EQ(j.source_type, "goods_receipt");
    EXPECT_EQ(j.source_id, 15);
    EXPECT_FALSE(j.store_id);
    ASSERT_EQ(j.lines.size(), 3u);
    for (const auto& l : j.lines) EXPECT_EQ(l.department_code, c.expected);
  }
  // A refused creation must reach the caller as an error and not as an empty journal number.
  auto port = std::make_shared<RecordingPort>();
  port->fail_create = true;
  EXPECT_THROW(CreateGRAccrualJournal(port)(Signed("warehouse"), GRAccrualInput{}, 7),
               errors::Error);
}

TEST(SupplierPaymentJournal, TypeAccountAndDescription) {
  struct Case {
    const char* account;
    const char* voucher;
    const char* type;
    const char* credited;
    const char* description;
  };
  // The cases cover both ways to petty cash, the empty code and the till 1000.01.01, then two bank
  // prefixes, one of them matched by the whole code 1110, and last 1000.02, a cash account that is
  // credited as given. The voucher number shows up in the description only when there is one.
  const Case cases[] = {
      {"", "", "cash_disbursement", "1000.01.02", "Pembayaran hutang PO PO-1"},
      {"1000.01.01", "PV-9", "cash_disbursement", "1000.01.02",
       "Pembayaran hutang PO PO-1 (Voucher PV-9)"},
      {"1000.03.01", "PV-9", "bank_disbursement", "1000.03.01",
       "Pembayaran hutang PO PO-1 (Voucher PV-9)"},
      {"1110", "", "bank_disbursement", "1110", "Pembayaran hutang PO PO-1"},
      {"1000.02", "", "cash_disbursement", "1000.02", "Pembayaran hutang PO PO-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    auto port = std::make_shared<RecordingPort>();
    NoDB tx;
    EXPECT_EQ(PostSupplierPaymentJournal(port)(Signed("warehouse"), tx, "PO-1", c.voucher,
                                               c.account, D("250"), 7),
              "JU-20260205-0007");
    // Both steps on the payment's own transaction.
    EXPECT_EQ(port->calls, (std::vector<std::string>{"create on tx", "post 41 on tx"}));
    // Comparing addresses proves that create and post both ran on the very handle passed in.
    EXPECT_EQ(port->handles, (std::vector<const database::DBTX*>{&tx, &tx}));
    // The user signed in as "warehouse", so both entries show that the role was replaced before
    // the first call.
    EXPECT_EQ(port->roles, (std::vector<std::string>{"system", "system"}));
    const JournalInput& j = port->input;
    EXPECT_EQ(j.journal_type, c.type);
    EXPECT_EQ(j.description, c.description);
    // The payment journal leaves these fields unset; the order and voucher numbers appear only in
    // the description.
    EXPECT_TRUE(j.entry_date.empty());
    EXPECT_TRUE(j.reference.empty());
    EXPECT_TRUE(j.source_type.empty());
    // ASSERT ends the test on a wrong count, before lines[0] and lines[1] are read out of range.
    ASSERT_EQ(j.lines.size(), 2u);
    EXPECT_EQ(j.lines[0].account_code, "210102");
    EXPECT_EQ(j.lines[0].debit, D("250"));
    EXPECT_EQ(j.lines[1].account_code, c.credited);
    EXPECT_EQ(j.lines[1].credit, D("250"));
    for (const auto& l : j.lines) {
      EXPECT_EQ(l.department_code, "KANTOR PUSAT");
      EXPECT_EQ(l.description, c.description);
    }
  }
}

TEST(SupplierPaymentJournal, RefusedPostingIsThrownToThePayment) {
  // The draft goes with the payment's rollback: nothing is cleaned up here.
  auto port = std::make_shared<RecordingPort>();
  // Only the second step fails, so the draft has already been created when the error is thrown.
  port->fail_post = true;
  NoDB tx;
  try {
    PostSupplierPaymentJournal(port)(Signed("bm"), tx, "PO-1", "", "", D("1"), 7);
    // Reached only if nothing was thrown; without it a swallowed refusal would go unnoticed here.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // The port's text must arrive as it was thrown, with nothing added by the journal function.
    EXPECT_STREQ(e.what(), "account not found");
  }
  // No third call follows the refusal, such as a retry or a removal of the draft.
  EXPECT_EQ(port->calls, (std::vector<std::string>{"create on tx", "post 41 on tx"}));
}

}  // namespace
}  // namespace purchasing
