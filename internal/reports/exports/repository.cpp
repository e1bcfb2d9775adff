// The rows of the receivables, debts and cash-flow exports.
#include <string>

#include "internal/reports/exports/store.hpp"
#include "internal/reports/params.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace reports {
namespace {

// Cancelled and overdue-status invoices are not exported.
constexpr std::string_view kReceivableCSVRows =
    "SELECT i.id, i.invoice_number AS number, c.id AS partner_id, c.name AS partner, "
    "'' AS kind, to_char(i.invoice_date, 'YYYY-MM-DD') AS date, "
    "COALESCE(to_char(i.due_date, 'YYYY-MM-DD'), '') AS due_date, i.status, "
    "i.total_amount AS amount, i.paid_amount, i.remaining_amount AS remaining, "
    "'' AS category, NULL::text AS reference_type, NULL::bigint AS reference_id "
    "FROM invoices i JOIN customers c ON c.id = i.customer_id "
    "WHERE i.status IN ('unpaid', 'partial', 'paid') "
    "ORDER BY i.due_date ASC, i.id ASC";

// Has the same column names in the same order as the other two statements, with fillers where
// debts have nothing to offer, so one row type can scan all three. A missing due date becomes an
// empty text. The id breaks ties between orders of one day and keeps the order stable from run to
// run.
constexpr std::string_view kDebtCSVRows =
    "SELECT po.id, po.po_number AS number, s.id AS partner_id, s.name AS partner, "
    "'' AS kind, to_char(po.order_date, 'YYYY-MM-DD') AS date, "
    "COALESCE(to_char(po.due_date, 'YYYY-MM-DD'), '') AS due_date, po.status, "
    "po.total_amount AS amount, po.paid_amount, po.remaining_amount AS remaining, "
    "'' AS category, NULL::text AS reference_type, NULL::bigint AS reference_id "
    "FROM purchase_orders po JOIN suppliers s ON s.id = po.supplier_id "
    "WHERE po.status IN ('received', 'partial') "
    "ORDER BY po.order_date ASC, po.id ASC";

// Payments and purchase orders carry no store, so a store list ($3) leaves
// them out and keeps only the cash-book entries of its stores. Each source is
// bounded by its own date ($1, $2).
constexpr std::string_view kCashflowCSVRows =
    "SELECT id, number, partner_id, partner, kind, to_char(day, 'YYYY-MM-DD') AS date, "
    "due_date, status, amount, paid_amount, remaining, category, reference_type, reference_id "
    "FROM ("
    "SELECT p.id, p.payment_number::text AS number, COALESCE(ic.id, sc.id, 0) AS partner_id, "
    "COALESCE(ic.name, sc.name, 'Pelanggan')::text AS partner, 'income'::text AS kind, "
    "p.payment_date AS day, ''::text AS due_date, 'completed'::text AS status, "
    "p.amount, p.amount AS paid_amount, 0::numeric AS remaining, 'sales'::text AS category, "
    "NULLIF(p.payable_type, '') AS reference_type, NULLIF(p.payable_id, 0) AS reference_id, "
    "1 AS source "
    "FROM payments p "
    "LEFT JOIN invoices inv ON p.payable_type = 'App\\Models\\Invoice' AND inv.id = p.payable_id "
    "LEFT JOIN customers ic ON ic.id = inv.customer_id "
    "LEFT JOIN sales_orders so ON p.payable_type = 'App\\Models\\SalesOrder' "
    "AND so.id = p.payable_id "
    "LEFT JOIN customers sc ON sc.id = so.customer_id "
    "WHERE $3::bigint[] IS NULL "
    "AND ($1::date IS NULL OR p.payment_date >= $1::date) "
    "AND ($2::date IS NULL OR p.payment_date <= $2::date) "
    "UNION ALL "
    "SELECT po.id, po.po_number::text, po.supplier_id, COALESCE(s.name, 'Supplier')::text, "
    "'expense', po.order_date, COALESCE(to_char(po.due_date, 'YYYY-MM-DD'), ''), po.status, "
    "po.paid_amount, po.paid_amount, po.remaining_amount, 'purchase', 'purchase_order', po.id, 2 "
    "FROM purchase_orders po LEFT JOIN suppliers s ON s.id = po.supplier_id "
    "WHERE $3::bigint[] IS NULL AND po.paid_amount > 0 "
    "AND ($1::date IS NULL OR po.order_date >= $1::date) "
    "AND ($2::date IS NULL OR po.order_date <= $2::date) "
    "UNION ALL "
    "SELECT c.id, c.transaction_number::text, 0, '', c.type, c.transaction_date, '', '', "
    "c.amount, 0, 0, c.category, NULLIF(c.reference_type, ''), NULLIF(c.reference_id, 0), 3 "
    "FROM cashflows c "
    "WHERE ($3::bigint[] IS NULL OR c.store_id = ANY($3::bigint[])) "
    "AND ($1::date IS NULL OR c.transaction_date >= $1::date) "
    "AND ($2::date IS NULL OR c.transaction_date <= $2::date)"
    ") u ORDER BY day ASC, id ASC, source ASC";

// Must equal the count written into the FETCH statement in RowCursor::Next, which takes fewer rows
// than this as the sign that the set is finished. If only one of the two changes, the cursor may
// stop early or run a needless fetch.
constexpr size_t kExportBatch = 2000;

// The statement of a kind and its parameters; empty for an unknown kind.
struct ExportQuery {
  // A view of one of the constants above, so it stays valid for the whole run of the program.
  std::string_view sql;
  // In the order of the placeholders: $1 is the lower date, $2 the upper date, $3 the store list.
  std::vector<database::Param> params;
};
// The one place that ties a kind to its statement, used by both the whole read and the cursor, so
// both give the same rows in the same order. Dates and stores matter only for the cash flow.
ExportQuery QueryOf(RowType kind, const std::string& date_from, const std::string& date_to,
                    const std::optional<std::vector<int64_t>>& store_ids) {
  if (kind == kReceivables) return {kReceivableCSVRows, {}};
  if (kind == kDebts) return {kDebtCSVRows, {}};
  if (kind == kCashflow) {
    // A null parameter switches its condition off: no date means no bound on that side, and no
    // store list keeps payments and purchase orders in. Both bounds are inclusive, so the same day
    // given twice selects that one day.
    return {kCashflowCSVRows,
            {database::ToParam(DateOrNull(date_from)), database::ToParam(DateOrNull(date_to)),
             database::ToParam(IDsParam(store_ids))}};
  }
  return {};
}

// Reads a whole export into memory with a single statement, outside any explicit transaction.
// OpenExport is the counterpart for large sets.
std::vector<CSVRow> ReadAll(database::DBTX& db, RowType kind, const std::string& date_from,
                            const std::string& date_to,
                            const std::optional<std::vector<int64_t>>& store_ids) {
  ExportQuery q = QueryOf(kind, date_from, date_to, store_ids);
  // An unknown kind gives no rows and does not touch the database.
  if (q.sql.empty()) return {};
  std::string sql(database::kPlanEachCall);
  sql.append(q.sql);
  return database::ScanAll<CSVRow>(db.Query(sql, q.params));
}

// Walks the cursor that OpenExport declared. It owns the transaction, because a PostgreSQL cursor
// declared without HOLD ends together with it.
class RowCursor : public ExportCursor {
 public:
  explicit RowCursor(std::unique_ptr<database::Tx> tx) : tx_(std::move(tx)) {}
  std::vector<CSVRow> Next() override {
    // Reached for an unknown kind, which never had a transaction, and on a call after the last
    // batch. Both give the empty batch that ends the export.
    if (!tx_) return {};
    // The fixed cursor name has to match the one in OpenExport. Cursor names belong to a session,
    // so exports on separate connections do not collide.
    std::vector<CSVRow> rows = database::ScanAll<CSVRow>(
        tx_->Query("/* plan each call */ FETCH 2000 FROM export_rows"));
    // A short batch proves that the set is exhausted, so the transaction is dropped at once
    // instead of at the next call. With 4500 rows the fetches give 2000, 2000 and 500, and the
    // third one releases it. With exactly 4000 a third fetch returns nothing and does the same.
    if (rows.size() < kExportBatch) tx_.reset();  // read only: rolled back
    return rows;
  }

