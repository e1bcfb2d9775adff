// The order rules and converters, as tables of cases.
#include "internal/sales/model.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/sales/errors.hpp"
#include "internal/sales/testsupport_checks.hpp"
#include "pkg/jsonx/describe.hpp"

namespace sales {
namespace {

using test_checks::D;
using OptText = std::optional<std::string>;

// The paid amount is looked at first: 0 of 0 stays "unpaid" even though the two amounts are equal,
// while 100 of 100 is "paid". Any payment against a zero total, as in 0 and 5, counts as partial.
TEST(OrderRules, DerivedPaymentStatus) {
  struct Case {
    const char* total;
    const char* paid;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"0", "0", "unpaid"},
           {"100", "150", "partially_paid"},
           {"100", "100", "paid"},
           {"100", "0", "unpaid"},
           {"100", "40", "partially_paid"},
           {"0", "5", "partially_paid"},
       }) {
    EXPECT_EQ(PaymentStatus(D(c.total), D(c.paid)), c.want) << c.total << " / " << c.paid;
  }
}

// Pins the order in which the sources of a method are asked: the latest payment, the bracketed tag
// in the notes, cash words in the notes, and last the "pos" order type, which falls back to cash.
// Tag values come out in lower case with inner blanks joined, so "Transfer Bank" gives
// "transfer_bank". A blank or unclosed tag counts as no tag, and a regular order without a source
// gets an empty string.
TEST(OrderRules, DerivedPaymentMethod) {
  struct Case {
    const char* name;
    std::string latest_payment;
    OptText notes;
    const char* order_type;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"latest payment wins over the tag", "qris", "[Metode: Transfer]", "regular", "qris"},
           {"tag", "", "[Metode: Transfer] kirim pagi", "regular", "transfer"},
           {"tag without a blank", "", "[metode:transfer]", "regular", "transfer"},
           {"two words joined", "", "[Metode: Transfer Bank]", "regular", "transfer_bank"},
           {"blank tag falls to the cash test", "", "[Metode:   ] bayar tunai", "regular", "cash"},
           {"blank tag without cash words", "", "[Metode:   ] kirim", "regular", ""},
           {"empty tag", "", "[Metode:]", "pos", "cash"},
           {"unclosed tag", "", "[Metode: transfer", "regular", ""},
           {"pos with neither", "", std::nullopt, "pos", "cash"},
           {"pos with a tag", "", "[Metode: QRIS]", "pos", "qris"},
           {"regular with neither", "", std::nullopt, "regular", ""},
           {"cash words without a tag", "", "COD ya", "ecommerce", "cash"},
       }) {
    // The case name goes into the failure text because several rows share the same order type and
    // expected method.
    EXPECT_EQ(DerivedPaymentMethod(c.latest_payment, c.notes, c.order_type), c.want) << c.name;
  }
}

// Words have to match whole. "(COD)" and "cod." count because punctuation ends a word, whereas
// "barcode" and "cod123" do not, since letters or digits run on. Inside a tag the same holds: "COD
// bank" is cash and "Codex" is not.
TEST(OrderRules, CashOrderOnlyFromTagOrWholeWords) {
  struct Case {
    OptText notes;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"[Metode: COD]", true},
           {"[metode:cash]", true},
           {"[Metode:  tunai] antar sore", true},
           {"bayar di tempat", true},
           {"Bayar tunai", true},
           {"Metode: Cash", true},
           {"cod", true},
           {"(COD) rumah hijau", true},
           {"pembayaran: cod.", true},
           {"barcode", false},
           {"decode", false},
           {"metode: cashback", false},
           {"[Metode: Cashback]", false},
           {"[Metode: Codex]", false},
           {"[Metode: COD bank]", true},
           {"kode cod123", false},
           {"[Metode: Transfer] kode voucher", false},
           {"bayar tunaikan", false},
           {"", false},
           {std::nullopt, false},
       }) {
    EXPECT_EQ(IsCashOrder(c.notes), c.want) << c.notes.value_or("<none>");
  }
}

