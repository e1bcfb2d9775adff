// The billing-visit sheets against the fold they were first answered by: every
// visit read and folded in memory, then filtered and paged. The service's
// list, page, filters and single-sheet reads must give the same JSON on a
// dataset that has every case the fold knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/finance/model.hpp"
#include "internal/lhpp/fixture_ports.hpp"
#include "internal/lhpp/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/jsonx/describe.hpp"
#include "tests/support/testdb.hpp"

namespace lhpp {
namespace {

// Every billing visit with its customer's open invoices and those paid under
// the visit's sheet number, as the sheets were first read.
constexpr std::string_view kAllRows =
    "SELECT v.id AS visit_id, v.sales_id, COALESCE(e.name, '') AS sales_name, "
    "to_char(v.visit_date, 'YYYY-MM-DD') AS visit_date, COALESCE(v.purpose, '') AS purpose, "
    "c.id AS customer_id, COALESCE(c.name, '') AS customer_name, "
    "COALESCE(c.address, '') AS customer_address, i.id AS invoice_id, i.invoice_number, "
    "i.total_amount, i.paid_amount, i.remaining_amount, i.status AS invoice_status "
    "FROM sales_visits v JOIN customers c ON c.id = v.customer_id "
    "LEFT JOIN employees e ON e.id = v.sales_id "
    "LEFT JOIN invoices i ON i.customer_id = c.id AND i.status <> 'cancelled' "
    "  AND (i.status IN ('unpaid', 'partial', 'overdue') OR EXISTS ("
    "    SELECT 1 FROM payments p WHERE p.payable_type = $1 AND p.payable_id = i.id "
    "    AND p.reference_number = 'LHPP-SLS-' || to_char(v.visit_date, 'YYYYMMDD') || '-' || "
    "    CASE WHEN v.sales_id < 100 THEN lpad(v.sales_id::text, 3, '0') "
    "    ELSE v.sales_id::text END)) "
    "WHERE v.visit_type = 'billing' AND v.status <> 'cancelled' AND v.sales_id IS NOT NULL "
    "  AND v.visit_date IS NOT NULL "
    "ORDER BY v.visit_date DESC, v.sales_id ASC, v.id ASC, i.id ASC";

// Lowers byte by byte, so in the default C locale only A to Z change and the bytes of a multi-byte
// UTF-8 letter stay as they are. "ÁNDI" becomes "Ándi" with its capital accent kept, which a
// search for "ándi" does not find.
std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and a UTF-8 byte above 0x7F is negative where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\n\r\f\v");
  // Text of nothing but blanks has no first character to keep. Without this return, substr would
  // be given npos as its start and throw.
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\n\r\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// The first answers: all sheets folded, then kept, then sliced.
struct Reference {
  // List and Get both rely on this order: List slices it without sorting, and Get's second pass
  // takes the first sheet that fits.
  std::vector<SalesGroup> all;

  // Works in three steps: filter the sheets, normalize page and size, then cut the slice. The
  // filters combine with "and", and an empty search, an empty status or a missing sales id turns
  // its filter off.
  SalesPage List(int64_t page, int64_t per_page, std::string_view search,
                 std::string_view status, std::optional<int64_t> sales_id) const {
    // The search is trimmed and lowered once, so "  SARI " looks for "sari", and a search of
    // blanks alone filters nothing.
    const std::string needle = Lower(Trim(search));
    std::vector<SalesGroup> kept;
    // Each sheet is taken by copy because its items are cleared and it is moved away below. A
    // reference would not compile here, since the method is const, and Get needs the items left in
    // place.
    for (SalesGroup g : all) {
      if (sales_id && g.sales_id != *sales_id) continue;
      // Status is matched by exact equality, case included. A value that no sheet carries gives an
      // empty list rather than an error.
      if (!status.empty() && g.status != status) continue;
      // A plain substring test on number or name, so "%" and "_" are ordinary characters here: "%"
      // finds "Budi 50%" and not every sheet, as it would as an unescaped LIKE pattern.
      if (!needle.empty() && Lower(g.lhpp_number).find(needle) == std::string::npos &&
          Lower(g.sales_name).find(needle) == std::string::npos) {
        continue;
      }
      // Listed sheets go out without their items; only the single-sheet read in Get carries them.
      g.items.clear();
      kept.push_back(std::move(g));
    }
    SalesPage out;
    // A size outside 1 to 100 falls back to 15 instead of being clamped to the nearest bound, so
    // 101 gives 15 and not 100.
    out.per_page = (per_page >= 1 && per_page <= 100) ? per_page : 15;
    out.page = page < 1 ? 1 : page;
    // The total counts the filtered sheets before slicing, so a page past the end still reports
    // it.
    out.total = static_cast<int64_t>(kept.size());
    // Capping the skipped pages keeps the product below from overflowing for a page such as
    // INT64_MAX. The cap still lands past the end: with 40 sheets at 15 a page it is 40 / 15 + 1 =
    // 3, and 3 * 15 = 45 is cut to 40, which leaves an empty slice. Page 3 skips 2 pages and
    // starts at row 30.
    const int64_t skipped = std::min(out.page - 1, out.total / out.per_page + 1);
    const auto from = static_cast<size_t>(std::min(skipped * out.per_page, out.total));
    const size_t to = std::min(kept.size(), from + static_cast<size_t>(out.per_page));
    for (size_t i = from; i < to; ++i) out.rows.push_back(kept[i]);
    return out;
  }

