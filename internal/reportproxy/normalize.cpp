// Completion of the data that callers send for analytical reports and slips.
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "internal/reportproxy/proxy.hpp"

namespace reportproxy {
namespace json = boost::json;

namespace {

// Only these row members are turned from text into numbers. Any other member keeps its text, so a
// code such as "00123" does not lose its zeros. The array size must match the list: a larger one
// would add empty keys.
constexpr std::array<std::string_view, 21> kNumericRowKeys = {
    "omset",    "discount", "hpp",       "profit",    "qty",     "orders",     "retur_qty",
    "retur_amount", "amount", "current", "b30",       "b60",     "b90",        "over90",
    "remaining", "total",   "paid",      "received",  "stock_qty", "cost_price", "stock_value"};

std::string Trim(std::string_view s) {
  const auto a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(a, b - a + 1));
}

// A whole text reading as a finite or infinite floating-point number.
std::optional<double> ParseFloat(std::string_view text) {
  const std::string s = Trim(text);
  if (s.empty()) return std::nullopt;
  // strtod also reads hexadecimal forms; only decimal and exponent forms count.
  if (s.find_first_of("xX") != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // The whole trimmed text must be consumed: " 12.5 " reads as 12.5, while "12 pcs" and "1,000"
  // are refused.
  if (end != s.c_str() + s.size()) return std::nullopt;
  // strtod accepts "nan" and "inf" and returns infinity for overflow such as "1e999". None of
  // these can be written as a JSON number, so they count as not numeric.
  if (std::isnan(d) || std::isinf(d)) return std::nullopt;
  return d;
}

// The number a numeric text reads as; whole values stay integers on the wire.
void NumberFromText(json::value& v) {
  if (!v.is_string()) return;
  if (const auto d = ParseFloat(v.get_string())) v = JSONNumber(*d);
}

// True only for a non-empty string. A number under the key does not count, so TextOr and FirstText
// pass over {"number": 17} and use their fallback.
bool IsText(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() && !v->get_string().empty();
}

std::string TextOr(const json::object& o, std::string_view key, std::string_view fallback) {
  return IsText(o, key) ? std::string(o.at(key).get_string()) : std::string(fallback);
}

// The order of keys is the order of preference; empty and non-string members are skipped.
std::string FirstText(const json::object& o, std::initializer_list<std::string_view> keys,
                      std::string_view fallback) {
  for (std::string_view k : keys)
    if (IsText(o, k)) return std::string(o.at(k).get_string());
  return std::string(fallback);
}

// The first member present with a non-null value.
const json::value* FirstSet(const json::object& o, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    const json::value* v = o.if_contains(k);
    if (v && !v->is_null()) return v;
  }
  return nullptr;
}

// Anything but an object, null included, becomes an empty object, so the callers can go on to fill
// in defaults.
json::object TakeObject(json::value& data) {
  if (data.is_object()) return std::move(data.get_object());
  return {};
}

// Parses "YYYY-MM-DD?HH:MM:SS" at the start of s; true when it fits.
bool ReadDateTime(const std::string& s, char sep, std::tm& tm, size_t& used) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, n = 0;
  // Appended in steps: g++ 12 reports a false -Warray-bounds inside
  // libstdc++ for the chain of operator+ when it inlines it.
  std::string fmt = "%4d-%2d-%2d";
  fmt += sep;
  fmt += "%2d:%2d:%2d%n";
  if (std::sscanf(s.c_str(), fmt.c_str(), &y, &mo, &d, &h, &mi, &se, &n) != 6) return false;
  // Nineteen characters is the full width, 4+2+2+2+2+2 digits and 5 separators. This refuses short
  // fields such as "2024-1-5 8:00:00". It also matters for a space separator, which in sscanf
  // matches any run of whitespace, even none. %n is not included in the count of 6 above.
  if (n != 19) return false;
  tm = {};
  tm.tm_year = y;
  tm.tm_mon = mo;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  used = static_cast<size_t>(n);
  // Second 60 is let through for leap seconds.
  return mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h <= 23 && mi <= 59 && se <= 60;
}

// Checks what follows the seconds: an optional fraction, then Z or a signed offset. "Z", ".123Z"
// and "+07:00" pass; a dot without digits does not. An empty rest is false here, and the caller
// accepts that case itself.
bool IsRFC3339Rest(std::string_view rest) {
  size_t i = 0;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    const size_t start = i;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
    if (i == start) return false;
  }
  rest.remove_prefix(i);
  if (rest == "Z") return true;
  int oh = 0, om = 0, n = 0;
  const std::string r(rest);
  return r.size() == 6 && (r[0] == '+' || r[0] == '-') &&
         std::sscanf(r.c_str() + 1, "%2d:%2d%n", &oh, &om, &n) == 2 && n == 5;
}

}  // namespace

