// Document shapers, id lookup and the completion of analytical and slip data.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "internal/reportproxy/proxy.hpp"

namespace reportproxy {
namespace json = boost::json;

namespace {

// Only a JSON number counts; a text holding digits reads as 0.
double Num(const json::object& o, std::string_view key) {
  // A key that is not there, a null and a text give the same 0 as a real zero, so callers that
  // treat 0 as "not given" cannot tell these cases apart.
  const json::value* v = o.if_contains(key);
  if (!v) return 0;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  // Boost.JSON keeps integers above the signed 64-bit range as unsigned, so both integer kinds
  // have to be read. The cast to double is exact only up to 2^53.
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  return 0;
}

// A non-empty JSON text, else the fallback.
std::string Text(const json::object& o, std::string_view key, std::string_view fallback = "") {
  const json::value* v = o.if_contains(key);
  // An empty text counts as not given, so a line with "unit": "" prints the fallback "Pcs". A
  // number under the key takes the fallback too, as nothing is converted to text.
  if (v && v->is_string() && !v->get_string().empty()) return std::string(v->get_string());
  return std::string(fallback);
}

// Keeps the caller's value with its JSON type. An absent key becomes null, so the output still has
// the key, where Text would put a fallback text.
json::value Copied(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v ? *v : json::value(nullptr);
}

// Integer part, toward zero, clamped to the 64-bit range.
int64_t Trunc(double d) {
  // NaN compares false with both limits below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return 0;
  // The limit sits a little under INT64_MAX (about 9.223e18), which a double cannot hold exactly.
  // Infinity and values from 9.2e18 up become INT64_MAX instead of overflowing the cast.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  // 1999.9 gives 1999 and -1999.9 gives -1999; amounts are cut here, not rounded as in Whole.
  return static_cast<int64_t>(std::trunc(d));
}

// "%.0f": halves to the even neighbour.
std::string NoDecimals(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", d);
  std::string s = buf;
  // A small negative such as -0.4 is formatted as "-0"; the sign is dropped so that the page shows
  // a plain 0.
  return s == "-0" ? "0" : s;
}

// The text form of the rounding in Whole, for decimal quantities. NoDecimals works on doubles and
// treats halves differently: 2.5 becomes "3" here and "2" there.
std::string Rounded(const decimal::Decimal& d) { return d.Round(0).String(); }

// Whole rupiah, halves away from zero: the figure the engine prints for the
// delivery order's fractional amounts too, so both documents agree.
int64_t Whole(const decimal::Decimal& d) { return d.Round(0).IntPart(); }

// A blank line to sign on, where no name is known.
constexpr std::string_view kSignatureLine = "(______________________)";

// Whole-rupiah totals that add up on the page: subtotal - discount + tax +
// shipping + rounding = grand total, and paid + remaining = grand total.
json::object PrintedTotals(const decimal::Decimal& subtotal, const decimal::Decimal& discount,
                           const decimal::Decimal& tax, const decimal::Decimal& shipping,
                           const decimal::Decimal& grand, const decimal::Decimal& paid) {
  // Each amount is rounded alone, so the rounded parts need not add up to the rounded grand total;
  // the rounding entry below takes up the difference.
  const int64_t s = Whole(subtotal), d = Whole(discount), t = Whole(tax), sh = Whole(shipping);
  const int64_t g = Whole(grand), p = Whole(paid);
  // With subtotal 100.4, tax 10.4 and grand total 110.8 the page shows 100, 10 and 111, so
  // rounding is 111 - 110 = 1. It absorbs any gap between the parts and the grand total, not just
  // fractions. The remaining amount is negative when more was paid than the grand total.
  return {{"subtotal", s},      {"discount_amount", d},   {"tax_amount", t},
          {"shipping_cost", sh}, {"rounding", g - (s - d + t + sh)}, {"grand_total", g},
          {"paid_amount", p},   {"remaining_amount", g - p}};
}

// Looks the status code up in a small table of Indonesian labels. The match is exact, including
// case.
std::string POStatusLabel(std::string_view status) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"draft", "Draf"},       {"approved", "Disetujui"},         {"sent", "Dikirim ke Pemasok"},
      {"partial", "Diterima Sebagian"}, {"received", "Diterima"}, {"paid", "Lunas"},
      {"cancelled", "Dibatalkan"}};
  for (const auto& [code, label] : kLabels) {
    if (code == status) return std::string(label);
  }
  // A code that is not in the table is printed as it stands, so a new status still shows something
  // until it gets a label.
  return std::string(status);
}

