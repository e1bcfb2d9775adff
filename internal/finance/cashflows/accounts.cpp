/*
 * Turns requests about cash accounts, the chart of accounts and balances into SQL and writes the
 * rows back as JSON. HardeningRoutes binds the paths to the Hardening handlers, with
 * authentication on the group and a permission on each route. The handlers keep no state between
 * requests: they read filters from the query string, and a null SQL parameter switches the
 * matching filter off. Figures stay decimals until the last step, where Money turns them into
 * text. AccountBalancesByCode takes the query object as an argument, so it also works outside a
 * request.
 */
#include "internal/finance/cashflows/accounts.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/array.hpp>
#include <map>
#include <utility>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/storequeries.hpp"
#include "internal/finance/errors.hpp"
#include "internal/finance/hardening_helpers.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/pgarray/pgarray.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// The filter is a nullable parameter, so one statement serves the full list, the active and the
// inactive accounts. Ordering by type first puts every bank account before the cash ones.
constexpr std::string_view kListCashAccounts =
    "SELECT id, name, account_type, bank_name, bank_account_number, is_active "
    "FROM cash_accounts WHERE ($1::boolean IS NULL OR is_active = $1::boolean) "
    "ORDER BY account_type, name";

// is_active and the two timestamps are not inserted, so the table fills them in; RETURNING hands
// them back without a second read.
constexpr std::string_view kCreateCashAccount =
    "INSERT INTO cash_accounts (name, account_type, bank_name, bank_account_number, created_by) "
    "VALUES ($1, $2, $3, $4, $5) RETURNING id, name, account_type, bank_name, "
    "bank_account_number, is_active, created_by, created_at, updated_at";

// Codes in byte order whatever the database's collation: "1000.01.01" before "1010".
constexpr std::string_view kListAccounts =
    "SELECT id, code, name, type, is_active FROM accounts "
    "WHERE ($1::boolean IS NULL OR is_active = $1::boolean) ORDER BY code COLLATE \"C\"";

// Sums over the entries the scope and account allow. A null start fails every
// comparison, so every sum is 0.
constexpr std::string_view kAccountMovementTotals =
    "SELECT "
    "COALESCE(sum(amount) FILTER (WHERE type = 'income' AND transaction_date < $1::date), 0) "
    "AS opening_in, "
    "COALESCE(sum(amount) FILTER (WHERE type = 'expense' AND transaction_date < $1::date), 0) "
    "AS opening_out, "
    "COALESCE(sum(amount) FILTER (WHERE type = 'income' AND transaction_date >= $1::date "
    "AND ($2::date IS NULL OR transaction_date <= $2::date)), 0) AS period_in, "
    "COALESCE(sum(amount) FILTER (WHERE type = 'expense' AND transaction_date >= $1::date "
    "AND ($2::date IS NULL OR transaction_date <= $2::date)), 0) AS period_out "
    "FROM cashflows WHERE ($3::bigint IS NULL OR account_id = $3::bigint) "
    "AND ($4::bigint[] IS NULL OR store_id = ANY ($4::bigint[]))";

// The codes travel as one JSON array, so no text of theirs reaches the SQL.
constexpr std::string_view kAccountsByCode =
    "SELECT id, code, name FROM accounts "
    "WHERE code IN (SELECT jsonb_array_elements_text($1::jsonb))";

// The accounts' ids are read first and planned with their values: the
// planner then knows how many lines each one has and reads an account with
// few lines through its index instead of joining the whole ledger.
constexpr std::string_view kLineSumsByAccount =
    "/* plan each call */ SELECT jl.account_id, COALESCE(sum(jl.debit), 0) AS debit, "
    "COALESCE(sum(jl.credit), 0) AS credit "
    "FROM journal_lines jl JOIN journal_entries je ON je.id = jl.journal_entry_id "
    "WHERE jl.account_id = ANY($1::bigint[]) AND je.status IN ('posted', 'reversed') "
    "GROUP BY jl.account_id";