// Turns any value into an integer without failing: a null pointer, a null, an object or unreadable
// text gives 0. Callers can therefore pass lookup results straight in.
int64_t ToNumber(const json::value* v) {
  if (!v) return 0;
  double d = 0;
  // Integers return before the floating-point path, which would round values beyond 2^53.
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return v->get_uint64() > INT64_MAX ? INT64_MAX : static_cast<int64_t>(v->get_uint64());
  if (v->is_double()) d = v->get_double();
  else if (v->is_string()) {
    const auto p = ParseFloat(v->get_string());
    if (!p) return 0;
    d = *p;
  } else {
    return 0;
  }
  // Converting a double outside the int64 range is undefined, so values are clamped slightly
  // before the limit of about 9.223e18.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  // Drops the fraction toward zero: "1500.75" gives 1500 and -2.9 gives -2.
  return static_cast<int64_t>(std::trunc(d));
}

// "2024-03-05T14:07:09+07:00" becomes "05/03/2024 14:07". The clock is printed as written: the
// offset is checked for form but not applied. A missing or empty value gives the fallback, or the
// current time when that is empty too.
std::string FormatIDTime(const json::value* v, const std::string& fallback) {
  if (!v || !v->is_string() || v->get_string().empty()) return fallback.empty() ? PrintedNow() : fallback;
  std::string s(v->get_string());
  std::tm tm{};
  size_t used = 0;
  // Only the T form may carry a fraction or offset; the form with a space must end right after the
  // seconds.
  const bool fits = (ReadDateTime(s, 'T', tm, used) &&
                     (used == s.size() || IsRFC3339Rest(std::string_view(s).substr(used)))) ||
                    (ReadDateTime(s, ' ', tm, used) && used == s.size());
  // Text in another form is returned unchanged, so dates already formatted for print survive.
  if (!fits) return s;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d", tm.tm_mday, tm.tm_mon, tm.tm_year,
                tm.tm_hour, tm.tm_min);
  return buf;
}

// Completes report data in order of preference: what the caller sent, then the query, then
// defaults. Filters are built in a separate object and stored back at the end, which also replaces
// a filters member that was not an object.
json::object ResolveAnalyticalData(const Query& q, json::value data, std::string_view printed_by) {
  json::object d = TakeObject(data);
  json::object filters;
  if (json::value* f = d.if_contains("filters"); f && f->is_object()) filters = f->get_object();
  {
    const json::value* p = filters.if_contains("printed_by");
    // A dash counts as no name here, whereas printed_at below is replaced only when missing or
    // empty.
    if (!p || (p->is_string() && (p->get_string().empty() || p->get_string() == "-")))
      filters["printed_by"] = printed_by;
  }
  {
    const json::value* p = filters.if_contains("printed_at");
    if (!p || (p->is_string() && p->get_string().empty())) filters["printed_at"] = PrintedNow();
  }
  for (std::string_view k : {"date", "period", "date_from", "date_to"}) {
    // Presence alone decides, so even an empty or null filter in the data hides the query's value.
    if (filters.contains(k)) continue;
    if (auto v = q(k)) filters[k] = *v;
  }
  // Must follow the loop: year stands in only when neither the data nor the query gave a period,
  // so year=2024 alone yields period "2024".
  if (!filters.contains("period")) {
    if (auto y = q("year")) filters["period"] = *y;
  }
  d["filters"] = std::move(filters);

  if (!d.contains("rows")) d["rows"] = json::array();
  // rows of another type are left alone, as are elements that are not objects.
  if (json::value& rows = d["rows"]; rows.is_array()) {
    for (json::value& e : rows.get_array()) {
      if (!e.is_object()) continue;
      json::object& row = e.get_object();
      for (std::string_view k : kNumericRowKeys)
        if (json::value* v = row.if_contains(k)) NumberFromText(*v);
      for (auto [k, fallback] : {std::pair{"category_name", "Umum"}, std::pair{"unit", "Pcs"}}) {
        const json::value* v = row.if_contains(k);
        if (!v || v->is_null() || (v->is_string() && v->get_string().empty())) row[k] = fallback;
      }
    }
  }
  if (!d.contains("total")) d["total"] = json::object();
  // Each member of total is converted whatever its name, unlike rows, which follow the key list.
  if (json::value& total = d["total"]; total.is_object())
    for (auto& member : total.get_object()) NumberFromText(member.value());
  return d;
}

