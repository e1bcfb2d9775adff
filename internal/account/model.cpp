#include "internal/account/model.hpp"

#include <limits>

#include "pkg/jsonx/jsonx.hpp"

namespace account {
namespace {

void Check(bool failed, const char* rule) {
  if (failed) throw errors::WithText(ErrInvalidAddress, std::string("invalid address: ") + rule);
}

}  // namespace

AddressInput ReadAddressInput(const boost::json::value& body) {
  auto o = jsonx::Object::Root(body);
  AddressInput in;
  auto text = [&](std::string_view key, std::string& out) {
    if (auto v = o.String(key)) out = std::move(*v);
  };
  text("label", in.label);
  text("contact_name", in.contact_name);
  text("phone", in.phone);
  if (auto v = o.FreeText("line1")) in.line1 = std::move(*v);
  in.line2 = o.FreeText("line2");
  text("city", in.city);
  in.province = o.String("province");
  text("postal_code", in.postal_code);
  text("country", in.country);
  in.latitude = o.Number("latitude");
  in.longitude = o.Number("longitude");
  in.is_default_shipping = o.Bool("is_default_shipping").value_or(false);
  in.is_default_billing = o.Bool("is_default_billing").value_or(false);
  return in;
}

void Validate(const AddressInput& in) {
  Check(in.label.size() > 100, "label maksimal 100 karakter");
  Check(in.contact_name.size() > 255, "nama penerima maksimal 255 karakter");
  Check(in.phone.size() > 50, "nomor telepon maksimal 50 karakter");
  Check(in.line1.empty(), "alamat (line1) wajib diisi");
  Check(in.city.size() > 150, "kota maksimal 150 karakter");
  Check(in.province && in.province->size() > 150, "provinsi maksimal 150 karakter");
  Check(in.postal_code.size() > 20, "kode pos maksimal 20 karakter");
  Check(in.country.size() > 100, "negara maksimal 100 karakter");
  Check(in.latitude.has_value() != in.longitude.has_value(),
        "latitude dan longitude harus dikirim berpasangan");
}

boost::json::object ToJSON(const Address& a) {
  auto opt_text = [](const std::optional<std::string>& v) -> boost::json::value {
    if (!v) return nullptr;
    return boost::json::string(*v);
  };
  auto opt_number = [](const std::optional<double>& v) -> boost::json::value {
    if (!v) return nullptr;
    return *v;
  };
  boost::json::object o;
  o["id"] = a.id;
  o["label"] = a.label;
  o["contact_name"] = a.contact_name;
  o["phone"] = a.phone;
  o["line1"] = a.line1;
  o["line2"] = opt_text(a.line2);
  o["city"] = a.city;
  o["province"] = opt_text(a.province);
  o["postal_code"] = a.postal_code;
  o["country"] = a.country;
  o["latitude"] = opt_number(a.latitude);
  o["longitude"] = opt_number(a.longitude);
  o["is_default_shipping"] = a.is_default_shipping;
  o["is_default_billing"] = a.is_default_billing;
  return o;
}

int64_t ParseID(std::string_view text) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // Accumulate toward the sign so that the minimum itself reads exactly.
  int64_t v = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (negative) {
      if (v < (std::numeric_limits<int64_t>::min() + d) / 10)
        return std::numeric_limits<int64_t>::min();
      v = v * 10 - d;
    } else {
      if (v > (std::numeric_limits<int64_t>::max() - d) / 10)
        return std::numeric_limits<int64_t>::max();
      v = v * 10 + d;
    }
  }
  return v;
}

}  // namespace account
