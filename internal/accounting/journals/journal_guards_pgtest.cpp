// The journal guards of the database, by direct SQL on a migrated database:
// what a journal may and may not become, the unique indexes, a line insert
// racing the post, and the history checks of the migrations that add them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "internal/accounting/model.hpp"
#include "internal/auth/model.hpp"
#include "internal/inventory/counts/journal.hpp"
#include "internal/migrations/migrations.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace accounting {
namespace {

// Amounts stay text until the SQL casts them to numeric, so a case can write "100.00" or "0"
// exactly as the database is to read it.
struct Line {
  std::string account;
  std::string department;  // empty: none
  std::string debit;
  std::string credit;
};

// The SQLSTATE, message and named constraint of a refused statement; empty
// when it passed.
struct Outcome {
  std::string code;
  std::string message;
  std::string constraint;
};

// Runs the setup and the write of a case together, so a refusal in a setup step comes back the
// same way and shows up as an unexpected message. Only types derived from std::exception are
// turned into an Outcome.
Outcome Try(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    // Only a PostgreSQL error carries a SQLSTATE; the constraint name is kept beside the message
    // because RefusedWrites compares both.
    if (const auto* pg = database::AsPgError(e)) {
      return {pg->Code(), pg->PgMessage(), pg->Constraint()};
    }
    // "?" is no SQLSTATE, so a failure outside the database matches neither "P0001" nor the "" of
    // success, and what() shows up in the checks that compare messages.
    return {"?", e.what()};
  }
  return {};
}

// Every journal that counts has two or more lines that sum to its equal,
// positive totals.
constexpr std::string_view kBrokenCountingJournals =
    "SELECT count(*) FROM journal_entries e "
    "LEFT JOIN LATERAL (SELECT count(*) AS n, coalesce(sum(debit), 0) AS d, "
    "coalesce(sum(credit), 0) AS c FROM journal_lines WHERE journal_entry_id = e.id) l ON true "
    "WHERE e.status IN ('posted', 'reversed') AND NOT (l.n >= 2 AND l.d = l.c "
    "AND l.d = e.total_debit AND l.c = e.total_credit AND e.total_debit > 0)";

// Finds a migration by the start of its name, so the number alone, such as "000127", is enough. An
// unknown version is recorded as a test failure without throwing, and the caller goes on with an
// empty script.
std::string Script(std::string_view version) {
  for (const auto& f : migrations::Carried()) {
    if (f.name.starts_with(version)) return f.content;
  }
  ADD_FAILURE() << "no carried migration " << version;
  return {};
}

