// The request-side rules of the exports that need no database: the format
// choice and the CSV bytes.
#include <gtest/gtest.h>

#include "internal/reports/exports/handler.hpp"

namespace reports {
namespace {

// Each case pins one part of the rule: the header is split at commas, whatever follows a semicolon
// is dropped, blanks and tabs around a piece are trimmed, and the rest must equal text/csv in
// lower case. So text/CSV, the wildcard and text/csvx do not choose CSV.
TEST(Reports, AcceptHeaderChoosesCSVOnlyForTextCSV) {
  struct Case {
    const char* accept;
    bool csv;
  };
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
    // Names the header in a failure message, since the two booleans alone would not tell which
    // case broke.
    SCOPED_TRACE(c.accept);
    EXPECT_EQ(WantsCSV(c.accept), c.csv);
  }
}

// The amount is used both as total and as remaining, with nothing paid, so those two columns must
// print alike. due_date stays empty unless a test sets it.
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

// Covers a comma, inner quotes that are doubled, a lone \. and a leading blank that force quoting,
// and a formula that gets an apostrophe. 10.005 must print as 10.01.
TEST(Reports, CSVBytesOfEachKind) {
  std::vector<CSVRow> rows = {Row(1, "INV-1", "Maju, Jaya", "1234.5"),
                              Row(2, "INV-2", "Toko \"Besar\"", "0"),
                              Row(3, "\\.", " Awal", "-1500"),
                              Row(4, "INV-4", "=HYPERLINK(1)", "10.005")};
  rows[1].due_date = "2024-02-01";
  EXPECT_EQ(WriteCSV(kReceivables, rows),
            "\xEF\xBB\xBF"
            "id,invoice_number,customer,invoice_date,due_date,status,total_amount,paid_amount,"
            "remaining_amount\n"
            "1,INV-1,\"Maju, Jaya\",2024-01-05,,unpaid,1234.50,0.00,1234.50\n"
            "2,INV-2,\"Toko \"\"Besar\"\"\",2024-01-05,2024-02-01,unpaid,0.00,0.00,0.00\n"
            "3,\"\\.\",\" Awal\",2024-01-05,,unpaid,-1500.00,0.00,-1500.00\n"
            "4,INV-4,'=HYPERLINK(1),2024-01-05,,unpaid,10.01,0.00,10.01\n");
  // An export without rows still has its mark and header.
  EXPECT_EQ(WriteCSV(kDebts, {}),
            "\xEF\xBB\xBF"
            "id,po_number,supplier,order_date,due_date,status,total_amount,paid_amount,"
            "remaining_amount\n");
  // The category -other gets an apostrophe but the negative amount does not, because only text
  // cells are guarded. -0.005 printing as -0.01 shows that a half rounds away from zero.
  CSVRow flow = Row(9, "CF-1", "", "-0.005");
  flow.kind = "expense";
  flow.category = "-other";
  EXPECT_EQ(WriteCSV(kCashflow, {flow}),
            "\xEF\xBB\xBF"
            "id,transaction_number,type,category,transaction_date,amount\n"
            "9,CF-1,expense,'-other,2024-01-05,-0.01\n");
}

}  // namespace
}  // namespace reports
