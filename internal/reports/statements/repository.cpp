// The reads of the financial statements: one statement each, on the pool; the
// whole-year reads run in a read-only transaction of their own only to leave
// JIT compilation off.
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <string>

#include "internal/finance/cashflows/accounts.hpp"
#include "internal/reports/statements/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/without_jit.hpp"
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

// Money movements on the cash codes ($1) in [$2, $3): journal lines of any
// status (the counterpart is the first other line off the cash accounts,
// else the first other line), payments by their method, and the cash book.
#define CASHFLOW_MOVEMENTS \
    "SELECT e.entry_date::text AS tx_date, e.journal_number, c.code AS cash_code, "                \
    " c.name AS cash_name, GREATEST(l.debit, l.credit) AS amount, "                                \
    " COALESCE(cp.code, '') AS counterpart_code, COALESCE(cp.name, '') AS counterpart_name, "      \
    " (CASE WHEN l.debit > 0 THEN 1 ELSE -1 END)::bigint AS credit_sign "                          \
    "FROM journal_lines l JOIN cash c ON c.id = l.account_id "                                     \
    "JOIN journal_entries e ON e.id = l.journal_entry_id "                                         \
    "LEFT JOIN LATERAL (SELECT a.code, a.name FROM journal_lines o "                               \
    " JOIN accounts a ON a.id = o.account_id "                                                     \
    " WHERE o.journal_entry_id = l.journal_entry_id AND o.id <> l.id "                             \
    " ORDER BY (left(a.code, 5) = '1000.'), o.id LIMIT 1) cp ON true "                             \
    "WHERE e.entry_date >= $2::date AND e.entry_date < $3::date "                                  \
    "UNION ALL "                                                                                   \
    "SELECT p.payment_date::text, p.payment_number, "                                              \
    " CASE WHEN p.payment_method = 'cash' THEN '1000.01.01' "                                      \
    "  WHEN p.payment_method IN ('transfer', 'kartu') THEN '1000.03.01' ELSE '1000.01.02' END, "   \
    " CASE WHEN p.payment_method = 'cash' THEN 'Kas Tunai Toko' "                                  \
    "  WHEN p.payment_method IN ('transfer', 'kartu') THEN 'Bank BCA Rekening Perusahaan' "        \
    "  ELSE 'Kas & Bank Operasional' END, "                                                        \
    " p.amount, '4000.01', "                                                                       \
    " 'Penerimaan Penjualan ' || COALESCE(ic.name, sc.name, 'Pelanggan'), 1::bigint "              \
    "FROM payments p "                                                                             \
    "LEFT JOIN invoices i ON p.payable_type = 'App\\Models\\Invoice' AND i.id = p.payable_id "     \
    "LEFT JOIN customers ic ON ic.id = i.customer_id "                                             \
    "LEFT JOIN sales_orders so ON p.payable_type = 'App\\Models\\SalesOrder' "                     \
    " AND so.id = p.payable_id "                                                                   \
    "LEFT JOIN customers sc ON sc.id = so.customer_id "                                            \
    "WHERE p.payment_date >= $2::date AND p.payment_date < $3::date "                              \
    "UNION ALL "                                                                                   \
    "SELECT f.transaction_date::text, f.transaction_number, COALESCE(r.code, '1000.01.01'), "      \
    " COALESCE(r.name, 'Kas Tunai Toko'), f.amount, "                                              \
    " CASE WHEN f.flow_type = 'investing' THEN '120101' "                                          \
    "  WHEN f.flow_type = 'financing' THEN '3000.01' "                                             \
    "  WHEN f.category = 'salary' THEN '5000.02' ELSE '4000.01' END, "                             \
    " COALESCE(NULLIF(f.description, ''), NULLIF(f.category, ''), 'Mutasi Kas'), "                 \
    " (CASE WHEN f.type = 'income' THEN 1 ELSE -1 END)::bigint "                                   \
    "FROM cashflows f LEFT JOIN reg r ON r.id = f.account_id "                                     \
    "WHERE f.transaction_date >= $2::date AND f.transaction_date < $3::date "                     

// The flows: movements whose counterpart is no cash account, operating,
// investing, then financing (by the counterpart code as the statement sorts
// it), each by date and number, with the count of their distinct numbers on
// every row. Materialized once, so the count costs no second read.
constexpr std::string_view kCashflowStatementFlows =
    "WITH " REPORTS_CASH_ACCOUNTS ", " REPORTS_REGISTER_ACCOUNTS ", "
    "flows AS MATERIALIZED (SELECT * FROM (" CASHFLOW_MOVEMENTS ") m "
    "WHERE NOT starts_with(m.counterpart_code, '1000.')) "
    "SELECT fl.*, (SELECT count(DISTINCT journal_number) FROM flows) AS journal_count "
    "FROM flows fl ORDER BY CASE "
    "WHEN left(fl.counterpart_code, 2) IN ('12', '13', '14', '15', '16') THEN 2 "
    "WHEN left(fl.counterpart_code, 2) = '21' THEN 1 "
    "WHEN left(fl.counterpart_code, 1) = '3' OR left(fl.counterpart_code, 2) IN ('22', '23', '24') "
    "THEN 3 ELSE 1 END, 1, 2, 3";