// Returned by value so that a shaper can add its own keys; both invoice shapers put logo_url on
// top of it.
json::object CompanyBlock(const Company& c) {
  return {{"name", c.name}, {"address", c.address}, {"phone", c.phone}};
}

// The caller decides what absent notes look like: the shapers of stored documents pass an empty
// text, those of caller data pass null through Copied. The print time is taken at this call, and
// the shapers add further keys such as created_by or driver_name to the result.
json::object Meta(json::value notes, std::string_view printed_by) {
  return {{"notes", std::move(notes)}, {"printed_at", PrintedNow()}, {"printed_by", printed_by}};
}

// Gives null when the key is absent or holds something other than an array. The pointer refers
// into d, so it is valid only while d lives unchanged.
const json::array* Items(const json::object& d) {
  const json::value* v = d.if_contains("items");
  return v && v->is_array() ? &v->get_array() : nullptr;
}

// Caller lines of invoices and purchase orders; the sum of their subtotals.
json::array CallerLines(const json::object& d, bool invoice, int64_t& sum) {
  json::array out;
  // Reset before the early return, so a document without items leaves the caller with 0 and not an
  // old value.
  sum = 0;
  const json::array* items = Items(d);
  if (!items) return out;
  for (const json::value& e : *items) {
    // An entry that is not an object is skipped whole: it gives no line and adds nothing to the
    // sum.
    if (!e.is_object()) continue;
    const json::object& l = e.get_object();
    const double qty = Num(l, "quantity");
    // The price is cut to whole rupiah before it is multiplied, so the derived subtotal follows
    // from the price that is printed: 1500.75 counts as 1500.
    const int64_t price = Trunc(Num(l, "unit_price"));
    int64_t subtotal = Trunc(Num(l, "subtotal"));
    // A subtotal of 0 after truncation is taken as not given and is derived. Quantity 1.5 at price
    // 1001 makes 1501.5, cut to 1501.
    if (subtotal == 0) subtotal = Trunc(qty * static_cast<double>(price));
    // Adds the truncated amounts as printed, so the total equals the sum of the column on the
    // page.
    sum += subtotal;
    // The quantity goes out as text while the amounts stay JSON numbers; readers of the document
    // depend on that difference in type.
    json::object line{{"product_code", Text(l, "product_code")},
                      {"product_name", Text(l, "product_name")},
                      {"quantity", NoDecimals(qty)},
                      {"unit", Text(l, "unit", "Pcs")},
                      {"unit_price", price},
                      {"discount", 0},
                      {"subtotal", subtotal}};
    (void)invoice;
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

// Writes whole values as JSON integers, so 1500.0 becomes 1500 while 1500.5 stays a double. The
// limit of 9e15 lies just under 2^53, below which a double holds each integer exactly. NaN and
// infinity fail the test and never reach the cast.
json::value JSONNumber(double d) {
  if (std::trunc(d) == d && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
  return d;
}

namespace {
// Formats in the time zone of the process, using localtime_r because it fills a caller's struct
// rather than a shared static one. The longest format used here needs 16 characters and the
// terminator; a format that outgrows the 32-byte buffer would leave its content unspecified.
std::string FormatLocal(std::chrono::system_clock::time_point t, const char* format) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}
}  // namespace

std::string FormatDate(std::chrono::system_clock::time_point t) {
  return FormatLocal(t, "%d/%m/%Y");
}

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  return FormatLocal(t, "%d/%m/%Y %H:%M");
}

std::string PrintedNow() { return FormatTimestamp(std::chrono::system_clock::now()); }

// Adds days of exactly 24 hours to the current instant before formatting. The preview shapers use
// it for their default due and expected dates, 14 and 7 days ahead.
std::string PrintedToday(int plus_days) {
  return FormatDate(std::chrono::system_clock::now() + std::chrono::days(plus_days));
}

// Looks for the first positive id, trying each key in the query before any key in the data. A
// later key in the query therefore beats an earlier key in the data. The result 0 means that no
// usable id was found.
int64_t FindID(const Query& q, const json::value& data,
               std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    const auto v = q(k);
    if (!v || v->empty()) continue;
    // std::stoll throws on text that is no number and on one out of range. Both are swallowed, so
    // a bad query value leads on to the next key and does not fail the request.
    try {
      size_t used = 0;
      const long long id = std::stoll(*v, &used, 10);
      // The whole text must be consumed: "12abc" parses as 12 with used = 2, but its size is 5, so
      // it is refused. Zero and negative ids are refused as well.
      if (used == v->size() && id > 0) return id;
    } catch (const std::exception&) {
    }
  }
  // Data that is null, an array or a plain value has no keys to search.
  if (!data.is_object()) return 0;
  const json::object& o = data.get_object();
  for (std::string_view k : keys) {
    const json::value* v = o.if_contains(k);
    if (!v) continue;
    // Starts at 0 for each key, so a boolean, a null or an unparsable text falls through to the
    // next key.
    int64_t id = 0;
    // An unsigned value above INT64_MAX counts as no id, since the cast would turn it negative. A
    // double is cut toward zero: 12.9 gives 12, while 0.9 gives 0 and is passed over.
    if (v->is_int64()) id = v->get_int64();
    else if (v->is_uint64()) id = v->get_uint64() > INT64_MAX ? 0 : static_cast<int64_t>(v->get_uint64());
    else if (v->is_double()) id = Trunc(v->get_double());
    else if (v->is_string()) {
      const std::string s(v->get_string());
      try {
        size_t used = 0;
        const long long n = std::stoll(s, &used, 10);
        // Same whole-text rule as for the query; the sign is checked below, once for all JSON
        // types.
        if (used == s.size()) id = n;
      } catch (const std::exception&) {
      }
    }
    if (id > 0) return id;
  }
  return 0;
}

