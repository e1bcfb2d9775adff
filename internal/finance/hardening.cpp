/*
 * Serves the cash-account list and creation and the ledger-account list over HTTP. HardeningRoutes
 * puts sign-in and a permission check on each route; the handler behind it runs one SQL statement
 * straight on the pool, with no transaction, and writes the rows as JSON. An exception from the
 * statement ends in RespondFinanceErr. The handlers are const and keep nothing between requests,
 * so one shared instance serves them all.
 */
#include "internal/finance/hardening.hpp"

#include <utility>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/finance/hardening_helpers.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// A null $1 switches the filter off, so one statement serves "all", "active" and "inactive". The
// cast gives the parameter a type inside the IS NULL test, where PostgreSQL has nothing else to
// infer it from.
constexpr std::string_view kListCashAccounts =
    "SELECT id, name, account_type, bank_name, bank_account_number, is_active "
    "FROM cash_accounts WHERE ($1::boolean IS NULL OR is_active = $1::boolean) "
    "ORDER BY account_type, name";

// is_active is not among the inserted columns, so its value comes from the table; RETURNING brings
// it back with the new id, saving a second read.
constexpr std::string_view kCreateCashAccount =
    "INSERT INTO cash_accounts (name, account_type, bank_name, bank_account_number, created_by) "
    "VALUES ($1, $2, $3, $4, $5) RETURNING id, name, account_type, bank_name, "
    "bank_account_number, is_active, created_by, created_at, updated_at";

// Codes in byte order whatever the database's collation: "1000.01.01" before "1010".
constexpr std::string_view kListAccounts =
    "SELECT id, code, name, type, is_active FROM accounts "
    "WHERE ($1::boolean IS NULL OR is_active = $1::boolean) ORDER BY code COLLATE \"C\"";

constexpr std::string_view kNameAndTypeRequired = "name and account_type (cash|bank) are required";

// The list answers null for no rows, an array otherwise.
template <class T>
void OKListOrNull(Response& res, const Request& req, const std::vector<T>& rows) {
  // `out` is the response's own buffer: exactly one JSON value has to be appended before EndData
  // closes the envelope.
  std::string& out = httpresponse::BeginData(res);
  if (rows.empty()) {
    out += "null";
  } else {
    jsonx::WriteValue(rows, out);
  }
  httpresponse::EndData(res, 200, req.request_id);
}

}  // namespace

Hardening::Hardening(std::shared_ptr<database::Pool> pool, timeutil::BusinessClock clock)
    : pool_(std::move(pool)), clock_(std::move(clock)) {}

std::shared_ptr<const Hardening> NewHardening(std::shared_ptr<database::Pool> pool,
                                              timeutil::BusinessClock clock) {
  return std::make_shared<const Hardening>(std::move(pool), std::move(clock));
}

// Hands the pool out as a plain DBTX, so each statement stands alone. pool_ is dereferenced
// unchecked and must not be null.
database::DBTX& Hardening::q() const { return *pool_; }

void Hardening::ListCashAccounts(Request& req, Response& res) const {
  try {
    // All rows are read before the body is begun, so a failing query finds the response still
    // unwritten. Without `active` both kinds are listed; "true" gives the active ones; other text,
    // even "1", gives the inactive ones.
    const auto rows = database::ScanAll<ListCashAccountsRow>(
        q().Query(kListCashAccounts, PgBoolPtr(req.Query("active"))));
    OKListOrNull(res, req, rows);
  } catch (const std::exception& e) {
    RespondFinanceErr(req, res, e);
  }
}

void Hardening::CreateCashAccount(Request& req, Response& res) const {
  CashAccountInput in;
  if (!DecodeHard(req, res, in)) return;
  // A missing field and an empty one become the same value here, so a single test refuses both.
  // The type is matched exactly: "Cash" gets the 400 too.
  const std::string name = in.name.value_or("");
  const std::string type = in.account_type.value_or("");
  if (name.empty() || (type != "cash" && type != "bank")) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        kNameAndTypeRequired);
    return;
  }
  // Stays nullopt, stored as SQL null, when the request carries no user.
  std::optional<int64_t> created_by;
  if (const auth::User* u = auth::UserFrom(req)) created_by = u->id;
  try {
    // A refused insert throws, so the code counts on a returned row and dereferences it without a
    // test.
    const auto row = database::ScanFirst<CashAccount>(q().Query(
        kCreateCashAccount, name, type, in.bank_name, in.bank_account_number, created_by));
    httpresponse::OK(res, 201, req.request_id, *row);
  } catch (const std::exception& e) {
    RespondFinanceErr(req, res, e);
  }
}

void Hardening::ListAccounts(Request& req, Response& res) const {
  try {
    const auto rows = database::ScanAll<ListAccountsRow>(
        q().Query(kListAccounts, PgBoolPtr(req.Query("active"))));
    OKListOrNull(res, req, rows);
  } catch (const std::exception& e) {
    RespondFinanceErr(req, res, e);
  }
}

void HardeningRoutes(httpserver::Group& api, const HardeningRouteDeps& d) {
  // The lambdas copy this shared pointer, which keeps the handler object alive after `d` is gone.
  auto h = d.hardening;
  auto perm = [](const char* code) {
    return std::vector<httpserver::Middleware>{auth::RequirePermission(code)};
  };
  std::vector<httpserver::Middleware> logged{d.auth};
  if (d.activity_log) logged.push_back(d.activity_log);

  auto& cash = api.Sub("/cash-accounts", logged);
  cash.Get("/", [h](Request& q, Response& r) { h->ListCashAccounts(q, r); },
           perm("finance.cash-accounts.view"));
  cash.Post("/", [h](Request& q, Response& r) { h->CreateCashAccount(q, r); },
            perm("finance.cash-accounts.create"));

  // Unlike the cash accounts, this read-only group gets sign-in alone and no activity log.
  auto& accounts = api.Sub("/accounts", {d.auth});
  accounts.Get("/", [h](Request& q, Response& r) { h->ListAccounts(q, r); },
               perm("finance.accounts.view"));
}

}  // namespace finance
