// The reads of the financial statements: one statement each, on the pool; the
// whole-year reads run in a read-only transaction of their own only to leave
// JIT compilation off.
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <string>

#include "internal/finance/cashflows/accounts.hpp"
#include "internal/reports/statements/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace reports {
namespace {

// Payments by their date, purchase orders' paid amounts by their order date
// and the cash book by its own type and category, per month.
constexpr std::string_view kCashflowYearBreakdown =
    "SELECT to_char(m.d, 'YYYY-MM') AS \"Month\", m.type AS \"Type\", m.category AS \"Category\", "
    "COALESCE(sum(m.amount), 0) AS \"Total\" FROM ("
    " SELECT payment_date AS d, 'income' AS type, 'sales' AS category, amount FROM payments"
    "  WHERE payment_date >= $1::date AND payment_date < $2::date"
    " UNION ALL"
    " SELECT order_date, 'expense', 'purchase', paid_amount FROM purchase_orders"
    "  WHERE paid_amount > 0 AND order_date >= $1::date AND order_date < $2::date"
    " UNION ALL"
    " SELECT transaction_date, type, category, amount FROM cashflows"
    "  WHERE transaction_date >= $1::date AND transaction_date < $2::date"
    ") m GROUP BY 1, 2, 3 ORDER BY 1, 2, 3";

constexpr std::string_view kBalanceSheetSnapshot =
    "SELECT (SELECT COALESCE(sum(amount), 0) FROM payments)"
    " - (SELECT COALESCE(sum(paid_amount), 0) FROM purchase_orders WHERE paid_amount > 0) AS cash,"
    " (SELECT COALESCE(sum(s.quantity * p.purchase_price), 0) FROM stocks s"
    "  JOIN products p ON p.id = s.product_id WHERE p.deleted_at IS NULL) AS inventory";

constexpr std::string_view kCashAccountCodes =
    "SELECT code FROM accounts WHERE left(code, 5) = '1000.' AND is_active ORDER BY code";

// The cash codes travel as one JSON array ($1), so no text of theirs reaches
// the SQL.
#define REPORTS_CASH_ACCOUNTS                                                               \
  "cash AS (SELECT a.id, a.code, a.name FROM accounts a "                                    \
  "WHERE a.code IN (SELECT jsonb_array_elements_text($1::jsonb))) "

// A cash-book entry names an account of the cash and bank register, which has
// no chart code. It stands for the active "1000." chart account of the same
// name; else, for the register's four original accounts, the chart account
// that their retired chart twins ("1010", "1020", "1100", "1110") were
// duplicates of; else nothing, and the statement shows the store cash
// "1000.01.01".
#define REPORTS_REGISTER_ACCOUNTS                                                            \
  "reg AS (SELECT ca.id, ch.code, ch.name FROM cash_accounts ca "                           \
  "CROSS JOIN LATERAL (SELECT a.code, a.name, 1 AS rank FROM accounts a "                    \
  " WHERE a.is_active AND left(a.code, 5) = '1000.' AND a.name = ca.name "                   \
  " UNION ALL SELECT a.code, a.name, 2 FROM (VALUES ('Kas Utama', '1000.01.01'), "            \
  " ('Kas Kecil', '1000.01.02'), ('Bank BCA', '1000.03.01'), ('Bank Mandiri', '1000.03.02')) " \
  " AS t(register_name, code) JOIN accounts a ON a.code = t.code "                           \
  " WHERE t.register_name = ca.name ORDER BY 3, 1 LIMIT 1) ch) "

// Journal lines on the cash codes (any status; the counterpart is the first
// other line off the cash accounts, else the first other line), payments by
// their method, and the cash book.
constexpr std::string_view kCashflowStatementMovements =
    "WITH " REPORTS_CASH_ACCOUNTS ", " REPORTS_REGISTER_ACCOUNTS
    "SELECT e.entry_date::text AS tx_date, e.journal_number, c.code AS cash_code, "
    " c.name AS cash_name, GREATEST(l.debit, l.credit) AS amount, "
    " COALESCE(cp.code, '') AS counterpart_code, COALESCE(cp.name, '') AS counterpart_name, "
    " (CASE WHEN l.debit > 0 THEN 1 ELSE -1 END)::bigint AS credit_sign "
    "FROM journal_lines l JOIN cash c ON c.id = l.account_id "
    "JOIN journal_entries e ON e.id = l.journal_entry_id "
    "LEFT JOIN LATERAL (SELECT a.code, a.name FROM journal_lines o "
    " JOIN accounts a ON a.id = o.account_id "
    " WHERE o.journal_entry_id = l.journal_entry_id AND o.id <> l.id "
    " ORDER BY (left(a.code, 5) = '1000.'), o.id LIMIT 1) cp ON true "
    "WHERE e.entry_date >= $2::date AND e.entry_date < $3::date "
    "UNION ALL "
    "SELECT p.payment_date::text, p.payment_number, "
    " CASE WHEN p.payment_method = 'cash' THEN '1000.01.01' "
    "  WHEN p.payment_method IN ('transfer', 'kartu') THEN '1000.03.01' ELSE '1000.01.02' END, "
    " CASE WHEN p.payment_method = 'cash' THEN 'Kas Tunai Toko' "
    "  WHEN p.payment_method IN ('transfer', 'kartu') THEN 'Bank BCA Rekening Perusahaan' "
    "  ELSE 'Kas & Bank Operasional' END, "
    " p.amount, '4000.01', "
    " 'Penerimaan Penjualan ' || COALESCE(ic.name, sc.name, 'Pelanggan'), 1::bigint "
    "FROM payments p "
    "LEFT JOIN invoices i ON p.payable_type = 'App\\Models\\Invoice' AND i.id = p.payable_id "
    "LEFT JOIN customers ic ON ic.id = i.customer_id "
    "LEFT JOIN sales_orders so ON p.payable_type = 'App\\Models\\SalesOrder' "
    " AND so.id = p.payable_id "
    "LEFT JOIN customers sc ON sc.id = so.customer_id "
    "WHERE p.payment_date >= $2::date AND p.payment_date < $3::date "
    "UNION ALL "
    "SELECT f.transaction_date::text, f.transaction_number, COALESCE(r.code, '1000.01.01'), "
    " COALESCE(r.name, 'Kas Tunai Toko'), f.amount, "
    " CASE WHEN f.flow_type = 'investing' THEN '120101' "
    "  WHEN f.flow_type = 'financing' THEN '3000.01' "
    "  WHEN f.category = 'salary' THEN '5000.02' ELSE '4000.01' END, "
    " COALESCE(NULLIF(f.description, ''), NULLIF(f.category, ''), 'Mutasi Kas'), "
    " (CASE WHEN f.type = 'income' THEN 1 ELSE -1 END)::bigint "
    "FROM cashflows f LEFT JOIN reg r ON r.id = f.account_id "
    "WHERE f.transaction_date >= $2::date AND f.transaction_date < $3::date "
    "ORDER BY 1, 2, 3";

constexpr std::string_view kCashAccountBalanceBefore =
    "WITH " REPORTS_CASH_ACCOUNTS
    "SELECT (SELECT COALESCE(sum(l.debit - l.credit), 0) FROM journal_lines l "
    "  JOIN cash c ON c.id = l.account_id JOIN journal_entries e ON e.id = l.journal_entry_id "
    "  WHERE e.entry_date < $2::date) "
    " + (SELECT COALESCE(sum(amount), 0) FROM payments WHERE payment_date < $2::date) "
    " + (SELECT COALESCE(sum(CASE WHEN type = 'income' THEN amount ELSE -amount END), 0) "
    "  FROM cashflows WHERE transaction_date < $2::date)";

// The statement's whole-year reads over the large tables, without JIT: their
// plans look costly enough to compile, and compiling took longer than reading.
template <class F>
auto WithoutJIT(database::Pool& pool, F&& read) {
  return pool.WithTx(
      [&](database::Tx& tx) {
        tx.Exec("SET LOCAL jit = off");
        return read(tx);
      },
      database::TxOptions{database::Isolation::kDefault, /*read_only=*/true});
}

std::string CodesParam(const std::vector<std::string>& codes) {
  boost::json::array list;
  for (const std::string& code : codes) list.emplace_back(code);
  return boost::json::serialize(list);
}

}  // namespace