// Letter case and brackets do not matter, but the whole phrase does: "ambil" alone or a street
// called "Ambil" is no pickup. PICKUP_ADDRESS in order_queries.cpp searches for the same two
// phrases in SQL, so a phrase changed on one side has to change on the other or the list filter
// and this test of an order will disagree.
TEST(OrderRules, PickupOrder) {
  struct Case {
    OptText address;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"AMBIL SENDIRI", true},
           {"Ambil di toko Cabang Utara", true},
           {"[ambil sendiri]", true},
           {"[Ambil di Toko]", true},
           {"Jl. Ambil 3", false},
           {"ambil", false},
           {"", false},
           {std::nullopt, false},
       }) {
    SalesOrder o;
    o.shipping_address = c.address;
    EXPECT_EQ(IsPickupOrder(&o), c.want) << c.address.value_or("<none>");
  }
  // A null order is a permitted argument and reads as no pickup, so callers need no check of their
  // own.
  EXPECT_FALSE(IsPickupOrder(nullptr));
}

// Covers how the conditions combine. A transfer, QRIS, gateway or VA order needs money first while
// something is still owed, so 40 of 100 still requires it and 100 of 100 does not. Credit days, a
// zero total or a cash tag in the notes lift the demand. Cash, COD, tempo and credit stay exempt
// even when the notes mention a transfer; for another method such as "giro" the notes decide.
TEST(OrderRules, UpfrontPaymentRequired) {
  struct Case {
    const char* name;
    const char* method;
    OptText notes;
    int32_t terms;
    const char* total;
    const char* paid;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"transfer unpaid", "transfer", std::nullopt, 0, "100", "0", true},
           {"qris unpaid", "QRIS", std::nullopt, 0, "100", "0", true},
           {"gateway partly paid", "gateway", std::nullopt, 0, "100", "40", true},
           {"va unpaid", "va", std::nullopt, 0, "100", "0", true},
           {"transfer paid in full", "transfer", std::nullopt, 0, "100", "100", false},
           {"transfer with credit days", "transfer", std::nullopt, 30, "100", "0", false},
           {"transfer with zero total", "transfer", std::nullopt, 0, "0", "0", false},
           {"cash", "cash", "transfer dulu", 0, "100", "0", false},
           {"cod method", "COD", std::nullopt, 0, "100", "0", false},
           {"tempo", "tempo", "transfer", 0, "100", "0", false},
           {"credit", "credit", std::nullopt, 0, "100", "0", false},
           {"cash notes", "transfer", "[Metode: COD]", 0, "100", "0", false},
           {"other method, notes say transfer", "giro", "mohon Transfer ke BCA", 0, "100", "0",
            true},
           {"other method, notes say transfer, paid", "giro", "transfer", 0, "100", "100", false},
           {"other method without transfer", "giro", "kirim pagi", 0, "100", "0", false},
           {"no method at all", "", std::nullopt, 0, "100", "0", false},
       }) {
    // A fresh order for each row keeps values of the previous case from leaking into the next one.
    SalesOrder o;
    o.payment_method = c.method;
    o.notes = c.notes;
    o.payment_terms = c.terms;
    o.total_amount = D(c.total);
    o.paid_amount = D(c.paid);
    EXPECT_EQ(IsUpfrontPaymentRequired(&o), c.want) << c.name;
  }
  EXPECT_FALSE(IsUpfrontPaymentRequired(nullptr));
}