// Builds the printed invoice from the stored one, filling gaps from the print facts. Amounts are
// rounded to whole rupiah for the page, and PrintedTotals makes the totals agree.
json::object ShapeInvoiceData(const finance::InvoicePrint& doc, const Company& c,
                              std::string_view printed_by) {
  const finance::Invoice& inv = doc.invoice;
  const finance::InvoicePrintFacts& f = doc.facts;
  json::object company = CompanyBlock(c);
  company["logo_url"] = "";
  json::array items;
  int64_t line_sum = 0;  // of the printed amounts
  for (const finance::InvoiceItem& it : inv.items) {
    // Rounds each line before adding: two lines of 100.5 count as 101 + 101 = 202, matching the
    // printed column, not the exact 201.
    line_sum += Whole(it.subtotal);
    std::string unit;
    // Units come in a list of their own and are matched by item id. An item without a match prints
    // an empty unit.
    for (const finance::InvoiceLineUnit& u : doc.units) {
      if (u.id == it.id) unit = u.unit;
    }
    items.push_back(json::object{{"product_code", it.product_code},
                                 {"product_name", it.product_name},
                                 {"quantity", it.quantity.String()},
                                 {"unit", unit},
                                 {"unit_price", Whole(it.unit_price)},
                                 {"discount", Whole(it.discount_amount)},
                                 {"subtotal", Whole(it.subtotal)}});
  }
  const bool billed_order = inv.sales_order_id > 0;
  // An invoice stored before it carried its order's figures holds 0 for
  // them; the order's own are printed then.
  decimal::Decimal subtotal = inv.subtotal;
  decimal::Decimal tax = inv.tax_amount;
  // Both figures must be zero. An invoice with a subtotal and no tax keeps its own numbers, so the
  // two are never mixed from different sources.
  if (billed_order && subtotal.IsZero() && tax.IsZero()) {
    subtotal = f.order_subtotal;
    tax = f.order_tax;
  }
  // Last resort when neither the invoice nor its order gives a subtotal: the printed lines are
  // added up. The test looks at the integer part, so an amount below one rupiah also counts as
  // none.
  if (subtotal.IntPart() == 0) subtotal = decimal::Decimal::FromInt(line_sum);
  // Discount and shipping are taken from the order alone. Without an order both print as 0, and
  // any difference from the invoice's total shows up as rounding.
  const decimal::Decimal discount = billed_order ? f.order_discount : decimal::Decimal();
  const decimal::Decimal shipping = billed_order ? f.order_shipping : decimal::Decimal();
  std::string so_number = inv.so_number.empty() ? f.so_number : inv.so_number;
  // Falls back in steps: the name on the invoice, then the one in the facts, then a label built
  // from the id, such as "Customer #42".
  std::string name = !inv.customer_name.empty() ? inv.customer_name : f.customer_name;
  if (name.empty()) name = "Customer #" + std::to_string(inv.customer_id);
  return {
      {"company", std::move(company)},
      {"invoice",
       json::object{{"id", inv.id},
                    {"number", inv.invoice_number},
                    {"date", inv.invoice_date},
                    {"due_date", inv.due_date},
                    {"status", inv.status},
                    {"so_number", std::move(so_number)}}},
      {"customer",
       json::object{{"id", inv.customer_id},
                    {"name", std::move(name)},
                    {"address", f.customer_address.empty() ? "-" : f.customer_address},
                    {"phone", f.customer_phone.empty() ? "-" : f.customer_phone}}},
      {"items", std::move(items)},
      {"totals", PrintedTotals(subtotal, discount, tax, shipping, inv.total_amount,
                               inv.paid_amount)},
      {"meta", Meta(inv.notes ? json::value(*inv.notes) : json::value(""), printed_by)},
  };
}