  // The sheet's JSON, or "not found".
  std::string Get(int64_t id) const {
    // An exact id match goes before the legacy one, and the whole list is scanned so that a second
    // sheet with the same id is noticed.
    const SalesGroup* exact = nullptr;
    for (const SalesGroup& g : all) {
      if (g.id != id) continue;
      // Two sheets with one id cannot be told apart, so the answer is "not found" at once, without
      // falling through to the legacy ids.
      if (exact) return "not found";
      exact = &g;
    }
    if (exact) return jsonx::ToJSON(*exact);
    // Reached only when no sheet has the id itself. Where the windows of two sheets overlap, the
    // first sheet in the order of the list wins.
    for (const SalesGroup& g : all) {
      const int64_t legacy = LegacySalesGroupID(g.sales_id, g.lhpp_date);
      // The window takes 16 on either side, both ends included, so 33 ids lead to one sheet. The
      // test below probes offsets of 16 and 17 for this edge.
      if (id >= legacy - 16 && id <= legacy + 16) return jsonx::ToJSON(g);
    }
    return "not found";
  }
};

// Puts the rows and the three paging numbers in one string, so that a single comparison also
// checks the page and size after defaulting.
std::string PageJSON(const SalesPage& p) {
  return jsonx::ToJSON(p.rows) + " total=" + std::to_string(p.total) +
         " page=" + std::to_string(p.page) + " per_page=" + std::to_string(p.per_page);
}

// Each test gets its own database, a service over it, and a reference folded from the same rows.
// The tests only read, so the reference computed in SetUp stays valid to the end.
class SalesSheets : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the null service_ is
    // never used without a database.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    // The rows below follow from remainders, so changing a modulus or a count shifts many cases at
    // once. Visit 10, for example, goes to sales person 1234 (10 % 6 + 1 = 5th entry), the
    // customer 30 % 8 = 6 after the first, and 2024-05-04, as a completed billing visit without a
    // purpose. Open invoices number c.id % 4: a customer with id 6 has an unpaid and a partial one
    // beside the three that k > 3 gives to all of these customers.
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("lhpp_sales")));
    // Sales persons with short and long ids (one sharing sheet ids with
    // another a day apart), names in mixed case, customers with none to
    // three open invoices, settled and cancelled ones, and payments made from
    // sheets (one twice, one on an open invoice, one naming no sheet's day).
    pool_->ExecScript(R"sql(
      INSERT INTO employees (id, employee_number, name) VALUES
        (3, 'E3', 'Sari Dewi'), (7, 'E7', 'sari'), (12, 'E12', 'Budi 50%'),
        (150, 'E150', 'ÁNDI Kota'), (1234, 'E1234', 'Agus_Lhpp'), (1000007, 'E1000007', 'Jauh'),
        (40, 'E40', 'Tanpa Kunjungan');
      INSERT INTO customers (code, name, address)
      SELECT 'SC' || g, 'Toko ' || g, CASE WHEN g % 3 = 0 THEN NULL ELSE 'Jl. ' || g END
      FROM generate_series(1, 8) g;
      INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status, subtotal,
                            total_amount, paid_amount, remaining_amount)
      SELECT 'INV-S-' || c.id || '-' || k, c.id, '2024-04-01', '2024-05-01',
             (ARRAY['unpaid', 'partial', 'overdue', 'paid', 'cancelled', 'paid'])[k],
             100 + k * 10.25 + c.id, 100 + k * 10.25 + c.id,
             CASE WHEN k IN (4, 6) THEN 100 + k * 10.25 + c.id WHEN k = 2 THEN 33.33 ELSE 0 END,
             CASE WHEN k IN (4, 6) THEN 0 WHEN k = 2 THEN 100 + k * 10.25 + c.id - 33.33
                  ELSE 100 + k * 10.25 + c.id END
      FROM customers c, generate_series(1, 6) k
      WHERE k > 3 OR k <= c.id % 4;
      INSERT INTO sales_visits (sales_id, customer_id, visit_date, visit_type, status, purpose)
      SELECT CASE WHEN v % 23 = 0 THEN NULL
                  ELSE (ARRAY[3, 7, 12, 150, 1234, 7])[v % 6 + 1] END,
             CASE WHEN v % 17 = 0 THEN NULL ELSE (SELECT min(id) FROM customers) + (v * 3) % 8 END,
             CASE WHEN v % 19 = 0 THEN NULL ELSE DATE '2024-05-01' + v % 7 END,
             CASE WHEN v % 11 = 0 THEN 'routine' ELSE 'billing' END,
             CASE WHEN v % 13 = 0 THEN 'cancelled' WHEN v % 2 = 0 THEN 'completed'
                  ELSE 'planned' END,
             CASE WHEN v % 5 = 0 THEN NULL ELSE 'tagih ' || v END
      FROM generate_series(1, 140) v;
      INSERT INTO sales_visits (sales_id, customer_id, visit_date, visit_type, status)
      SELECT 1000007, min(id), '2024-05-04', 'billing', 'planned' FROM customers;
      INSERT INTO sales_visits (sales_id, customer_id, visit_date, visit_type, status)
      SELECT 7, min(id) + 1, '2024-05-05', 'billing', 'planned' FROM customers;
      -- Payments from the sheet of each customer's first billing visit.
      INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount,
                            payment_method, reference_number)
      SELECT 'PAY-S-' || i.id || '-' || n, 'App\Models\Invoice', i.id, '2024-05-20', 1,
             'cash', 'LHPP-SLS-' || to_char(v.visit_date, 'YYYYMMDD') || '-' ||
               CASE WHEN v.sales_id < 100 THEN lpad(v.sales_id::text, 3, '0')
                    ELSE v.sales_id::text END
      FROM invoices i
      JOIN LATERAL (SELECT * FROM sales_visits v WHERE v.customer_id = i.customer_id
                    AND v.visit_type = 'billing' AND v.sales_id IS NOT NULL
                    AND v.visit_date IS NOT NULL ORDER BY v.id LIMIT 1) v ON true,
      generate_series(1, 2) n
      WHERE i.invoice_number LIKE '%-4' OR (i.invoice_number LIKE '%-2' AND n = 1);
      INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount,
                            payment_method, reference_number)
      SELECT 'PAY-X-' || id, 'App\Models\Invoice', id, '2024-05-20', 1, 'cash',
             'LHPP-SLS-20240101-007'
      FROM invoices WHERE invoice_number LIKE '%-6';
      -- Sheet numbers that name no sheet, or a day of one in other digits.
      INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount,
                            payment_method, reference_number)
      SELECT 'PAY-O-' || i.id || '-' || r.k, 'App\Models\Invoice', i.id, '2024-05-20', 1, 'cash',
             r.ref
      FROM invoices i,
           (VALUES (1, 'LHPP-SLS-20240230-007'), (2, 'LHPP-SLS-2024050-007'),
                   (3, 'LHPP-SLS-020240501-007'), (4, 'LHPP-SLS-20240501-0007'),
                   (5, 'LHPP-SLS-20240501-7'), (6, 'LHPP-SLS-00000000-007'),
                   (7, 'LHPP-SLS-99991231-007'), (8, 'LHPP-SLS-20240501-007x'),
                   (9, 'lhpp-sls-20240501-007')) r(k, ref)
      WHERE i.invoice_number LIKE '%-4';
      -- Customers whose open invoices sum to more than 10^18 cents, one
      -- positive and one negative, and one owing a little below 0: a sheet
      -- visiting the first two owes exactly 0, one visiting the first and
      -- the last owes more than 0.
      INSERT INTO customers (code, name)
      VALUES ('SC-BIG', 'Toko Besar'), ('SC-NEG', 'Toko Kredit'), ('SC-CR', 'Toko Retur');
      INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status, subtotal,
                            total_amount, paid_amount, remaining_amount)
      SELECT 'INV-B-' || c.code || '-' || k, c.id, '2024-04-01', '2024-05-01', 'partial',
             s * 9999999999999.99, s * 9999999999999.99, s * 9999999999999.99, 0
      FROM (VALUES ('SC-BIG', 1, 1001), ('SC-NEG', -1, 1001), ('SC-CR', -1, 2)) v(code, s, n)
      JOIN customers c ON c.code = v.code, generate_series(1, v.n) k;
      INSERT INTO sales_visits (sales_id, customer_id, visit_date, visit_type, status)
      SELECT 12, c.id, v.day::date, 'billing', 'completed'
      FROM (VALUES ('2024-06-01', 'SC-BIG'), ('2024-06-01', 'SC-NEG'), ('2024-06-02', 'SC-BIG'),
                   ('2024-06-03', 'SC-BIG'), ('2024-06-03', 'SC-CR')) v(day, code)
      JOIN customers c ON c.code = v.code;
    )sql");
    service_ =
        std::make_shared<Service>(std::make_shared<Repository>(pool_), nullptr, UnusedPorts());
    // Must run after the script, since it reads the visits once and keeps the result. The expected
    // values come from FoldSalesCandidateRows itself, so these tests compare the service with that
    // fold and do not prove the fold's own rules.
    ref_.all = FoldSalesCandidateRows(database::ScanAll<SalesCandidateRow>(
        pool_->Query(kAllRows, finance::kPayableInvoice)));
  }

  // Shared by the service's repository and the reference query, so both read the same database.
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Service> service_;
  Reference ref_;
};

