/*
 * Looks up four account codes in a single query and logs an error for each one that has no row or
 * is not postable. An exception from the read is logged and goes no further, so the caller carries
 * on.
 */
#include "internal/galon/accounts.hpp"

#include <exception>
#include <string>
#include <string_view>

#include "internal/galon/model.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace galon {
namespace {

// The left join from the unnested codes keeps a row for a code without an account; there a.id is
// null, so found is false.
constexpr std::string_view kGalonAccounts =
    "SELECT c.code, a.id IS NOT NULL AS found, COALESCE(a.is_postable, false) AS postable "
    "FROM unnest($1::text[]) AS c(code) LEFT JOIN accounts a ON a.code = c.code ORDER BY c.code";

}  // namespace

void CheckGalonAccounts(database::DBTX& db, const logger::Logger& log) {
  // The codes go in as one text[] literal, {"a","b"}, each quoted by hand without escaping.
  const std::string codes = "{\"" + std::string(kCashAccount) + "\",\"" +
                            std::string(kQRISAccount) + "\",\"" + std::string(kRevenueAccount) +
                            "\",\"" + std::string(kDepositAccount) + "\"}";
  try {
    database::Result res = db.Query(kGalonAccounts, codes);
    for (int i = 0; i < res.Rows(); ++i) {
      if (res.Bool(i, 1) && res.Bool(i, 2)) continue;
      const std::string code = res.String(i, 0);
      log.Error("galon_account_unusable",
                {{"account_code", boost::json::value(code)},
                 {"reason", boost::json::value(res.Bool(i, 1) ? "not postable" : "missing")}});
    }
  } catch (const std::exception& e) {
    log.Error("galon_account_check_failed", {{"err", boost::json::value(e.what())}});
  }
}

}  // namespace galon