// Shapes an invoice from the caller's JSON instead of a stored document. Fields left out get
// preview defaults, and there is no id in the result.
json::object ShapeInvoiceMap(const json::object& d, const Company& c,
                             std::string_view printed_by) {
  json::object company = CompanyBlock(c);
  company["logo_url"] = "";
  int64_t sum = 0;
  json::array items = CallerLines(d, true, sum);
  // The caller's total wins when it is not zero; otherwise the sum of the lines is used. The
  // subtotal stays the sum of the lines either way, so the two can differ.
  int64_t grand = Trunc(Num(d, "total_amount"));
  if (grand == 0) grand = sum;
  return {
      {"company", std::move(company)},
      {"invoice",
       json::object{{"number", Text(d, "invoice_number", "INV-PREVIEW")},
                    {"date", Text(d, "invoice_date", PrintedToday())},
                    {"due_date", Text(d, "due_date", PrintedToday(14))},
                    {"status", Copied(d, "status")}}},
      {"customer",
       json::object{{"name", Text(d, "customer_name", "Pelanggan Umum")},
                    {"address", "-"},
                    {"phone", "-"}}},
      {"items", std::move(items)},
      {"totals",
       json::object{{"subtotal", sum},
                    {"discount_amount", 0},
                    {"tax_amount", 0},
                    {"grand_total", grand},
                    {"paid_amount", 0},
                    {"remaining_amount", grand}}},
      {"meta", Meta(Copied(d, "notes"), printed_by)},
  };
}