// Works below the service, with plain SQL, so that a refusal can only come from the database
// itself. gtest builds a new fixture for each test; the cases inside one test share its database
// and see the rows left by the cases before them.
class JournalGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, which matters because pool_ is still null
    // at this point.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("journals")));
  }

  // A draft with the given totals and lines.
  int64_t Draft(const std::vector<Line>& lines, const std::string& total_debit,
                const std::string& total_credit, const std::string& type = "general",
                std::optional<int64_t> reversal_of = std::nullopt,
                std::optional<std::string> source_type = std::nullopt,
                std::optional<int64_t> source_id = std::nullopt) {
    // The statement names no status and relies on the column default being a draft. The number
    // draws from the id sequence, which does not hand out a value twice, so drafts made by
    // different cases do not collide on it.
    int64_t id = pool_
                     ->QueryRow(
                         "INSERT INTO journal_entries (journal_number, journal_type, entry_date, "
                         "total_debit, total_credit, reversal_of, source_type, source_id) "
                         "VALUES ('JU-T-' || nextval('journal_entries_id_seq'), $1, "
                         "'2026-09-03', $2::numeric, $3::numeric, $4, $5, $6) RETURNING id",
                         type, total_debit, total_credit, reversal_of, source_type, source_id)
                     .Int64(0);
    // Header and lines are separate statements without a transaction around them. A refused line
    // therefore leaves the header and the lines before it in place.
    for (const auto& l : lines) AddLine(*pool_, id, l);
    return id;
  }
  // Codes are resolved by subselects, which give NULL when nothing matches. That is how an empty
  // department becomes a line without one; a mistyped account code would also arrive as NULL
  // instead of being reported here.
  void AddLine(database::DBTX& db, int64_t journal, const Line& l) {
    db.Exec(
        "INSERT INTO journal_lines (journal_entry_id, account_id, department_id, debit, credit) "
        "VALUES ($1, (SELECT id FROM accounts WHERE code = $2), "
        "(SELECT id FROM accounting_departments WHERE code = $3), $4::numeric, $5::numeric)",
        journal, l.account, l.department, l.debit, l.credit);
  }
  // The posting guard judges the lines and header totals as they stand when this update runs. A
  // refusal is thrown to the caller, while an id that matches no journal updates nothing and
  // passes silently.
  void Post(int64_t id) {
    pool_->Exec(
        "UPDATE journal_entries SET status = 'posted', posted_at = now(), updated_at = now() "
        "WHERE id = $1",
        id);
  }
  // A posted journal of 100 on two lines.
  int64_t Posted(const std::string& type = "general") {
    // The totals must stay equal to the sums of Balanced(), 100 on each side, or the post is
    // refused and the cases that need a posted journal fail during setup.
    int64_t id = Draft(Balanced(), "100", "100", type);
    Post(id);
    return id;
  }
  // Balanced and Mirrored belong together: same accounts, same departments, with debit and credit
  // swapped. Changing one alone breaks the reversal cases, since a mirror must match its original
  // line by line.
  static std::vector<Line> Balanced() {
    return {{"110401", "KANTOR PUSAT", "100", "0"}, {"7100.99", "KANTOR PUSAT", "0", "100"}};
  }
  static std::vector<Line> Mirrored() {
    return {{"110401", "KANTOR PUSAT", "0", "100"}, {"7100.99", "KANTOR PUSAT", "100", "0"}};
  }
  // Status and pointer change in one statement, because a journal marked reversed without a
  // reversal named is refused. The reversal has to exist beforehand with reversal_of set to the
  // original; two unrelated posted journals do not make a pair.
  void MarkReversed(int64_t original, int64_t reversal) {
    pool_->Exec(
        "UPDATE journal_entries SET status = 'reversed', reversed_at = now(), "
        "reversal_entry_id = $2, updated_at = now() WHERE id = $1",
        original, reversal);
  }
  std::string Status(int64_t id) {
    return pool_->QueryRow("SELECT status FROM journal_entries WHERE id = $1", id).String(0);
  }

  std::shared_ptr<database::Pool> pool_;
};