StatementRepository::StatementRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

std::vector<CashflowBreakdownRow> StatementRepository::CashflowBreakdown(const std::string& from,
                                                                const std::string& to) {
  return WithoutJIT(*pool_, [&](database::Tx& tx) {
    return database::ScanAll<CashflowBreakdownRow>(tx.Query(kCashflowYearBreakdown, from, to));
  });
}

BalanceSheetSnapshotRow StatementRepository::BalanceSheetSnapshot() {
  return database::Scan<BalanceSheetSnapshotRow>(pool_->QueryRow(kBalanceSheetSnapshot));
}

Decimal StatementRepository::FixedAssetsBalance() {
  Decimal assets, depreciation;
  for (const finance::AccountBalancesByCodeRow& r :
       finance::AccountBalancesByCode(*pool_, {"120101", "120102"})) {
    if (r.code == "120101") assets = r.debit - r.credit;
    if (r.code == "120102") depreciation = r.credit - r.debit;
  }
  return assets - depreciation;
}

std::vector<std::string> StatementRepository::CashAccountCodes() {
  const database::Result res = pool_->Query(kCashAccountCodes);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(res.Rows()));
  for (int r = 0; r < res.Rows(); ++r) out.emplace_back(res.Text(r, 0));
  return out;
}

// Through a cursor, a batch at a time, so that a year of movements is never
// held whole.
void StatementRepository::CashflowStatementMovements(
    const std::vector<std::string>& cash_codes, const std::string& from, const std::string& to,
    const std::function<void(CashflowStatementMovementsRow&)>& each) {
  constexpr int kBatch = 10000;
  WithoutJIT(*pool_, [&](database::Tx& tx) {
    // A cursor is planned for its first rows unless told the whole set is read.
    tx.Exec("SET LOCAL cursor_tuple_fraction = 1.0");
    std::string sql(database::kPlanEachCall);
    sql.append("DECLARE statement_moves NO SCROLL CURSOR FOR ").append(kCashflowStatementMovements);
    tx.Exec(sql, CodesParam(cash_codes), from, to);
    while (true) {
      const database::Result res = tx.Query("/* plan each call */ FETCH 10000 FROM statement_moves");
      const database::scan::Plan<CashflowStatementMovementsRow> plan(res);
      for (int r = 0; r < res.Rows(); ++r) {
        CashflowStatementMovementsRow row = plan.Read(res, r);
        each(row);
      }
      if (res.Rows() < kBatch) return;
    }
  });
}

Decimal StatementRepository::CashAccountBalanceBefore(const std::vector<std::string>& cash_codes,
                                             const std::string& date) {
  return WithoutJIT(*pool_, [&](database::Tx& tx) {
    return database::scan::ParseNumeric(
        tx.QueryRow(kCashAccountBalanceBefore, CodesParam(cash_codes), date).Text(0));
  });
}

}  // namespace reports