TEST_F(SalesSheets, ListsAndPagesAnswerAsTheFoldOfEveryVisit) {
  // More than 30 sheets means at least three pages at the default size of 15, so the page cases
  // below cut real slices.
  ASSERT_GT(ref_.all.size(), 30u);
  int lunas = 0, partial = 0, unbilled = 0;
  for (const SalesGroup& g : ref_.all) {
    lunas += g.status == kCollectionPaid;
    partial += g.status == kCollectionPartial;
    unbilled += g.status == kCollectionUnbilled;
  }
  // The dataset has every status.
  ASSERT_GT(lunas + partial, 0);
  ASSERT_GT(unbilled, 0);
  // The sheets of the large sums: owing exactly 0, and owing more than 0
  // alone or beside a negative sum.
  for (const auto& [date, want] : std::vector<std::pair<std::string, std::string_view>>{
           {"2024-06-01", kCollectionUnbilled},
           {"2024-06-02", kCollectionPaid},
           {"2024-06-03", kCollectionPaid}}) {
    // Looks up by sales person and date together, because person 12 also has sheets from the May
    // visits.
    const auto it = std::find_if(ref_.all.begin(), ref_.all.end(), [&](const SalesGroup& g) {
      return g.sales_id == 12 && g.lhpp_date == date;
    });
    // Has to be a fatal assertion: the next line dereferences the iterator, which must not be the
    // end.
    ASSERT_NE(it, ref_.all.end()) << date;
    EXPECT_EQ(it->status, want) << date;
  }

  // Covers names in mixed case, blanks around the text, parts of a sheet number, LIKE wildcards as
  // plain text, and a search without a match. The two accented entries differ in case: the
  // reference finds "ÁNDI Kota" by the bytes of the capital and not by "ándi", so a database
  // search that folds accented letters would fail here.
  const std::vector<std::string> searches = {"",     "sari",      "  SARI ", "lhpp-sls-2024050",
                                             "-007", "-1234",     "zzz",     "%",
                                             "_",    "\xc3\x81nd", "ándi",   "50%"};
  // "lunas" and "LUNAS" are both here because the reference tells them apart; a service that
  // ignored case would differ on the second.
  const std::vector<std::string> statuses = {"", "lunas", "sebagian", "belum_ditagih",
                                             "dibatalkan", "LUNAS"};
  // No filter, a person with many visits, one with a single visit, an employee without visits (40)
  // and an id without an employee row (999). The last two must both give an empty page, not an
  // error.
  const std::vector<std::optional<int64_t>> people = {std::nullopt, 7, 1000007, 40, 999};
  // Runs the full product of 12 searches, 6 statuses, 5 people and 2 pages, 720 comparisons, so
  // filters are also checked in combination.
  for (const std::string& search : searches) {
    for (const std::string& status : statuses) {
      for (const std::optional<int64_t>& who : people) {
        for (const auto& [page, per_page] :
             std::vector<std::pair<int64_t, int64_t>>{{1, 15}, {2, 4}}) {
          // The trace names the combination in a failure message, as the compared JSON does not
          // show the filters.
          SCOPED_TRACE("search '" + search + "' status '" + status + "' sales " +
                       (who ? std::to_string(*who) : "-") + " page " + std::to_string(page));
          EXPECT_EQ(PageJSON(service_->ListSales(page, per_page, search, status, who)),
                    PageJSON(ref_.List(page, per_page, search, status, who)));
        }
      }
    }
  }
  // Pages and sizes, served or defaulted, past the end and huge.
  const std::vector<int64_t> pages = {-3, 0, 1, 2, 3, 9, 1000, INT64_MAX};
  // The values sit on both sides of the accepted range: 1 and 100 are served as asked, while 0 and
  // 101 become 15. INT64_MAX, here and among the pages, catches an offset multiplied without a
  // bound.
  const std::vector<int64_t> sizes = {-1, 0, 1, 7, 15, 100, 101, INT64_MAX};
  for (int64_t page : pages) {
    for (int64_t per_page : sizes) {
      SCOPED_TRACE("page " + std::to_string(page) + " per_page " + std::to_string(per_page));
      EXPECT_EQ(PageJSON(service_->ListSales(page, per_page, "", "", std::nullopt)),
                PageJSON(ref_.List(page, per_page, "", "", std::nullopt)));
    }
  }
}