// Builds the printed purchase order from the stored one. It shares PrintedTotals with the invoice,
// so its totals carry the same rounding entry.
json::object ShapePOData(const purchasing::PurchaseOrder& po, const Company& c,
                         std::string_view printed_by) {
  json::array items;
  for (const purchasing::POItem& it : po.items) {
    items.push_back(json::object{{"product_code", it.product_code},
                                 {"product_name", it.product_name},
                                 {"quantity", it.quantity.String()},
                                 {"unit", it.unit_symbol},
                                 {"unit_price", Whole(it.unit_price)},
                                 {"discount", Whole(it.discount)},
                                 {"subtotal", Whole(it.subtotal)}});
  }
  json::object meta = Meta(po.notes ? json::value(*po.notes) : json::value(""), printed_by);
  // Without a stored creator, the user who prints the document is named instead.
  meta["created_by"] = po.created_by_name.empty() ? std::string(printed_by) : po.created_by_name;
  // Nobody's name where nobody approved: a line to sign on.
  meta["approved_by"] =
      po.approved_by_name.empty() ? std::string(kSignatureLine) : po.approved_by_name;
  // An order may lack an expected or due date; the page then shows a dash.
  auto date_or_dash = [](const std::optional<date::year_month_day>& d) {
    return d ? timeutil::BusinessClock::FormatDate(*d) : std::string("-");
  };
  // The default Decimal stands for shipping, which is not read from the purchase order, so
  // shipping_cost prints as 0.
  json::object totals = PrintedTotals(po.subtotal, po.discount_amount, po.tax_amount,
                                      decimal::Decimal(), po.total_amount, po.paid_amount);
  return {
      {"company", CompanyBlock(c)},
      {"po",
       json::object{{"id", po.id},
                    {"number", po.po_number},
                    {"order_date", timeutil::BusinessClock::FormatDate(po.order_date)},
                    {"expected_date", date_or_dash(po.expected_date)},
                    {"due_date", date_or_dash(po.due_date)},
                    {"status", po.status},
                    {"status_label", POStatusLabel(po.status)}}},
      {"supplier",
       json::object{{"name", po.supplier_name},
                    {"address", po.supplier_address.value_or("")},
                    {"phone", po.supplier_phone.value_or("")}}},
      {"warehouse", json::object{{"name", po.warehouse_name}}},
      {"items", std::move(items)},
      {"totals", std::move(totals)},
      {"meta", std::move(meta)},
  };
}

// Shapes a purchase order from the caller's JSON. Dates, status, warehouse and approver are set
// here and not read from the data, and the grand total is the sum of the lines even if the data
// holds a total_amount.
json::object ShapePOMap(const json::object& d, const Company& c, std::string_view printed_by) {
  int64_t sum = 0;
  json::array items = CallerLines(d, false, sum);
  json::object meta = Meta(Copied(d, "notes"), printed_by);
  meta["created_by"] = printed_by;
  meta["approved_by"] = "Manager Purchasing";
  return {
      {"company", CompanyBlock(c)},
      {"po",
       json::object{{"number", Text(d, "po_number", "PO-PREVIEW")},
                    {"order_date", PrintedToday()},
                    {"expected_date", PrintedToday(7)},
                    {"status", "approved"}}},
      {"supplier",
       json::object{{"name", Text(d, "supplier_name", "Supplier Umum")},
                    {"address", "-"},
                    {"phone", "-"}}},
      {"warehouse", json::object{{"name", "Gudang Pusat"}}},
      {"items", std::move(items)},
      {"totals",
       json::object{{"subtotal", sum},
                    {"discount_amount", 0},
                    {"tax_amount", 0},
                    {"grand_total", sum},
                    {"paid_amount", 0},
                    {"remaining_amount", sum}}},
      {"meta", std::move(meta)},
  };
}

