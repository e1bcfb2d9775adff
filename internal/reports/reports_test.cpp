// The request-side rules of the reports that need no database: the shared
// filter, the format choice and the CSV bytes of the exports.
#include <gtest/gtest.h>

#include <limits>

#include "internal/reports/handler.hpp"
#include "tests/support/routecall.hpp"

namespace reports {
namespace {

// Each case lists the whole expected filter, so a query that sets one field also proves the others
// keep their defaults of page 1, 15 per page and empty texts.
TEST(Reports, FilterParsing) {
  struct Case {
    const char* query;
    int64_t page, per_page;
    std::string search, from, to;
  };
  // Zero, negative or non-numeric sizes fall back to 15, while sizes above 100 are capped: 101
  // gives 100. A page too large for int64_t saturates at its maximum instead of falling back to 1.
  // Texts are percent-decoded, then trimmed: "%20a%25b%20" becomes " a%b " and then "a%b".
  const Case cases[] = {
      {"", 1, 15, "", "", ""},
      {"per_page=0", 1, 15, "", "", ""},
      {"per_page=-5", 1, 15, "", "", ""},
      {"per_page=abc", 1, 15, "", "", ""},
      {"per_page=101", 1, 100, "", "", ""},
      {"per_page=1000", 1, 100, "", "", ""},
      {"page=0&per_page=7", 1, 7, "", "", ""},
      {"page=x", 1, 15, "", "", ""},
      {"page=99999999999999999999", std::numeric_limits<int64_t>::max(), 15, "", "", ""},
      {"search=%20a%25b%20&date_from=%202024-01-01&date_to=2024-01-31%09", 1, 15, "a%b",
       "2024-01-01", "2024-01-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto req = routecall::NewRequest("GET", std::string("/r?") + c.query, "");
    const ListParams p = ParseFilter(req);
    EXPECT_EQ(p.page, c.page);
    EXPECT_EQ(p.per_page, c.per_page);
    EXPECT_EQ(p.search, c.search);
    EXPECT_EQ(p.date_from, c.from);
    EXPECT_EQ(p.date_to, c.to);
  }
}

TEST(Reports, AcceptHeaderChoosesCSVOnlyForTextCSV) {
  struct Case {
    const char* accept;
    bool csv;
  };
  // Elements are split at commas, stripped of parameters and surrounding blanks, then compared
  // exactly and case-sensitively. A q weight has no effect, and a wildcard does not select CSV.
  const Case cases[] = {
      {"text/csv", true},
      {"application/json, text/csv", true},
      {"text/csv;q=0.5", true},
      {"text/csv ; charset=utf-8", true},
      {"\ttext/csv\t,x", true},
      {"text/CSV", false},
      {"*/*", false},
      {"", false},
      {"text/csvx", false},
      {",,;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    EXPECT_EQ(WantsCSV(c.accept), c.csv);
  }
}

// With nothing paid, the remaining amount equals the total. The due date, kind and category stay
// unset for the tests that need them.
CSVRow Row(int64_t id, std::string number, std::string partner, const char* amount) {
  CSVRow r;
  r.id = id;
  r.number = std::move(number);
  r.partner = std::move(partner);
  r.date = "2024-01-05";
  r.status = "unpaid";
  r.amount = Decimal::Parse(amount);
  r.paid_amount = Decimal::Parse("0");
  r.remaining = Decimal::Parse(amount);
  return r;
}

TEST(Reports, CSVBytesOfEachKind) {
  // The rows cover one escaping rule each: a comma, embedded quotes that get doubled, a lone "\."
  // and a leading space that force quoting, and a leading "=" that gets an apostrophe.
  std::vector<CSVRow> rows = {Row(1, "INV-1", "Maju, Jaya", "1234.5"),
                              Row(2, "INV-2", "Toko \"Besar\"", "0"),
                              Row(3, "\\.", " Awal", "-1500"),
                              Row(4, "INV-4", "=HYPERLINK(1)", "10.005")};
  // Only this row has a due date; the others must show an empty column.
  rows[1].due_date = "2024-02-01";
  // Amounts have two decimals, halves rounded away from zero: 10.005 becomes 10.01. The negative
  // total gets no apostrophe.
  EXPECT_EQ(WriteCSV(kReceivables, rows),
            "\xEF\xBB\xBF"
            "id,invoice_number,customer,invoice_date,due_date,status,total_amount,paid_amount,"
            "remaining_amount\n"
            "1,INV-1,\"Maju, Jaya\",2024-01-05,,unpaid,1234.50,0.00,1234.50\n"
            "2,INV-2,\"Toko \"\"Besar\"\"\",2024-01-05,2024-02-01,unpaid,0.00,0.00,0.00\n"
            "3,\"\\.\",\" Awal\",2024-01-05,,unpaid,-1500.00,0.00,-1500.00\n"
            "4,INV-4,'=HYPERLINK(1),2024-01-05,,unpaid,10.01,0.00,10.01\n");
  // Without rows, the byte order mark and header are still written.
  EXPECT_EQ(WriteCSV(kDebts, {}),
            "\xEF\xBB\xBF"
            "id,po_number,supplier,order_date,due_date,status,total_amount,paid_amount,"
            "remaining_amount\n");
  CSVRow flow = Row(9, "CF-1", "", "-0.005");
  flow.kind = "expense";
  // A leading "-" in text is prefixed with an apostrophe, unlike the one in the amount.
  flow.category = "-other";
  EXPECT_EQ(WriteCSV(kCashflow, {flow}),
            "\xEF\xBB\xBF"
            "id,transaction_number,type,category,transaction_date,amount\n"
            "9,CF-1,expense,'-other,2024-01-05,-0.01\n");
}

}  // namespace
}  // namespace reports