// Each case breaks one rule and keeps the rest valid where it can, so the message proves which
// rule refused the write. The cases build their own journals and do not depend on each other's
// rows.
TEST_F(JournalGuards, RefusedWrites) {
  struct Case {
    const char* name;
    std::function<void()> write;
    const char* message;
  };
  const Case cases[] = {
      {"insert as posted",
       [&] {
         pool_->Exec(
             "INSERT INTO journal_entries (journal_number, journal_type, entry_date, status, "
             "total_debit, total_credit) VALUES ('JU-X1', 'general', '2026-09-03', 'posted', 1, 1)");
       },
       "journal_must_start_as_draft"},
      {"delete a posted journal",
       [&] { pool_->Exec("DELETE FROM journal_entries WHERE id = $1", Posted()); },
       "posted_journal_immutable"},
      {"post with one line",
       [&] { Post(Draft({{"110401", "", "100", "0"}}, "100", "100")); },
       "journal_posting_totals_invalid"},
      {"post with a line of both sides 0",
       [&] {
         // The extra line adds nothing to either side, so the sums still equal the header at 100.
         // Only the rule on single lines can refuse this post.
         auto lines = Balanced();
         lines.push_back({"5000.04", "", "0", "0"});
         Post(Draft(lines, "100", "100"));
       },
       "journal_posting_totals_invalid"},
      {"post with a line of both sides above 0",
       [&] {
         // Here the line lifts both sums to 105 and the header says 105 too. Totals agree
         // everywhere, which leaves the line with two sides as the only reason for the refusal.
         auto lines = Balanced();
         lines.push_back({"5000.04", "", "5", "5"});
         Post(Draft(lines, "105", "105"));
       },
       "journal_posting_totals_invalid"},
      {"post with header totals other than the line sums",
       [&] { Post(Draft(Balanced(), "90", "90")); }, "journal_posting_totals_invalid"},
      {"post with unequal header totals", [&] { Post(Draft(Balanced(), "100", "90")); },
       "journal_posting_totals_invalid"},
      {"post with zero totals", [&] { Post(Draft(Balanced(), "0", "0")); },
       "journal_posting_totals_invalid"},
      {"draft to voided",
       [&] {
         // The journal is otherwise fit to post, so the refusal is about the target status and not
         // about its totals.
         pool_->Exec("UPDATE journal_entries SET status = 'voided' WHERE id = $1",
                     Draft(Balanced(), "100", "100"));
       },
       "invalid_journal_status_transition"},
      {"only updated_at of a posted journal",
       [&] {
         // Even a column that carries no accounting value is frozen once the journal is posted.
         // The hour is added so that the new value surely differs from the stored one.
         pool_->Exec("UPDATE journal_entries SET updated_at = now() + interval '1 hour' "
                     "WHERE id = $1",
                     Posted());
       },
       "posted_journal_immutable"},
      {"posted back to draft",
       [&] { pool_->Exec("UPDATE journal_entries SET status = 'draft' WHERE id = $1", Posted()); },
       "posted_journal_immutable"},
      {"reversed without a mirror pointing back",
       [&] { MarkReversed(Posted(), Posted()); }, "journal_reversal_link_invalid"},
      {"reversed without a reversal named",
       [&] {
         // The pointer is left out altogether, whereas the case before names a journal that does
         // not point back. Both end in the same message.
         pool_->Exec("UPDATE journal_entries SET status = 'reversed', reversed_at = now() "
                     "WHERE id = $1",
                     Posted());
       },
       "journal_reversal_link_invalid"},
      {"reversed while changing the description",
       [&] {
         // The mirror is valid and posted, so the same update without the description would pass,
         // as AllowedPaths shows. The step to reversed may not carry other changes along.
         int64_t original = Posted();
         int64_t mirror = Draft(Mirrored(), "100", "100", "general", original);
         Post(mirror);
         pool_->Exec("UPDATE journal_entries SET status = 'reversed', reversed_at = now(), "
                     "reversal_entry_id = $2, description = 'diubah' WHERE id = $1",
                     original, mirror);
       },
       "posted_journal_immutable"},
      {"mirror naming another department",
       [&] {
         // Accounts and amounts mirror the original; only the department of the first line
         // differs, PABRIK against KANTOR PUSAT. The draft itself is accepted, and the comparison
         // of lines happens when it is posted.
         int64_t original = Posted();
         Post(Draft({{"110401", "PABRIK", "0", "100"}, {"7100.99", "KANTOR PUSAT", "100", "0"}},
                    "100", "100", "general", original));
       },
       "journal_reversal_lines_mismatch"},
      {"mirror of another type",
       [&] {
         // The lines are a correct mirror, but the original is a general journal and the reversal
         // a cash_receipt. The two types have to be equal.
         int64_t original = Posted();
         Post(Draft(Mirrored(), "100", "100", "cash_receipt", original));
       },
       "journal_reversal_source_invalid"},
      {"mirror of a draft",
       [&] {
         // The original is never posted, so there is nothing to reverse yet. A draft may still
         // name it in reversal_of; posting that draft is what fails.
         int64_t original = Draft(Balanced(), "100", "100");
         Post(Draft(Mirrored(), "100", "100", "general", original));
       },
       "journal_reversal_source_invalid"},
      {"line inserted under a posted journal",
       [&] { AddLine(*pool_, Posted(), {"5000.04", "", "1", "0"}); },
       "posted_journal_lines_immutable"},
      {"line updated under a posted journal",
       [&] {
         // A description changes no amount, yet the lines of a posted journal are closed to this
         // update as well.
         pool_->Exec("UPDATE journal_lines SET description = 'x' WHERE journal_entry_id = $1",
                     Posted());
       },
       "posted_journal_lines_immutable"},
      {"line deleted under a posted journal",
       [&] { pool_->Exec("DELETE FROM journal_lines WHERE journal_entry_id = $1", Posted()); },
       "posted_journal_lines_immutable"},
      {"line moved to another journal",
       [&] {
         // Both journals are drafts, whose lines are otherwise free to change. The refusal is
         // therefore about moving a line between parents and not about a posted one.
         int64_t from = Draft(Balanced(), "100", "100");
         int64_t to = Draft(Balanced(), "100", "100");
         pool_->Exec("UPDATE journal_lines SET journal_entry_id = $2 WHERE journal_entry_id = $1",
                     from, to);
       },
       "journal_line_parent_immutable"},
      {"line for no journal", [&] { AddLine(*pool_, 999999, {"110401", "", "1", "0"}); },
       "journal_entry_missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Try(c.write);
    // P0001 is the SQLSTATE of a RAISE EXCEPTION in PL/pgSQL. Asking for it separates the guards
    // from ordinary constraints, which report codes of class 23.
    EXPECT_EQ(o.code, "P0001");
    EXPECT_EQ(o.message, c.message);
    // The refusals the server answers apart name themselves as a constraint.
    const std::string_view m = c.message;
    // This list has to follow the guards: a message that gains or loses its constraint name must
    // be added or removed here.
    const bool named = m == "posted_journal_immutable" || m == "posted_journal_lines_immutable" ||
                       m == "journal_entry_missing";
    // The remaining messages must leave the constraint empty. For example
    // "journal_must_start_as_draft" expects "" while "journal_entry_missing" expects its own text.
    EXPECT_EQ(o.constraint, named ? m : "");
  }
}

// The counterpart of RefusedWrites: the guards must let the normal life of a journal through, from
// draft to posted to reversed.
TEST_F(JournalGuards, AllowedPaths) {
  // A draft is rewritten freely, lines and header alike.
  int64_t draft = Draft(Balanced(), "100", "100");
  // The four statements leave the draft inconsistent on purpose. The header ends at 5 against 100
  // while the lines sum to 40 on each side, and nothing objects because totals are judged only on
  // posting.
  EXPECT_EQ(Try([&] {
              pool_->Exec("UPDATE journal_entries SET journal_type = 'cash_receipt', "
                          "description = 'baru', total_debit = 5, updated_at = now() "
                          "WHERE id = $1",
                          draft);
              pool_->Exec("UPDATE journal_lines SET debit = 40 WHERE journal_entry_id = $1 "
                          "AND debit > 0",
                          draft);
              pool_->Exec("DELETE FROM journal_lines WHERE journal_entry_id = $1 AND credit > 0",
                          draft);
              AddLine(*pool_, draft, {"5000.04", "", "0", "40"});
            }).message,
            "");
  // A draft goes with its lines.
  pool_->Exec("DELETE FROM journal_entries WHERE id = $1", draft);
  // The lines were not deleted by hand, so zero rows here means that deleting the header removed
  // them and that the line guard did not stand in the way.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM journal_lines WHERE journal_entry_id = $1",
                            draft)
                .Int64(0),
            0);

  // A valid post, then a valid reversal pair.
  int64_t original = Draft(Balanced(), "100.00", "100");
  // "100.00" against "100" shows that the totals are compared as numbers and not as text.
  EXPECT_EQ(Try([&] { Post(original); }).message, "");
  EXPECT_EQ(Status(original), "posted");
  int64_t mirror = Draft(Mirrored(), "100", "100", "general", original);
  // The mirror is posted while the original is still posted, since the reversal of a draft is
  // refused. Marking the original comes last and closes the pair.
  EXPECT_EQ(Try([&] {
              Post(mirror);
              MarkReversed(original, mirror);
            }).message,
            "");
  // Only the original changes status. The mirror stays posted, so both keep counting and cancel
  // each other out.
  EXPECT_EQ(Status(original), "reversed");
  EXPECT_EQ(Status(mirror), "posted");
  // Neither changes again.
  EXPECT_EQ(Try([&] { MarkReversed(original, mirror); }).message, "posted_journal_immutable");
  EXPECT_EQ(pool_->QueryRow(kBrokenCountingJournals).Int64(0), 0);
}

