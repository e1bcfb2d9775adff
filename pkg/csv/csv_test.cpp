/*
 * Pins the exact bytes the CSV functions produce. Tables of inputs run through Field and
 * RecordWriter, with the export options on and off, and whole records check the commas and the
 * line ending.
 */
#include "pkg/csv/csv.hpp"

#include <gtest/gtest.h>

#include <string>

namespace csv {
namespace {

TEST(CSV, FieldQuotingWithAndWithoutTheExportOptions) {
  const Options plain;
  // Filled by position: quote_backslash_dot, then guard_formulas. Field reads only the first, so
  // the second has no effect in this test.
  const Options exports{true, true};
  struct Case {
    std::string in, want_plain, want_export;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Toko Maju", "Toko Maju", "Toko Maju"},
      {"Maju, Jaya", "\"Maju, Jaya\"", "\"Maju, Jaya\""},
      {"Toko \"Besar\"", "\"Toko \"\"Besar\"\"\"", "\"Toko \"\"Besar\"\"\""},
      {" Awal", "\" Awal\"", "\" Awal\""},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\"", "\"\xC2\xA0nbsp\""},
      {"baris\nbaru", "\"baris\nbaru\"", "\"baris\nbaru\""},
      {"\\.", "\\.", "\"\\.\""},
      {"\\.x", "\\.x", "\\.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string a, b;
    Field(a, c.in, plain);
    Field(b, c.in, exports);
    EXPECT_EQ(a, c.want_plain);
    EXPECT_EQ(b, c.want_export);
  }
}

TEST(CSV, TextCellsThatSpreadsheetsRunAreDefusedNumbersStayPlain) {
  const Options guarded{true, true};
  struct Case {
    std::string in, want;
  };
  // The guard runs before the quoting rule. The apostrophe moves a leading tab off the first
  // place, so that cell no longer begins with white space and stays unquoted; a carriage return
  // forces quotes wherever it stands.
  const Case cases[] = {
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+62812", "'+62812"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTab", "'\tTab"},
      {"\rCR", "\"'\rCR\""},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    RecordWriter(out, guarded).Text(c.in);
    EXPECT_EQ(out, c.want);
  }
  std::string out;
  RecordWriter w(out, guarded);
  // Both cells begin with a minus, but only the one sent through Text gains an apostrophe.
  w.Number("-1500.00").Text("-x").Number("7");
  w.End();
  EXPECT_EQ(out, "-1500.00,'-x,7\n");
  // Without the guard a text cell is written by the quoting rule alone.
  out.clear();
  const Options plain;
  RecordWriter(out, plain).Text("=1+1");
  EXPECT_EQ(out, "=1+1");
}

TEST(CSV, RecordEndsWithALineFeedOnly) {
  std::string out;
  Record(out, {"a", "", "b,c"});
  EXPECT_EQ(out, "a,,\"b,c\"\n");
}

}  // namespace
}  // namespace csv