// Outer blanks are trimmed and letters raised before the comparison, so "  noo " becomes "NOO".
// Text that is blank after trimming turns into null and is accepted; blanks inside, as in "N O O",
// are not removed and make the value invalid.
TEST(OrderRules, NormalizeSourceType) {
  struct Case {
    OptText in;
    OptText want;
    // When set, the call has to throw and the wanted value is not looked at.
    bool fails;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt, false},
           {"  noo ", "NOO", false},
           {"ec", "EC", false},
           {"AO", "AO", false},
           {"   ", std::nullopt, false},
           {"", std::nullopt, false},
           {"xyz", std::nullopt, true},
           {"N O O", std::nullopt, true},
       }) {
    if (c.fails) {
      try {
        NormalizeSourceType(c.in);
        // Reached only when nothing was thrown. The failure is recorded without leaving the test,
        // so the remaining rows still run, and reading the optional is fine because each failing
        // row carries a value.
        ADD_FAILURE() << "accepted " << *c.in;
      } catch (const errors::Error& e) {
        EXPECT_EQ(e.Message(), "source_type must be one of NOO, EC, AO");
      }
    } else {
      EXPECT_EQ(NormalizeSourceType(c.in), c.want) << c.in.value_or("<none>");
    }
  }
}

// Both the shape and the calendar are checked: 29 February passes for 2024 and fails for 2023, and
// a one-digit month or a trailing time is refused. Refusal means null, not an exception, which the
// list filters rely on to ignore a bad date.
TEST(OrderRules, DateOrNil) {
  struct Case {
    const char* in;
    OptText want;
  };
  for (const Case& c : std::vector<Case>{
           {"2024-03-09", "2024-03-09"},
           {"2024-02-29", "2024-02-29"},
           {"2023-02-29", std::nullopt},
           {"2024-3-9", std::nullopt},
           {"2024-03-9", std::nullopt},
           {"", std::nullopt},
           {"2024-13-01", std::nullopt},
           {"2024-03-09T10:00:00Z", std::nullopt},
           {"abcd-ef-gh", std::nullopt},
       }) {
    EXPECT_EQ(DateOrNil(c.in), c.want) << c.in;
  }
}

// Each row upsets one value to show its own fallback. A quantity of 3 with base quantity 0 gives
// base 3, while 2 units of factor 12 keep their stored 24. A fractional minimum such as 0.5 is
// valid and must not be raised to 1.
TEST(Converters, ItemSnapshotFallbacks) {
  struct Case {
    const char* name;
    const char* factor;
    const char* quantity;
    const char* base;
    const char* min;
    const char* want_factor;
    const char* want_base;
    const char* want_min;
  };
  for (const Case& c : std::vector<Case>{
           {"factor 0 stored as 1", "0", "2", "2", "1", "1", "2", "1"},
           {"base 0 takes the quantity", "1", "3", "0", "1", "1", "3", "1"},
           {"negative minimum stored as 1", "12", "2", "24", "-4", "12", "24", "1"},
           {"values kept", "12", "2", "24", "0.5", "12", "24", "0.5"},
       }) {
    SOItem line;
    line.conversion_factor = D(c.factor);
    line.quantity = D(c.quantity);
    line.base_quantity = D(c.base);
    line.min_purchase = D(c.min);
    CreateSalesOrderItemParams p = CreateItemParams(line);
    EXPECT_EQ(p.conversion_factor, D(c.want_factor)) << c.name;
    EXPECT_EQ(p.base_quantity, D(c.want_base)) << c.name;
    EXPECT_EQ(p.min_purchase, D(c.want_min)) << c.name;
  }
}