// Builds the printed delivery order from the stored one. Unlike invoices, amounts keep their
// fractions, and the sum stays decimal until it is written out.
json::object ShapeDOData(const distribution::DeliveryOrderPrint& doc, const Company& c,
                         std::string_view printed_by) {
  const distribution::DeliveryOrder& d = doc.order;
  const distribution::DeliveryPrintFacts& f = doc.facts;
  json::array items;
  decimal::Decimal sum;
  for (const distribution::DeliveryOrderItem& it : d.items) {
    // Stays null when no print line has this item's id; that decides below where both the amount
    // and the unit come from.
    const distribution::DeliveryPrintLine* printed = nullptr;
    for (const distribution::DeliveryPrintLine& l : doc.lines) {
      if (l.id == it.id) printed = &l;
    }
    // A matching print line settles the amount, even when it is 0. The item's own subtotal counts
    // only without one.
    decimal::Decimal subtotal = printed ? printed->amount : it.subtotal;
    // Derives the amount only when there is no print line, no stored subtotal and a known price.
    // The shipped quantity is used, or the requested one while nothing is shipped: 0 shipped and 4
    // requested at 1500 give 6000.
    if (!printed && subtotal.IsZero() && !it.unit_price.IsZero()) {
      const decimal::Decimal& qty =
          it.shipped_quantity.IsZero() ? it.requested_quantity : it.shipped_quantity;
      subtotal = it.unit_price * qty;
    }
    sum = sum + subtotal;
    items.push_back(json::object{{"product_code", it.product_code},
                                 {"product_name", it.product_name},
                                 {"quantity_requested", it.requested_quantity.String()},
                                 {"quantity_shipped", it.shipped_quantity.String()},
                                 {"quantity_delivered", it.delivered_quantity.String()},
                                 {"unit", printed ? printed->unit : std::string()},
                                 {"unit_price", JSONNumber(it.unit_price.ToDouble())},
                                 {"subtotal", JSONNumber(subtotal.ToDouble())}});
  }
  json::object meta = Meta(d.notes ? json::value(*d.notes) : json::value(""), printed_by);
  meta["driver_name"] = f.driver_name.empty() ? std::string(kSignatureLine) : f.driver_name;
  meta["dispatcher"] = printed_by;
  const json::value total = JSONNumber(sum.ToDouble());
  // The address in the facts comes first, then the order's own; if both are empty, the output
  // below shows a dash.
  std::string address = f.shipping_address.empty() ? d.shipping_address.value_or("")
                                                   : f.shipping_address;
  return {
      {"company", CompanyBlock(c)},
      {"delivery_order",
       json::object{{"id", d.id},
                    {"number", d.do_number},
                    {"so_number", d.so_number},
                    {"date", timeutil::BusinessClock::FormatDate(d.do_date)},
                    {"status", d.status}}},
      {"customer",
       json::object{{"name", d.customer_name},
                    {"shipping_address", address.empty() ? "-" : address},
                    {"recipient_name", d.recipient_name.empty() ? d.customer_name
                                                                : d.recipient_name},
                    {"phone", f.recipient_phone.empty() ? "-" : f.recipient_phone}}},
      {"warehouse", json::object{{"name", f.warehouse_name.empty() ? "-" : f.warehouse_name}}},
      {"items", std::move(items)},
      {"totals", json::object{{"subtotal", total}, {"grand_total", total}}},
      {"meta", std::move(meta)},
  };
}

// Shapes a delivery order from the caller's JSON. It calculates in doubles and keeps fractions,
// where CallerLines cuts amounts to whole rupiah.
json::object ShapeDOMap(const json::object& d, const Company& c, std::string_view printed_by) {
  json::array items;
  double sum = 0;
  if (const json::array* list = Items(d)) {
    for (const json::value& e : *list) {
      if (!e.is_object()) continue;
      const json::object& l = e.get_object();
      const double requested = Num(l, "requested_quantity");
      double shipped = Num(l, "shipped_quantity");
      // A shipped quantity of 0 is read as not given, so the requested one is both printed as
      // shipped and used for the subtotal.
      if (shipped == 0) shipped = requested;
      const double price = Num(l, "unit_price");
      double subtotal = Num(l, "subtotal");
      // 3 pieces at 250.5 give 751.5, and JSONNumber keeps the fraction. A price of 0 or less
      // derives nothing.
      if (subtotal == 0 && price > 0) subtotal = price * shipped;
      sum += subtotal;
      items.push_back(json::object{{"product_code", Text(l, "product_code")},
                                   {"product_name", Text(l, "product_name")},
                                   {"quantity_requested", NoDecimals(requested)},
                                   {"quantity_shipped", NoDecimals(shipped)},
                                   {"unit", "Pcs"},
                                   {"unit_price", JSONNumber(price)},
                                   {"subtotal", JSONNumber(subtotal)}});
    }
  }
  json::object meta = Meta(Copied(d, "notes"), printed_by);
  meta["driver_name"] = "Kurir Ekspedisi";
  meta["dispatcher"] = printed_by;
  return {
      {"company", CompanyBlock(c)},
      {"delivery_order",
       json::object{{"number", Text(d, "do_number", "DO-PREVIEW")},
                    {"so_number", Copied(d, "so_number")},
                    {"date", PrintedToday()},
                    {"status", "in_transit"}}},
      {"customer",
       json::object{{"name", Copied(d, "customer_name")},
                    {"shipping_address", Copied(d, "shipping_address")},
                    {"recipient_name", Copied(d, "recipient_name")}}},
      {"warehouse", json::object{{"name", "Gudang Distribusi"}}},
      {"items", std::move(items)},
      {"totals", json::object{{"subtotal", JSONNumber(sum)}, {"grand_total", JSONNumber(sum)}}},
      {"meta", std::move(meta)},
  };
}