 private:
  // Null once the rows have run out, or from the start for an unknown kind. Destroying the cursor
  // early drops the transaction too.
  std::unique_ptr<database::Tx> tx_;
};

}  // namespace

ExportRepository::ExportRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

// Begins the transaction, sets the planner option, then declares the cursor, in that order. No
// rows are fetched yet; that starts with the first Next.
std::unique_ptr<ExportCursor> ExportRepository::OpenExport(
    RowType kind, const std::string& date_from, const std::string& date_to,
    const std::optional<std::vector<int64_t>>& store_ids) {
  ExportQuery q = QueryOf(kind, date_from, date_to, store_ids);
  std::unique_ptr<database::Tx> tx;
  if (!q.sql.empty()) {
    // SET LOCAL and the cursor both last only as long as a transaction, so one is opened even
    // though the export just reads. It also lets every batch come from the one result fixed when
    // the cursor was declared.
    tx = pool_->Begin({database::Isolation::kDefault, /*read_only=*/true});
    // A cursor is planned for its first rows unless told the whole set is read.
    tx->Exec("SET LOCAL cursor_tuple_fraction = 1.0");
    std::string sql(database::kPlanEachCall);
    // NO SCROLL fits because the rows are read forward once. The parameters are bound here, so the
    // later FETCH statements carry none.
    sql.append("DECLARE export_rows NO SCROLL CURSOR FOR ").append(q.sql);
    tx->Exec(sql, q.params);
  }
  // For an unknown kind the transaction is null, and the cursor answers an empty batch at once.
  return std::make_unique<RowCursor>(std::move(tx));
}

std::vector<CSVRow> ExportRepository::ReceivableRows() {
  return ReadAll(*pool_, kReceivables, "", "", std::nullopt);
}

std::vector<CSVRow> ExportRepository::DebtRows() { return ReadAll(*pool_, kDebts, "", "", std::nullopt); }

// Runs the same statement as the streaming path, with malformed dates turned into null parameters
// by QueryOf.
std::vector<CSVRow> ExportRepository::CashflowRows(const std::string& date_from,
                                             const std::string& date_to,
                                             const std::optional<std::vector<int64_t>>& store_ids) {
  return ReadAll(*pool_, kCashflow, date_from, date_to, store_ids);
}

}  // namespace reports
