// The adjustment-journal hook over a recording accounting fake.
#include <gtest/gtest.h>

#include <stdexcept>

#include "internal/auth/model.hpp"
#include "internal/inventory/counts/journal.hpp"

namespace inventory {
namespace {

using decimal::Decimal;

// One port call as it arrived. The user and store scope are copied out because the context is only
// a reference for the length of the call.
struct Call {
  std::string op;  // "create" or "post"
  std::optional<int64_t> user_arg;
  std::shared_ptr<const auth::User> actor;
  std::optional<std::vector<int64_t>> store_ids;
  JournalInput input;
  int64_t journal_id = 0;
};

// Appends each call to one list in order of arrival and answers with fixed values, so a test can
// check the sequence, the arguments and that a call did not happen. The id 41 is first given out
// by creation, which lets a test prove that posting uses the id it was answered.
class RecordingAccounting : public JournalPort {
 public:
  JournalRef CreateJournal(const Context& ctx, std::optional<int64_t> created_by,
                           const JournalInput& in) override {
    // Recorded before the possible throw, so a failed creation still appears in the list.
    calls.push_back({"create", created_by, ctx.user, ctx.store_ids, in, 0});
    if (fail_create) throw std::runtime_error("account not found");
    return {41, "JU-202601-0007"};
  }
  JournalRef PostJournal(const Context& ctx, int64_t id,
                         std::optional<int64_t> posted_by) override {
    // Posting works by id alone, so the input of this record stays empty.
    calls.push_back({"post", posted_by, ctx.user, ctx.store_ids, {}, id});
    return {id, "JU-202601-0007"};
  }
  std::vector<Call> calls;
  bool fail_create = false;
};

// Builds a request context for a signed-in user. A store list of nullopt means the context has no
// store scope set, which differs from an empty list.
Context Caller(int64_t id, const std::string& role, std::optional<std::vector<int64_t>> stores) {
  auth::User u;
  u.id = id;
  u.role = role;
  u.name = "Gudang";
  Context ctx;
  ctx.user = std::make_shared<const auth::User>(std::move(u));
  ctx.store_ids = std::move(stores);
  return ctx;
}

// Runs a gain and a loss through the hook and checks the whole journal, then that creation and
// posting both carry the same actor and scope.
TEST(OpnameJournal, LinesFollowTheSignOfTheAmount) {
  struct Case {
    const char* name;
    const char* amount;
    const char* debit_account;
    const char* credit_account;
    const char* value;
  };
  // The expected value is compared as text: "1250.50" prints as "1250.5", and the loss prints
  // without its sign because the lines hold absolute amounts.
  const Case cases[] = {
      {"gain", "1250.50", "110401", "7100.99", "1250.5"},
      {"loss", "-300", "5000.04", "110401", "300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto accounting = std::make_shared<RecordingAccounting>();
    OpnameAdjustmentJournal hook = PostOpnameAdjustmentJournal(accounting);
    std::string number = hook(Caller(7, "warehouse", std::vector<int64_t>{3}), "OPN-20260105-0002",
                              9, Decimal::Parse(c.amount), 7);
    EXPECT_EQ(number, "JU-202601-0007");
    // Stops the test here if a call is absent, since the entries are indexed below.
    ASSERT_EQ(accounting->calls.size(), 2u);

    const Call& create = accounting->calls[0];
    EXPECT_EQ(create.op, "create");
    const JournalInput& in = create.input;
    EXPECT_EQ(in.journal_type, "general");
    // Entry date, store and source id are left unset by the hook, so accounting receives them
    // empty.
    EXPECT_EQ(in.entry_date, "");
    EXPECT_EQ(in.reference, "OPN-20260105-0002");
    EXPECT_EQ(in.description, "Penyesuaian stok opname OPN-20260105-0002");
    EXPECT_FALSE(in.store_id.has_value());
    EXPECT_EQ(in.source_type, "stock_opname");
    EXPECT_FALSE(in.source_id.has_value());
    ASSERT_EQ(in.lines.size(), 2u);
    EXPECT_EQ(in.lines[0].account_code, c.debit_account);
    EXPECT_EQ(in.lines[0].debit.String(), c.value);
    EXPECT_TRUE(in.lines[0].credit.IsZero());
    EXPECT_EQ(in.lines[1].account_code, c.credit_account);
    EXPECT_TRUE(in.lines[1].debit.IsZero());
    EXPECT_EQ(in.lines[1].credit.String(), c.value);
    for (const auto& l : in.lines) {
      EXPECT_EQ(l.department_code, "KANTOR PUSAT");
      EXPECT_EQ(l.description, in.description);
    }

    const Call& post = accounting->calls[1];
    EXPECT_EQ(post.op, "post");
    // This is the id that creation answered, not one the test passed in.
    EXPECT_EQ(post.journal_id, 41);
    for (const Call& call : accounting->calls) {
      // Created and posted by the finalizing user, acting as the system role,
      // with the request's store scope.
      EXPECT_EQ(call.user_arg, 7);
      // A fatal check, because the pointer is dereferenced in the next lines.
      ASSERT_TRUE(call.actor);
      EXPECT_EQ(call.actor->id, 7);
      EXPECT_EQ(call.actor->role, "system");
      EXPECT_EQ(call.actor->name, "Gudang");
      EXPECT_EQ(call.store_ids, std::vector<int64_t>{3});
    }
  }
}

// The hook receives a context whose user is shared by pointer, so a role written in place would
// show up in the caller's context afterwards.
TEST(OpnameJournal, TheCallersUserIsNotChanged) {
  auto accounting = std::make_shared<RecordingAccounting>();
  Context ctx = Caller(7, "warehouse", std::nullopt);
  PostOpnameAdjustmentJournal(accounting)(ctx, "OPN-1", 1, Decimal::Parse("5"), 7);
  EXPECT_EQ(ctx.user->role, "warehouse");
  ASSERT_EQ(accounting->calls.size(), 2u);
  EXPECT_FALSE(accounting->calls[0].store_ids.has_value());
}

// With no user there is no role to replace. Both the context's user and the separate user argument
// must reach accounting still empty.
TEST(OpnameJournal, WithoutASignedInUserTheContextIsUsedAsItIs) {
  auto accounting = std::make_shared<RecordingAccounting>();
  PostOpnameAdjustmentJournal(accounting)(Context{}, "OPN-1", 1, Decimal::Parse("-5"),
                                          std::nullopt);
  ASSERT_EQ(accounting->calls.size(), 2u);
  EXPECT_FALSE(accounting->calls[0].actor);
  EXPECT_FALSE(accounting->calls[0].user_arg.has_value());
}

// The amount is "0.00" rather than "0", so the check has to go by value and not by text.
TEST(OpnameJournal, AZeroAmountRequestsNothing) {
  auto accounting = std::make_shared<RecordingAccounting>();
  EXPECT_EQ(PostOpnameAdjustmentJournal(accounting)(Caller(7, "admin", std::nullopt), "OPN-1", 1,
                                                    Decimal::Parse("0.00"), 7),
            "");
  EXPECT_TRUE(accounting->calls.empty());
}

// The exception leaves the hook unchanged in type, and the single recorded call shows that control
// never reached posting.
TEST(OpnameJournal, AFailureOfCreationIsReturnedAndNothingIsPosted) {
  auto accounting = std::make_shared<RecordingAccounting>();
  accounting->fail_create = true;
  EXPECT_THROW(PostOpnameAdjustmentJournal(accounting)(Caller(7, "admin", std::nullopt), "OPN-1",
                                                       1, Decimal::Parse("10"), 7),
               std::runtime_error);
  ASSERT_EQ(accounting->calls.size(), 1u);
  EXPECT_EQ(accounting->calls[0].op, "create");
}

}  // namespace
}  // namespace inventory