// Builds the printed goods receipt from the stored one. It lists quantities and batches without
// any amounts, so it has no totals block.
json::object ShapeGRData(const purchasing::GoodsReceipt& gr, const Company& c,
                         std::string_view printed_by) {
  json::array items;
  for (const purchasing::GRItem& it : gr.items) {
    // Quantities are printed as rounded whole numbers. An unset batch number and an empty one both
    // become a dash.
    items.push_back(json::object{
        {"product_code", it.product_code},
        {"product_name", it.product_name},
        {"quantity_ordered", Rounded(it.quantity_ordered)},
        {"quantity_received", Rounded(it.quantity_received)},
        {"batch_number",
         it.batch_number && !it.batch_number->empty() ? *it.batch_number : std::string("-")}});
  }
  json::object meta = Meta(gr.notes ? json::value(*gr.notes) : json::value(""), printed_by);
  // The user who prints is shown as the receiver, here and again in the receipt block, so a change
  // must cover both places.
  meta["received_by"] = printed_by;
  return {
      {"company", CompanyBlock(c)},
      {"receipt",
       json::object{{"id", gr.id},
                    {"number", gr.gr_number},
                    {"po_number", gr.po_number},
                    {"received_date", gr.received_date},
                    {"supplier_name", gr.supplier_name},
                    {"warehouse_name", gr.warehouse_name},
                    {"received_by", printed_by}}},
      {"items", std::move(items)},
      {"meta", std::move(meta)},
  };
}

// Shapes a goods receipt from the caller's JSON with the keys of ShapeGRData, except for the id.
// Order number, supplier and warehouse are copied as given and become null when absent, while the
// received date is today's.
json::object ShapeGRMap(const json::object& d, const Company& c, std::string_view printed_by) {
  json::array items;
  if (const json::array* list = Items(d)) {
    for (const json::value& e : *list) {
      if (!e.is_object()) continue;
      const json::object& l = e.get_object();
      items.push_back(json::object{{"product_code", Text(l, "product_code")},
                                   {"product_name", Text(l, "product_name")},
                                   {"quantity_ordered", NoDecimals(Num(l, "quantity_ordered"))},
                                   {"quantity_received", NoDecimals(Num(l, "quantity_received"))},
                                   {"batch_number", Text(l, "batch_number", "-")}});
    }
  }
  json::object meta = Meta(Copied(d, "notes"), printed_by);
  meta["received_by"] = printed_by;
  return {
      {"company", CompanyBlock(c)},
      {"receipt",
       json::object{{"number", Text(d, "gr_number", "GR-PREVIEW")},
                    {"po_number", Copied(d, "po_number")},
                    {"received_date", PrintedToday()},
                    {"supplier_name", Copied(d, "supplier_name")},
                    {"warehouse_name", Copied(d, "warehouse_name")},
                    {"received_by", printed_by}}},
      {"items", std::move(items)},
      {"meta", std::move(meta)},
  };
}

}  // namespace reportproxy