TEST_F(SalesSheets, EverySheetReadsAsTheFoldOfEveryVisit) {
  // Fixed ids come first, then the ids derived from each sheet. What each should answer is not
  // written down here but asked of the reference.
  std::vector<int64_t> ids = {0, -1, 1, 7, 20240505000007, 20240504000000, 99999999999999999};
  for (const SalesGroup& g : ref_.all) {
    ids.push_back(g.id);
    const int64_t legacy = LegacySalesGroupID(g.sales_id, g.lhpp_date);
    // Offsets of 16 are the last inside a sheet's window and 17 the first outside it. An id 17
    // away may still fall to another sheet, which the reference settles too.
    for (int64_t d : {-17, -16, -1, 0, 5, 16, 17}) ids.push_back(legacy + d);
  }
  for (int64_t id : ids) {
    SCOPED_TRACE(id);
    std::string got;
    // The service reports a missing sheet by throwing, the reference by a string. The catch turns
    // one into the other so that both outcomes go through the same comparison.
    try {
      got = jsonx::ToJSON(service_->GetSales(id));
    } catch (const errors::Error& e) {
      // Any other kind of error ends the test here, so a failed query cannot pass for a missing
      // sheet.
      ASSERT_TRUE(errors::Is(e, ErrViewNotFound)) << e.what();
      got = "not found";
    }
    EXPECT_EQ(got, ref_.Get(id));
  }
}