// Builds the nested groups a slip uses from flat members, which stay in the data. Groups the
// caller already sent are kept, with the one exception of voucher totals when items is missing. A
// code matching no branch returns the object without additions.
json::object ResolveSlipData(std::string_view code, json::value data, std::string_view printed_by) {
  json::object d = TakeObject(data);
  if (code == "b2b-order") {
    // These fill only absent members, so an empty string sent by the caller stays, unlike in the
    // branches that use TextOr.
    const std::pair<const char*, std::string> defaults[] = {
        {"so_number", "SO-PREVIEW"},     {"order_date", PrintedToday()},
        {"customer_name", std::string(printed_by)}, {"shipping_address", "-"},
        {"warehouse_name", "Gudang Pusat"}, {"status", "confirmed"}};
    for (const auto& [k, v] : defaults)
      if (!d.contains(k)) d[k] = v;
  } else if (code == "lhpp-print") {
    // An existing lhpp marks the data as already nested, so the other groups get no defaults
    // either.
    if (d.contains("lhpp")) return d;
    d["lhpp"] = json::object{{"number", TextOr(d, "lhpp_number", "LHPP-PREVIEW")},
                             {"date", TextOr(d, "lhpp_date", PrintedToday())}};
    if (!d.contains("driver")) d["driver"] = json::object{{"name", TextOr(d, "driver_name", printed_by)}};
    if (!d.contains("fleet"))
      d["fleet"] = json::object{{"name", TextOr(d, "fleet_name", "Armada Distribusi")},
                                {"plate_number", TextOr(d, "plate_number", "B 9999 LB")}};
    if (!d.contains("totals")) {
      // Copies keep the caller's type, so text stays text, and a missing total becomes null rather
      // than 0.
      auto copy = [&](std::string_view k) {
        const json::value* v = d.if_contains(k);
        return v ? *v : json::value(nullptr);
      };
      d["totals"] = json::object{{"tagihan", copy("total_tagihan")},
                                 {"terbayar", copy("total_terbayar")},
                                 {"sisa", copy("total_sisa")}};
    }
  } else if (code == "pos-receipt") {
    if (!d.contains("receipt")) {
      std::string cashier;
      // When cashier is an object, only its name is considered; cashier_name is then ignored and
      // printed_by is the fallback.
      if (const json::value* c = d.if_contains("cashier"); c && c->is_object())
        cashier = TextOr(c->get_object(), "name", printed_by);
      else
        cashier = TextOr(d, "cashier_name", printed_by);
      d["receipt"] = json::object{
          {"number", FirstText(d, {"number", "receipt_number", "transaction_number"}, "TRX-PREVIEW")},
          {"date", FirstText(d, {"date", "receipt_date"}, PrintedNow())},
          {"cashier", cashier},
          {"payment_method", FirstText(d, {"paymentMethod", "payment_method"}, "Tunai")}};
    }
    if (!d.contains("totals")) {
      const int64_t total = ToNumber(d.if_contains("total"));
      int64_t paid = ToNumber(FirstSet(d, {"amountPaid", "amount_paid", "paid"}));
      // A paid amount of 0, whether sent or missing, is taken as exact payment: total 45000 gives
      // paid 45000. change is read from the data, not worked out.
      if (paid == 0) paid = total;
      d["totals"] = json::object{
          {"total", total}, {"paid", paid}, {"change", ToNumber(d.if_contains("change"))}};
    }
  } else if (code == "shift-print") {
    if (d.contains("shift")) return d;
    // Start and end each have three sources: opened_at or closed_at, reformatted; then start_time
    // or end_time exactly as given; then today at 08:00 or the current time.
    const std::string start = TextOr(d, "start_time", PrintedToday() + " 08:00");
    const std::string end = TextOr(d, "end_time", PrintedNow());
    d["shift"] = json::object{
        {"cashier_name", TextOr(d, "cashier_name", printed_by)},
        {"register_name", TextOr(d, "register_name", "Kasir Utama")},
        {"start_time", FormatIDTime(d.if_contains("opened_at"), start)},
        {"end_time", FormatIDTime(d.if_contains("closed_at"), end)},
        {"shift_number", TextOr(d, "shift_number", "")},
        {"initial_cash", ToNumber(FirstSet(d, {"opening_cash", "initial_cash"}))},
        {"cash_sales", ToNumber(d.if_contains("cash_sales"))},
        {"non_cash_sales", ToNumber(d.if_contains("non_cash_sales"))},
        {"transaction_count", ToNumber(d.if_contains("transaction_count"))},
        {"actual_cash", ToNumber(d.if_contains("actual_cash"))},
        {"cash_difference", ToNumber(FirstSet(d, {"variance", "cash_difference"}))}};
  } else if (code == "voucher-print") {
    if (d.contains("voucher")) return d;
    // Preference runs from beneficiary to supplier_name to a dash.
    const std::string payee = IsText(d, "beneficiary") ? TextOr(d, "beneficiary", "")
                                                        : TextOr(d, "supplier_name", "-");
    d["voucher"] = json::object{{"number", TextOr(d, "voucher_number", "PV-PREVIEW")},
                                {"date", TextOr(d, "voucher_date", PrintedToday())},
                                {"account", TextOr(d, "cash_account_code", "1101 (Kas/Bank)")},
                                {"payee", payee},
                                {"status", TextOr(d, "status", "paid")}};
    // items and totals are made together from one amount, so the single line and its sum agree; an
    // amount of "250000" puts 250000 in both. If the caller sends items, totals is not touched.
    if (!d.contains("items")) {
      const int64_t amount = ToNumber(FirstSet(d, {"amount", "voucher_amount"}));
      d["items"] = json::array{json::object{
          {"description", TextOr(d, "description", "Pembayaran Kas/Bank Operasional")},
          {"amount", amount}}};
      d["totals"] = json::object{{"amount", amount}};
    }
    if (!d.contains("meta"))
      d["meta"] = json::object{{"notes", TextOr(d, "notes", "-")},
                               {"created_by", printed_by},
                               {"printed_at", PrintedNow()}};
  }
  return d;
}

}  // namespace reportproxy