// The single-order and the list conversion are run on the same row, changing only what should
// change the result. As a till sale the 30 credit days become 0; as a regular order they survive.
TEST(Converters, OrderFromRowDerivesAndShapesTheRecord) {
  GetSalesOrderByIDRow row;
  row.id = 7;
  row.so_number = "TRX-202401-000001";
  row.customer_id = 3;
  row.order_date = "2024-01-05";
  row.status = "invoiced";
  row.order_type = "pos";
  row.payment_terms = 30;
  row.total_amount = D("100");
  row.paid_amount = D("100");

  SalesOrder o = OrderFromRow(row);
  EXPECT_EQ(o.payment_terms, 0);
  // The row has neither a payment method nor notes, so cash can come only from the "pos" order
  // type.
  EXPECT_EQ(o.payment_method, "cash");
  EXPECT_EQ(o.payment_status, "paid");

  // The record is written out and parsed back because the difference between a null key and an
  // absent one shows only in the JSON.
  boost::json::object j = boost::json::parse(jsonx::ToJSON(o)).as_object();
  // Always present, null when unset.
  for (const char* key : {"warehouse_id", "sales_id", "supervisor_id", "store_id", "source_type",
                          "shipping_address", "notes", "delivery_date"}) {
    // Asserted rather than expected, since at() on the next line throws for a key that is not
    // there.
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_TRUE(j.at(key).is_null()) << key;
  }
  // Omitted when unset or empty.
  for (const char* key :
       {"customer_name", "sales_name", "warehouse_name", "cashier_name", "line_count", "item_qty",
        "supervisor_name", "received_proof_url", "items", "invoice", "snap", "qris"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }

  ListSalesOrdersRow list_row;
  // Assigns the base part alone, which leaves the columns that only the list has at their defaults
  // for the checks below.
  static_cast<GetSalesOrderByIDRow&>(list_row) = row;
  list_row.order_type = "regular";
  list_row.notes = "[Metode: Transfer]";
  SalesOrder l = OrderFromListRow(list_row);
  EXPECT_EQ(l.payment_terms, 30);
  EXPECT_EQ(l.payment_method, "transfer");
  // An unset cashier name and line count are dropped from the record, unlike the quantity checked
  // next.
  EXPECT_FALSE(l.cashier_name.has_value());
  EXPECT_FALSE(l.line_count.has_value());
  ASSERT_TRUE(l.item_qty.has_value());  // written even when 0
  boost::json::object lj = boost::json::parse(jsonx::ToJSON(l)).as_object();
  // Quantities travel as JSON strings, so the comparison is with "0" and not with the number 0.
  EXPECT_EQ(lj.at("item_qty"), "0");
}

TEST(Converters, PaymentAndInvoiceParams) {
  Payment p;
  // The one-digit month fails the strict date form, so the parameter is expected to be null
  // instead of a repaired date.
  p.payment_date = "2024-1-05";
  CreatePaymentParams pp = CreatePaymentParamsOf(p);
  EXPECT_FALSE(pp.payment_date.has_value());
  EXPECT_FALSE(pp.created_by.has_value());
  EXPECT_FALSE(pp.notes.has_value());
  p.created_by = 9;
  p.payment_date = "2024-01-05";
  pp = CreatePaymentParamsOf(p);
  EXPECT_EQ(pp.created_by, 9);
  EXPECT_EQ(pp.payment_date, "2024-01-05");

  Invoice inv;
  inv.sales_order_id = 4;
  inv.invoice_date = "2024-01-05";
  // An empty due date has to reach the insert as null, because an empty string is no valid date
  // for PostgreSQL.
  inv.due_date = "";
  CreateInvoiceParams ip = CreateInvoiceParamsOf(inv);
  EXPECT_EQ(ip.sales_order_id, 4);
  EXPECT_EQ(ip.invoice_date, "2024-01-05");
  EXPECT_FALSE(ip.due_date.has_value());
}

// Three states lead into picking, since an order may be invoiced or paid before its goods are
// handled. From there the chain is single: picking, shipped, delivered.
TEST(OrderRules, FulfilmentSuccessor) {
  EXPECT_EQ(FulfilmentSuccessor("confirmed"), "picking");
  EXPECT_EQ(FulfilmentSuccessor("invoiced"), "picking");
  EXPECT_EQ(FulfilmentSuccessor("paid"), "picking");
  EXPECT_EQ(FulfilmentSuccessor("picking"), "shipped");
  EXPECT_EQ(FulfilmentSuccessor("shipped"), "delivered");
  // States that still await approval and the two final ones have no next step, which is told by an
  // empty optional.
  for (const char* s : {"draft", "pending_approval", "delivered", "cancelled"}) {
    EXPECT_FALSE(FulfilmentSuccessor(s).has_value()) << s;
  }
}

}  // namespace
}  // namespace sales