// Many sheets of every status, read under the default plans and under plans
// that stream the visits in sheet order: each status's pages must be the
// unfiltered list's sheets of that status, paged the same way.
class SalesSheetsByStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    // The URL is kept because a second pool is opened on the same database further down.
    url_ = testdb::FreshDatabase("lhpp_sales_status");
    // The script creates a temporary table, which PostgreSQL shows only to the session that made
    // it, so the statements using it must stay on one connection. The 2400 visits spread over 32
    // sales persons, 75 each, and 25 days, which allows at most 800 sheets. The closing ANALYZE
    // gives the planner statistics on the loaded rows.
    auto pool = std::shared_ptr<database::Pool>(database::New(url_));
    // Customers by kind (ordinal % 6): none, unpaid, partly paid, one settled
    // elsewhere beside an overdue one, one settled from every sheet visiting
    // them, an open one without remainder beside a cancelled one. Sales
    // person 7 visits only the last two kinds, so its sheets are settled.
    pool->ExecScript(R"sql(
      INSERT INTO employees (id, employee_number, name)
      SELECT g, 'G' || g, CASE WHEN g % 4 = 0 THEN 'SALES ' ELSE 'Sales ' END || g
      FROM generate_series(1, 30) g;
      INSERT INTO employees (id, employee_number, name)
      VALUES (150, 'G150', 'Sales Jauh'), (1234, 'G1234', 'Sales Panjang');
      INSERT INTO customers (code, name, address)
      SELECT 'GC' || g, 'Pelanggan ' || g, 'Jl. ' || g FROM generate_series(1, 240) g;
      CREATE TEMP TABLE kinds AS
      SELECT id, row_number() OVER (ORDER BY id) % 6 AS kind FROM customers WHERE code LIKE 'GC%';
      INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status, subtotal,
                            total_amount, paid_amount, remaining_amount)
      SELECT 'INV-G-' || k.id || '-' || n, k.id, '2024-02-01', '2024-03-01', x.status, x.total,
             x.total, x.paid, x.total - x.paid
      FROM kinds k CROSS JOIN LATERAL (VALUES
          (1, 1, 'unpaid', 100.50 + k.id, 0.00), (1, 2, 'unpaid', 40.00, 0.00),
          (2, 1, 'partial', 200.00, 50.25), (2, 2, 'unpaid', 75.10, 0.00),
          (3, 1, 'paid', 300.00, 300.00), (3, 2, 'overdue', 12.34, 0.00),
          (4, 1, 'paid', 410.00 + k.id, 410.00 + k.id),
          (5, 1, 'cancelled', 99.00, 0.00), (5, 2, 'partial', 55.55, 55.55)
        ) x(kind, n, status, total, paid)
      WHERE x.kind = k.kind;
      INSERT INTO sales_visits (sales_id, customer_id, visit_date, visit_type, status, purpose)
      SELECT p.sales_id,
             CASE WHEN p.sales_id = 7
                  THEN (SELECT id FROM kinds WHERE kind IN (4, 5) ORDER BY id
                        OFFSET v % 80 LIMIT 1)
                  ELSE (SELECT id FROM kinds ORDER BY id OFFSET (v * 7) % 240 LIMIT 1) END,
             DATE '2024-03-01' + (v * 13) % 25,
             CASE WHEN v % 31 = 0 THEN 'routine' ELSE 'billing' END,
             CASE WHEN v % 29 = 0 THEN 'cancelled' ELSE 'completed' END, 'tagih ' || v
      FROM generate_series(1, 2400) v
      CROSS JOIN LATERAL (SELECT (ARRAY[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                        18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 150,
                                        1234])[v % 32 + 1] AS sales_id) p;
      INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount,
                            payment_method, reference_number)
      SELECT 'PAY-G-' || i.id || '-' || v.id, 'App\Models\Invoice', i.id, '2024-04-01',
             i.total_amount, 'cash',
             'LHPP-SLS-' || to_char(v.visit_date, 'YYYYMMDD') || '-' ||
               CASE WHEN v.sales_id < 100 THEN lpad(v.sales_id::text, 3, '0')
                    ELSE v.sales_id::text END
      FROM invoices i JOIN kinds k ON k.id = i.customer_id AND k.kind = 4
      JOIN sales_visits v ON v.customer_id = i.customer_id AND v.visit_type = 'billing';
      ANALYZE;
    )sql");
    // The service with default plans must be added first: the test takes its counts per status
    // from index 0.
    services_.push_back(
        std::make_shared<Service>(std::make_shared<Repository>(pool), nullptr, UnusedPorts()));
    // The plans a large book takes: visits read from an index in sheet
    // order, nothing hashed.
    services_.push_back(std::make_shared<Service>(
        std::make_shared<Repository>(std::shared_ptr<database::Pool>(database::New(
            url_ + (url_.find('?') == std::string::npos ? "?" : "&") +
            "options=-c%20enable_seqscan%3Doff%20-c%20enable_hashjoin%3Doff"
            "%20-c%20enable_hashagg%3Doff"))),
        nullptr, UnusedPorts()));
  }

  // Every sheet the unfiltered list serves, page after page.
  static std::vector<SalesGroup> Unfiltered(const Service& s, std::string_view search,
                                            std::optional<int64_t> who) {
    std::vector<SalesGroup> all;
    // The loop has no other end than an empty page, so it relies on the service returning no rows
    // past the last one.
    for (int64_t page = 1;; ++page) {
      // The empty status leaves that filter off, while search and person still apply. A size of
      // 100 is the largest that is not replaced by the default, which keeps the number of reads
      // low.
      SalesPage p = s.ListSales(page, 100, search, "", who);
      if (p.rows.empty()) return all;
      for (SalesGroup& g : p.rows) all.push_back(std::move(g));
    }
  }

  std::string url_;
  // One service per set of plans over the same data; the index is the "plan" number in the failure
  // trace.
  std::vector<std::shared_ptr<Service>> services_;
};

