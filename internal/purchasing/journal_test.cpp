// The two purchasing journals over a recording accounting port.
#include <gtest/gtest.h>

#include "internal/auth/model.hpp"
#include "internal/purchasing/journal.hpp"
#include "pkg/errors/errors.hpp"

namespace purchasing {
namespace {

using decimal::Decimal;

class RecordingPort : public JournalPort {
 public:
  JournalRef CreateJournal(const Context& ctx, std::optional<int64_t> created_by,
                           const JournalInput& in) override {
    calls.push_back("create");
    roles.push_back(ctx.user ? std::string(ctx.user->role) : "");
    creator = created_by;
    input = in;
    if (fail_create) throw errors::Text("department not found");
    return {41, "JU-20260205-0007"};
  }
  JournalRef PostJournal(const Context& ctx, int64_t id, std::optional<int64_t>) override {
    calls.push_back("post " + std::to_string(id));
    roles.push_back(ctx.user ? std::string(ctx.user->role) : "");
    if (fail_post) throw errors::Text("account not found");
    return {id, "JU-20260205-0007"};
  }
  void DeleteJournal(const Context&, int64_t id) override {
    calls.push_back("delete " + std::to_string(id));
    if (fail_delete) throw errors::Text("period locked");
  }
  std::string ReverseJournal(const Context& ctx, const std::string& number,
                             const std::string& reason, std::optional<int64_t>) override {
    calls.push_back("reverse " + number + " " + reason);
    roles.push_back(ctx.user ? std::string(ctx.user->role) : "");
    return "JU-R";
  }

  std::vector<std::string> calls, roles;
  std::optional<int64_t> creator;
  JournalInput input;
  bool fail_create = false, fail_post = false, fail_delete = false;
};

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

void ExpectBalanced(const std::vector<JournalLineInput>& lines) {
  Decimal debit, credit;
  for (const auto& l : lines) {
    debit += l.debit;
    credit += l.credit;
  }
  EXPECT_EQ(debit, credit);
}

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
  for (const Case& c : {Case{"", "KANTOR PUSAT"}, Case{"GUDANG", "GUDANG"}}) {
    SCOPED_TRACE(c.department);
    auto port = std::make_shared<RecordingPort>();
    GRAccrualInput in{15, "GR-20260206-0001", "PO-20260205-0001", "2026-02-06",
                      D("1000"), D("110"), c.department};
    EXPECT_EQ(CreateGRAccrualJournal(port)(Signed("warehouse"), in, 7), "JU-20260205-0007");
    EXPECT_EQ(port->calls, std::vector<std::string>{"create"});  // never posted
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
    EXPECT_EQ(PostSupplierPaymentJournal(port)(Signed("warehouse"), "PO-1", c.voucher, c.account,
                                               D("250"), 7),
              "JU-20260205-0007");
    EXPECT_EQ(port->calls, (std::vector<std::string>{"create", "post 41"}));
    EXPECT_EQ(port->roles, (std::vector<std::string>{"system", "system"}));
    const JournalInput& j = port->input;
    EXPECT_EQ(j.journal_type, c.type);
    EXPECT_EQ(j.description, c.description);
    EXPECT_TRUE(j.entry_date.empty());
    EXPECT_TRUE(j.reference.empty());
    EXPECT_TRUE(j.source_type.empty());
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

TEST(SupplierPaymentJournal, RefusedPostingDeletesTheDraft) {
  struct Case {
    const char* name;
    bool fail_delete;
    std::vector<std::string> orphans;
  };
  const Case cases[] = {
      {"draft deleted", false, {}},
      {"delete refused too: reported", true, {"JU-20260205-0007: period locked"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = std::make_shared<RecordingPort>();
    port->fail_post = true;
    port->fail_delete = c.fail_delete;
    std::vector<std::string> orphans;
    auto hook = PostSupplierPaymentJournal(
        port, [&](const std::string& n, const std::string& e) { orphans.push_back(n + ": " + e); });
    try {
      hook(Signed("bm"), "PO-1", "", "", D("1"), 7);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "account not found");
    }
    EXPECT_EQ(port->calls, (std::vector<std::string>{"create", "post 41", "delete 41"}));
    EXPECT_EQ(orphans, c.orphans);
  }
}

TEST(SupplierPaymentJournal, ReversalRunsAsSystem) {
  auto port = std::make_shared<RecordingPort>();
  ReverseSupplierPaymentJournal(port)(Signed("bm"), "JU-1", "pembayaran hutang PO PO-1 gagal disimpan",
                                      7);
  EXPECT_EQ(port->calls,
            std::vector<std::string>{"reverse JU-1 pembayaran hutang PO PO-1 gagal disimpan"});
  EXPECT_EQ(port->roles, std::vector<std::string>{"system"});
}

}  // namespace
}  // namespace purchasing