// The indexes apply at insert, so drafts are enough to collide and nothing has to be posted. 23505
// is PostgreSQL's code for a unique violation.
TEST_F(JournalGuards, UniqueIndexes) {
  struct Case {
    const char* name;
    std::function<void()> second;
    const char* code;  // "" when allowed
  };
  const Case cases[] = {
      {"second goods receipt journal",
       [&] {
         // A source is just a type and a number here; the test creates no goods receipt 7 for it
         // to refer to.
         Draft(Balanced(), "100", "100", "general", std::nullopt, "goods_receipt", 7);
         Draft(Balanced(), "100", "100", "general", std::nullopt, "goods_receipt", 7);
       },
       "23505"},
      {"second payroll journal",
       [&] {
         Draft(Balanced(), "100", "100", "general", std::nullopt, "payroll", 7);
         Draft(Balanced(), "100", "100", "general", std::nullopt, "payroll", 7);
       },
       "23505"},
      {"second reversal of one journal",
       [&] {
         // The first mirror is still a draft when the second arrives. A pending reversal already
         // takes the one place its original has.
         int64_t original = Posted();
         Draft(Mirrored(), "100", "100", "general", original);
         Draft(Mirrored(), "100", "100", "general", original);
       },
       "23505"},
      {"two advance journals of one advance",
       [&] {
         // Advances may own several journals, so the type "advance" must stay outside the
         // single-source index.
         Draft(Balanced(), "100", "100", "general", std::nullopt, "advance", 7);
         Draft(Balanced(), "100", "100", "general", std::nullopt, "advance", 7);
       },
       ""},
      {"goods receipt and payroll of the same id",
       [&] {
         // Uniqueness holds on type and id together. Id 8 is used by no case above, so a collision
         // could come only from these two rows.
         Draft(Balanced(), "100", "100", "general", std::nullopt, "goods_receipt", 8);
         Draft(Balanced(), "100", "100", "general", std::nullopt, "payroll", 8);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "" stands for success, and the "?" of a failure outside the database matches no expected
    // code, so such a failure cannot pass for an allowed insert.
    EXPECT_EQ(Try(c.second).code, c.code);
  }
}

// A posted journal must not end up with a line its post did not count. Forty rounds give both
// orders a chance; whichever write comes second has to see the first and be refused.
TEST_F(JournalGuards, LineInsertRacingThePost) {
  int refused_posts = 0, refused_lines = 0;
  for (int round = 0; round < 40; ++round) {
    int64_t id = Draft(Balanced(), "100", "100");
    // A fresh counter for each round; each thread adds one and spins until it reads 2, so both
    // statements leave as close together as possible.
    std::atomic<int> ready{0};
    // Each thread writes one of the two outcomes and the main thread reads them after the joins,
    // so they need no lock.
    Outcome post, line;
    auto start = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread a([&] {
      start();
      post = Try([&] { Post(id); });
    });
    std::thread b([&] {
      start();
      // A debit of 50 makes the sums 150 against 100. If the line lands first the post must fail
      // on its totals; if the post lands first the line must be turned away.
      line = Try([&] { AddLine(*pool_, id, {"5000.04", "", "50", "0"}); });
    });
    a.join();
    b.join();
    SCOPED_TRACE(round);
    // Exactly one of the two is refused, each with its own guard.
    ASSERT_NE(post.code.empty(), line.code.empty());
    // Which guard answers tells which write won, so the message is checked against the side that
    // lost.
    if (!post.code.empty()) {
      EXPECT_EQ(post.message, "journal_posting_totals_invalid");
      ++refused_posts;
    } else {
      EXPECT_EQ(line.message, "posted_journal_lines_immutable");
      ++refused_lines;
    }
  }
  // How the rounds split depends on scheduling, so only the sum is fixed.
  EXPECT_EQ(refused_posts + refused_lines, 40);
  // Looks at the stored rows rather than the answers: no posted journal may hold a line that
  // upsets its totals.
  EXPECT_EQ(pool_->QueryRow(kBrokenCountingJournals).Int64(0), 0);
}

// Bad history stops the migration with its message; nothing is rewritten.
TEST_F(JournalGuards, MigrationsStopOnBadHistory) {
  struct Case {
    const char* name;
    const char* version;
    // Seeds the history on the transaction, the guards already lifted; returns
    // the message expected.
    std::function<std::string(database::Tx&)> seed;
  };
  // Inserts a header in whatever status is asked, which works only after the guards are dropped,
  // because they demand a draft first. It adds no lines, so these histories consist of headers and
  // links alone.
  auto header = [](database::Tx& tx, const std::string& status, const std::string& total_d,
                   const std::string& total_c, std::optional<int64_t> reversal_of,
                   std::optional<std::string> source_type, std::optional<int64_t> source_id) {
    return tx
        .QueryRow("INSERT INTO journal_entries (journal_number, journal_type, entry_date, status, "
                  "total_debit, total_credit, reversal_of, source_type, source_id) "
                  "VALUES ('JU-H-' || nextval('journal_entries_id_seq'), 'general', "
                  "'2024-01-05', $1, $2::numeric, $3::numeric, $4, $5, $6) RETURNING id",
                  status, total_d, total_c, reversal_of, source_type, source_id)
        .Int64(0);
  };
  const Case cases[] = {
      {"duplicate payroll journals", "000127",
       [&](database::Tx& tx) {
         // One posted and one draft row of the same source: the draft counts as well, hence "(2
         // rows)".
         header(tx, "posted", "1", "1", std::nullopt, "payroll", 31);
         header(tx, "draft", "1", "1", std::nullopt, "payroll", 31);
         return std::string("journal source duplicates must be reviewed before migration: "
                            "payroll/31 (2 rows)");
       }},
      {"two reversals of one journal", "000128",
       [&](database::Tx& tx) {
         // This original also lacks its reversal pointer, which is a refusal of its own in a later
         // case. The duplicate count must therefore be reported before the links are examined.
         int64_t o = header(tx, "reversed", "1", "1", std::nullopt, std::nullopt, std::nullopt);
         header(tx, "posted", "1", "1", o, std::nullopt, std::nullopt);
         header(tx, "posted", "1", "1", o, std::nullopt, std::nullopt);
         return "journal reversal duplicates require review before migration: original journal " +
                std::to_string(o) + " has 2 reversal rows";
       }},
      {"a reversal of a journal still posted", "000128",
       [&](database::Tx& tx) {
         // The reversal points at its original, but the original was never marked reversed and
         // does not point back.
         int64_t o = header(tx, "posted", "1", "1", std::nullopt, std::nullopt, std::nullopt);
         int64_t r = header(tx, "posted", "1", "1", o, std::nullopt, std::nullopt);
         return "journal reversal pair requires review before migration: journal " +
                std::to_string(o) + " / reversal " + std::to_string(r) +
                " have inconsistent links";
       }},
      {"a reversed journal without its reversal", "000128",
       [&](database::Tx& tx) {
         int64_t o = header(tx, "reversed", "1", "1", std::nullopt, std::nullopt, std::nullopt);
         return "journal reversal link requires review before migration: journal " +
                std::to_string(o) + " has an invalid reversal pointer";
       }},
      {"a reversal with totals not swapped", "000128",
       [&](database::Tx& tx) {
         // Statuses and links are made correct in both directions, so what remains is the amount,
         // 5 against 4.
         int64_t o = header(tx, "reversed", "5", "5", std::nullopt, std::nullopt, std::nullopt);
         int64_t r = header(tx, "posted", "4", "4", o, std::nullopt, std::nullopt);
         // The pointer needs a second statement because the reversal's id exists only after its
         // insert.
         tx.Exec("UPDATE journal_entries SET reversal_entry_id = $2 WHERE id = $1", o, r);
         return "journal reversal values require review before migration: journal " +
                std::to_string(o) + " / reversal " + std::to_string(r) +
                " have non-mirrored totals or lines";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a transaction of its own that is never committed. PostgreSQL rolls back schema
    // changes too, so the dropped triggers, functions and indexes are back for the next case.
    auto tx = pool_->Begin();
    // The database as it stood before the version.
    tx->ExecScript(
        "DROP TRIGGER journal_entries_mutation_guard ON journal_entries;"
        "DROP TRIGGER journal_lines_mutation_guard ON journal_lines;"
        "DROP FUNCTION guard_journal_entry_mutation(); DROP FUNCTION guard_journal_line_mutation();"
        "DROP FUNCTION journal_lines_mirrored(bigint, bigint);"
        "DROP INDEX journal_entries_one_reversal_per_original_uq;"
        "DROP INDEX journal_entries_one_original_per_reversal_uq;"
        "DROP INDEX journal_entries_single_source_uq;");
    // The seed has to follow the drops: with the guards in place its posted rows would be refused,
    // and with the indexes its duplicates would be.
    std::string want = c.seed(*tx);
    // After the refusal PostgreSQL rejects further statements on this transaction, so the checks
    // below use only the captured outcome.
    Outcome o = Try([&] { tx->ExecScript(Script(c.version)); });
    // Tells the script's own history check from a 23505 that building a unique index over
    // duplicates would give.
    EXPECT_EQ(o.code, "P0001");
    EXPECT_EQ(o.message, want);
  }
}


// The stock-count hook's journals, written as they come (draft, lines by code,
// then posted), pass the guards on the seeded chart.
class SqlJournals : public inventory::JournalPort {
 public:
  // Keeps a reference, so the pool must outlive this port. In the test below the fixture's pool_
  // does.
  explicit SqlJournals(database::Pool& pool) : pool_(pool) {}
  // Plays the part of the journal engine for the hook: sums the lines, writes a draft with those
  // totals and then adds the lines, each statement on its own.
  inventory::JournalRef CreateJournal(const inventory::Context& ctx, std::optional<int64_t>,
                                      const inventory::JournalInput& in) override {
    // Checks the type chosen by the hook against the caller's role; a context without a user is
    // looked up as the empty role.
    EXPECT_TRUE(RoleMayUseJournalType(ctx.user ? ctx.user->role : "", in.journal_type));
    decimal::Decimal debit, credit;
    for (const auto& l : in.lines) {
      // The header gets the sums of the lines as exact decimals. Were they to differ, the totals
      // guard would refuse the post.
      debit = debit + l.debit;
      credit = credit + l.credit;
    }
    // Counts per port object, so the two journals of the test become JU-OP-1 and JU-OP-2.
    const std::string number = "JU-OP-" + std::to_string(++count_);
    int64_t id = pool_
                     .QueryRow(
                         "INSERT INTO journal_entries (journal_number, journal_type, entry_date, "
                         "reference, description, total_debit, total_credit, source_type, "
                         "source_id) VALUES ($1, $2, current_date, $3, $4, $5::numeric, "
                         "$6::numeric, $7, $8) RETURNING id",
                         number, in.journal_type, in.reference, in.description, debit.String(),
                         credit.String(), in.source_type, in.source_id)
                     .Int64(0);
    for (const auto& l : in.lines) {
      // Only postable accounts and known departments, as the engine resolves them.
      int64_t account = pool_
                            .QueryRow("SELECT id FROM accounts WHERE code = $1 AND is_postable",
                                      l.account_code)
                            .Int64(0);
      int64_t department =
          pool_.QueryRow("SELECT id FROM accounting_departments WHERE code = $1",
                         l.department_code)
              .Int64(0);
      pool_.Exec(
          "INSERT INTO journal_lines (journal_entry_id, account_id, department_id, debit, credit, "
          "description) VALUES ($1, $2, $3, $4::numeric, $5::numeric, $6)",
          id, account, department, l.debit.String(), l.credit.String(), l.description);
    }
    return {id, number};
  }
  inventory::JournalRef PostJournal(const inventory::Context&, int64_t id,
                                    std::optional<int64_t>) override {
    // The guards on posting run here, against the lines the hook supplied.
    pool_.Exec("UPDATE journal_entries SET status = 'posted', posted_at = now() WHERE id = $1",
               id);
    return {id, ""};
  }

 private:
  database::Pool& pool_;
  int count_ = 0;
};

// Drives the real hook into the guarded tables, so a change in its accounts, departments or
// balance shows up as a failed write.
TEST_F(JournalGuards, StockCountJournalsFitTheTables) {
  auto hook = inventory::PostOpnameAdjustmentJournal(std::make_shared<SqlJournals>(*pool_));
  inventory::Context ctx;
  auto user = std::make_shared<auth::User>();
  user->role = "warehouse";
  ctx.user = user;
  // One surplus and one shortage in value, so that both signs of the adjustment are booked.
  for (const char* amount : {"1250.50", "-300"}) {
    SCOPED_TRACE(amount);
    EXPECT_NO_THROW(hook(ctx, "OPN-1", 1, decimal::Decimal::Parse(amount), std::nullopt));
  }
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM journal_entries WHERE status = 'posted' "
                            "AND source_type = 'stock_opname'")
                .Int64(0),
            2);
  // Also covers the sign: the -300 adjustment must have been booked with header totals above 0.
  EXPECT_EQ(pool_->QueryRow(kBrokenCountingJournals).Int64(0), 0);
}


// Numbers of the form prefix, six-digit month and counter feed the sequences table; the other
// forms in the list must leave no trace there.
TEST_F(JournalGuards, NumberCountersRaisedFromExistingJournals) {
  // JU 202401 appears with 7 before 3, so the highest has to win and not the last. KK ends in 12
  // without padding. The rest do not count: a REV number, a date of eight digits, a month 13 and a
  // month with letters.
  for (const char* number : {"JU-202401-0007", "JU-202401-0003", "KK-202402-12", "BM-202402-0001",
                             "REV-JU-202401-0001", "JU-20260903-0050", "JU-202413-0009",
                             "DP-2024AB-0001"}) {
    pool_->Exec(
        "INSERT INTO journal_entries (journal_number, journal_type, entry_date) "
        "VALUES ($1, 'general', '2024-01-05')",
        std::string(number));
  }
  // A counter already ahead is never lowered.
  pool_->Exec(
      "INSERT INTO document_number_sequences (prefix, doc_date, counter) "
      "VALUES ('BM', '2024-02-01', 5)");
  // Runs the script by hand after the rows are in, so that it has journals to read.
  pool_->ExecScript(Script("000084"));
  // REV and DP are asked for although no row is expected, so a counter wrongly made from those
  // numbers would appear in the result.
  auto rows = pool_->Query(
      "SELECT prefix || ' ' || doc_date::text || ' ' || counter::text "
      "FROM document_number_sequences WHERE prefix IN ('JU', 'KK', 'BM', 'REV', 'DP') ORDER BY 1");
  std::vector<std::string> got;
  for (int i = 0; i < rows.Rows(); ++i) got.push_back(rows.String(i, 0));
  // KK lands on 2024-02-01 although its entry_date is in January, so the month comes from the
  // number. BM keeps 5, since its journal reached only 1.
  EXPECT_EQ(got, (std::vector<std::string>{"BM 2024-02-01 5", "JU 2024-01-01 7",
                                           "KK 2024-02-01 12"}));
}

}  // namespace
}  // namespace accounting