#undef CASHFLOW_MOVEMENTS

constexpr std::string_view kCashAccountBalanceBefore =
    "WITH " REPORTS_CASH_ACCOUNTS
    "SELECT (SELECT COALESCE(sum(l.debit - l.credit), 0) FROM journal_lines l "
    "  JOIN cash c ON c.id = l.account_id JOIN journal_entries e ON e.id = l.journal_entry_id "
    "  WHERE e.entry_date < $2::date) "
    " + (SELECT COALESCE(sum(amount), 0) FROM payments WHERE payment_date < $2::date) "
    " + (SELECT COALESCE(sum(CASE WHEN type = 'income' THEN amount ELSE -amount END), 0) "
    "  FROM cashflows WHERE transaction_date < $2::date)";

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
  return database::ReadWithoutJIT(*pool_, [&](database::Tx& tx) {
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

namespace {

// A flow with the count of distinct numbers of all the flows.
struct CashflowFlowRow {
  std::string tx_date;
  std::string journal_number;
  std::string cash_code;
  std::string cash_name;
  Decimal amount;
  std::string counterpart_code;
  std::string counterpart_name;
  int64_t credit_sign = 1;
  int64_t journal_count = 0;
};
BOOST_DESCRIBE_STRUCT(CashflowFlowRow, (),
                      (tx_date, journal_number, cash_code, cash_name, amount, counterpart_code,
                       counterpart_name, credit_sign, journal_count))

// Reading a batch into rows does not wait, so the batch is how long a
// statement keeps its loop from the other requests at most.
constexpr int kFlowBatch = 2000;

class FlowCursor : public CashflowFlowCursor {
 public:
  explicit FlowCursor(std::unique_ptr<database::Tx> tx) : tx_(std::move(tx)) {
    first_ = Fetch();
    first_rows_ = true;
  }
  int64_t JournalCount() const override { return count_; }
  std::vector<CashflowStatementMovementsRow> Next() override {
    if (first_rows_) {
      first_rows_ = false;
      return std::move(first_);
    }
    return Fetch();
  }

 private:
  std::vector<CashflowStatementMovementsRow> Fetch() {
    if (!tx_) return {};
    const database::Result res = tx_->Query("/* plan each call */ FETCH 2000 FROM statement_flows");
    std::vector<CashflowStatementMovementsRow> out;
    out.reserve(static_cast<size_t>(res.Rows()));
    const database::scan::Plan<CashflowFlowRow> plan(res);
    for (int r = 0; r < res.Rows(); ++r) {
      CashflowFlowRow f = plan.Read(res, r);
      count_ = f.journal_count;
      out.push_back({std::move(f.tx_date), std::move(f.journal_number), std::move(f.cash_code),
                     std::move(f.cash_name), f.amount, std::move(f.counterpart_code),
                     std::move(f.counterpart_name), f.credit_sign});
    }
    if (res.Rows() < kFlowBatch) tx_.reset();  // read only: rolled back
    return out;
  }

  std::unique_ptr<database::Tx> tx_;
  std::vector<CashflowStatementMovementsRow> first_;
  bool first_rows_ = false;
  int64_t count_ = 0;
};

}  // namespace

// Through a cursor over one read-only transaction, a batch at a time, so that
// a year of flows is never held whole; the first batch is read here.
std::unique_ptr<CashflowFlowCursor> StatementRepository::OpenCashflowFlows(
    const std::vector<std::string>& cash_codes, const std::string& from, const std::string& to) {
  auto tx = database::BeginWithoutJIT(*pool_);
  // A cursor is planned for its first rows unless told the whole set is read.
  tx->Exec("SET LOCAL cursor_tuple_fraction = 1.0");
  std::string sql(database::kPlanEachCall);
  sql.append("DECLARE statement_flows NO SCROLL CURSOR FOR ").append(kCashflowStatementFlows);
  tx->Exec(sql, CodesParam(cash_codes), from, to);
  return std::make_unique<FlowCursor>(std::move(tx));
}

Decimal StatementRepository::CashAccountBalanceBefore(const std::vector<std::string>& cash_codes,
                                             const std::string& date) {
  return database::ReadWithoutJIT(*pool_, [&](database::Tx& tx) {
    return database::scan::ParseNumeric(
        tx.QueryRow(kCashAccountBalanceBefore, CodesParam(cash_codes), date).Text(0));
  });
}

}  // namespace reports