// Its members mirror the columns kAccountsByCode selects, so the struct, its description and the
// statement change together.
struct AccountByCode {
  int64_t id = 0;
  std::string code;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(AccountByCode, (), (id, code, name))

struct AccountLineSums {
  // Joins the sums back to the account. An account without posted or reversed lines yields no such
  // row at all, because the statement groups by this column.
  int64_t account_id = 0;
  decimal::Decimal debit;
  decimal::Decimal credit;
};
BOOST_DESCRIBE_STRUCT(AccountLineSums, (), (account_id, debit, credit))

constexpr std::string_view kEpoch = "1970-01-01";

// Part of the answer clients see; the database tests compare it word for word.
constexpr std::string_view kNameAndTypeRequired = "name and account_type (cash|bank) are required";

// The list answers null for no rows, an array otherwise.
template <class T>
void OKListOrNull(Response& res, const Request& req, const std::vector<T>& rows) {
  // The rows are written straight into the response text between BeginData and EndData, so nothing
  // else may touch the response until EndData has closed the envelope.
  std::string& out = httpresponse::BeginData(res);
  if (rows.empty()) {
    out += "null";
  } else {
    jsonx::WriteValue(rows, out);
  }
  httpresponse::EndData(res, 200, req.request_id);
}

// Pads as well as shortens: zero becomes 0.00. Call it only on finished results, since sums must
// be taken on the decimals.
std::string Money(const decimal::Decimal& d) { return d.StringFixed(2); }


// Trimmed pieces between commas; empty pieces stay and match nothing.
std::vector<std::string> SplitCodes(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs once more than there are commas: " 1010, ,110302" gives "1010", "" and "110302", and an
  // empty text gives one empty piece. After a trailing comma start equals the length, which substr
  // still accepts, so the last piece is empty.
  while (true) {
    const size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const size_t first = piece.find_first_not_of(" \t\r\n\v\f");
    // A piece of blanks only has no first character to cut from, so it must be caught before the
    // substr, which would throw on npos.
    piece = first == std::string_view::npos
                ? std::string_view{}
                : piece.substr(first, piece.find_last_not_of(" \t\r\n\v\f") - first + 1);
    out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

// Works in two steps: codes to accounts, then account ids to line sums, matched up again in
// memory. A code given twice still yields one row, because the SQL tests membership in the list
// instead of joining to it.
std::vector<AccountBalancesByCodeRow> AccountBalancesByCode(database::DBTX& db,
                                                            const std::vector<std::string>& codes) {
  boost::json::array list;
  for (const std::string& code : codes) {
    // A code that StorableText rejects is left out, so it ends like a code the chart does not
    // have: without a row.
    if (StorableText(code)) list.emplace_back(code);
  }
  const std::vector<AccountByCode> accounts =
      database::ScanAll<AccountByCode>(db.Query(kAccountsByCode, boost::json::serialize(list)));
  std::vector<AccountBalancesByCodeRow> out;
  // With no account found there is nothing to sum, and the second query is spared.
  if (accounts.empty()) return out;
  std::vector<int64_t> ids;
  ids.reserve(accounts.size());
  for (const AccountByCode& a : accounts) ids.push_back(a.id);
  // Keyed by account id because the grouped sums come back in no set order and may lack some
  // accounts.
  std::map<int64_t, AccountLineSums> sums;
  for (const AccountLineSums& s :
       database::ScanAll<AccountLineSums>(db.Query(kLineSumsByAccount, pgarray::Bigints(ids)))) {
    sums[s.account_id] = s;
  }
  for (const AccountByCode& a : accounts) {
    // Starts from zero decimals, so an account missing from the sums is still reported, with 0 on
    // both sides.
    AccountBalancesByCodeRow r{a.code, a.name, decimal::Decimal(), decimal::Decimal()};
    if (const auto it = sums.find(a.id); it != sums.end()) {
      r.debit = it->second.debit;
      r.credit = it->second.credit;
    }
    out.push_back(std::move(r));
  }
  return out;
}

Hardening::Hardening(std::shared_ptr<database::Pool> pool, timeutil::BusinessClock clock)
    : pool_(std::move(pool)), clock_(std::move(clock)) {}

std::shared_ptr<const Hardening> NewHardening(std::shared_ptr<database::Pool> pool,
                                              timeutil::BusinessClock clock) {
  return std::make_shared<const Hardening>(std::move(pool), std::move(clock));
}

// Hands out the pool itself, so consecutive statements of a handler do not share a transaction.
database::DBTX& Hardening::q() const { return *pool_; }

void Hardening::ListCashAccounts(Request& req, Response& res) const {
  HardGuarded(req, res, [&] {
    const auto rows = database::ScanAll<ListCashAccountsRow>(
        q().Query(kListCashAccounts, PgBoolPtr(req.Query("active"))));
    OKListOrNull(res, req, rows);
  });
}

void Hardening::CreateCashAccount(Request& req, Response& res) const {
  // Decoding comes before the guard: when it fails, the handler returns at once and adds nothing
  // to the response.
  CashAccountInput in;
  if (!DecodeHard(req, res, in)) return;
  const std::string name = in.name.value_or("");
  const std::string type = in.account_type.value_or("");
  // The type must match exactly, so "Cash" is refused. The name is not trimmed: three blanks pass
  // as a name. Length and uniqueness are left to the database, whose errors HardGuarded answers.
  if (name.empty() || (type != "cash" && type != "bank")) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        kNameAndTypeRequired);
    return;
  }
  // Stays null when the request carries no user.
  std::optional<int64_t> created_by;
  if (const auth::User* u = auth::UserFrom(req)) created_by = u->id;
  HardGuarded(req, res, [&] {
    const auto row = database::ScanFirst<CashAccount>(q().Query(
        kCreateCashAccount, name, type, in.bank_name, in.bank_account_number, created_by));
    // The dereference relies on INSERT with RETURNING giving one row on success; a violated
    // constraint throws earlier, inside the query.
    httpresponse::OK(res, 201, req.request_id, *row);
  });
}

void Hardening::ListAccounts(Request& req, Response& res) const {
  HardGuarded(req, res, [&] {
    const auto rows = database::ScanAll<ListAccountsRow>(
        q().Query(kListAccounts, PgBoolPtr(req.Query("active"))));
    OKListOrNull(res, req, rows);
  });
}

void Hardening::Balances(Request& req, Response& res) const {
  HardGuarded(req, res, [&] {
    // Refuses a request without a loaded store scope instead of reading its absence as access to
    // every store.
    if (!auth::HasStoreScope(req)) throw errors::New(ErrNoStoreScope);
    const std::optional<std::vector<int64_t>>& stores = auth::StoreScopeFrom(req).StoreIDs();
    const int64_t account = QueryInt64Default(req, "account_id", 0);
    std::string from = req.Query("date_from");
    // Without a start date the period begins at the epoch, so entries since then count as movement
    // and not as opening balance. The answer shows this default as date_from.
    if (from.empty()) from = kEpoch;
    const std::string to = req.Query("date_to");

    std::optional<int64_t> account_filter;
    // Zero, the default for an absent account_id, and negative numbers mean no account filter.
    if (account > 0) account_filter = account;
    std::optional<std::string> store_list;
    // An absent list leaves the parameter null, which means every store; a present list limits the
    // sums to the stores it names.
    if (stores) store_list = auth::BigintArrayParam(*stores);
    const auto sums = database::ScanFirst<AccountMovementTotalsRow>(
        q().Query(kAccountMovementTotals, PgDateOrNilStr(from), PgDateOrNilStr(to),
                  account_filter, store_list));
    // An aggregate without GROUP BY returns one row even over no entries, so the zero fallback
    // only covers an empty scan result.
    const AccountMovementTotalsRow t = sums.value_or(AccountMovementTotalsRow{});
    const decimal::Decimal opening = t.opening_in - t.opening_out;

    CashPosition out;
    out.account_id = req.Query("account_id");
    out.date_from = from;
    out.date_to = to;
    out.opening = Money(opening);
    out.cash_in = Money(t.period_in);
    out.cash_out = Money(t.period_out);
    // Built from the unrounded decimals. With 500 in and 200 out before the period, then 100 in
    // and 50 out, opening is 300.00 and current is 350.00.
    out.current = Money(opening + t.period_in - t.period_out);
    httpresponse::OK(res, 200, req.request_id, out);
  });
}

void Hardening::AccountBalances(Request& req, Response& res) const {
  HardGuarded(req, res, [&] {
    std::vector<AccountBalance> out;
    const std::string codes = req.Query("codes");
    if (!codes.empty()) {
      for (const AccountBalancesByCodeRow& r : AccountBalancesByCode(q(), SplitCodes(codes))) {
        // The balance is debit minus credit for every account type, so 100 debit against 250
        // credit shows as -150.00.
        out.push_back({r.code, r.name, Money(r.debit), Money(r.credit), Money(r.debit - r.credit)});
      }
    }
    httpresponse::OK(res, 200, req.request_id, out);
  });
}

void HardeningRoutes(httpserver::Group& api, const HardeningRouteDeps& d) {
  // Each handler copies this shared pointer, which keeps the Hardening object alive as long as the
  // routes.
  auto h = d.hardening;
  auto perm = [](const char* code) {
    return std::vector<httpserver::Middleware>{auth::RequirePermission(code)};
  };
  // Authentication stands ahead of the activity log in the chain. An empty log function must not
  // be added, since calling an empty std::function throws.
  std::vector<httpserver::Middleware> logged{d.auth};
  if (d.activity_log) logged.push_back(d.activity_log);

  auto& cash = api.Sub("/cash-accounts", logged);
  cash.Get("/", [h](Request& q, Response& r) { h->ListCashAccounts(q, r); },
           perm("finance.cash-accounts.view"));
  cash.Post("/", [h](Request& q, Response& r) { h->CreateCashAccount(q, r); },
            perm("finance.cash-accounts.create"));

  // The balances: no activity log either.
  auto& balances = api.Sub("/cashflow-balances", {d.auth});
  balances.Get("/", [h](Request& q, Response& r) { h->Balances(q, r); },
               perm("finance.cashflows.view"));
  balances.Get("/accounts", [h](Request& q, Response& r) { h->AccountBalances(q, r); },
               perm("finance.cashflows.view"));

  // Has a permission of its own, so a user who may see cash accounts does not thereby see the
  // chart.
  auto& accounts = api.Sub("/accounts", {d.auth});
  accounts.Get("/", [h](Request& q, Response& r) { h->ListAccounts(q, r); },
               perm("finance.accounts.view"));
}

}  // namespace finance