TEST_F(SalesSheetsByStatus, EachStatusPagesAsTheUnfilteredListOfThatStatus) {
  const std::vector<std::string_view> statuses = {kCollectionPaid, kCollectionPartial,
                                                  kCollectionUnbilled};
  // "sales 1" must match names written both "SALES" and "Sales", such as "SALES 12" and "Sales 1".
  const std::vector<std::string> searches = {"", "-007", "sales 1", "lhpp-sls-2024031"};
  const std::vector<std::optional<int64_t>> people = {std::nullopt, 7, 12};
  // The pages include a second and a third one, the largest size, and page 40 of 15, which starts
  // at row 585 and must still report the right total when it is empty.
  const std::vector<std::pair<int64_t, int64_t>> pages = {{1, 15}, {2, 15}, {3, 7}, {1, 100},
                                                          {40, 15}};
  // The keys are views, so they must point at text that outlives the map; they come from the
  // status constants and not from the sheets.
  std::map<std::string_view, int64_t> seen;
  for (size_t plan = 0; plan < services_.size(); ++plan) {
    const Service& service = *services_[plan];
    for (const std::string& search : searches) {
      for (const std::optional<int64_t>& who : people) {
        // Read once for each search and person, then reused for the three statuses and their
        // pages.
        const std::vector<SalesGroup> all = Unfiltered(service, search, who);
        for (const std::string_view status : statuses) {
          std::vector<SalesGroup> kept;
          for (const SalesGroup& g : all) {
            // Sheets are appended in the order of the unfiltered list, so the comparison below
            // also checks that a status filter does not change the order.
            if (g.status == status) kept.push_back(g);
          }
          // Counts only the default plans without search or person, so that later, narrower passes
          // do not overwrite the totals checked at the end.
          if (plan == 0 && search.empty() && !who) seen[status] = std::ssize(kept);
          for (const auto& [page, per_page] : pages) {
            SCOPED_TRACE("plan " + std::to_string(plan) + " search '" + search + "' status " +
                         std::string(status) + " sales " + (who ? std::to_string(*who) : "-") +
                         " page " + std::to_string(page) + "/" + std::to_string(per_page));
            SalesPage want;
            // Page and size are copied as asked, which holds because the pages listed above stay
            // within the accepted ranges.
            want.page = page;
            want.per_page = per_page;
            want.total = std::ssize(kept);
            // Page 3 of 7 takes rows 14 to 20, or fewer when the total ends sooner. A start past
            // the total runs the loop zero times and leaves the rows empty.
            for (int64_t i = (page - 1) * per_page; i < std::min(page * per_page, want.total);
                 ++i) {
              want.rows.push_back(kept[static_cast<size_t>(i)]);
            }
            EXPECT_EQ(PageJSON(service.ListSales(page, per_page, search, status, who)),
                      PageJSON(want));
          }
        }
      }
    }
  }
  // The book has pages of every status.
  EXPECT_GT(seen[kCollectionPaid], 15);
  EXPECT_GT(seen[kCollectionPartial], 15);
  EXPECT_GT(seen[kCollectionUnbilled], 15);
}

}  // namespace
}  // namespace lhpp
