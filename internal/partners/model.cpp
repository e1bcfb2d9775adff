#include "internal/partners/model.hpp"

#include <boost/json/value.hpp>
#include <cstdint>

namespace partners {
namespace {

boost::json::value TextOrEmpty(const std::optional<std::string>& s) {
  return boost::json::string(s ? *s : std::string());
}

boost::json::value TextOrNull(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return boost::json::string(*s);
}

boost::json::value IntOrNull(const std::optional<int64_t>& v) {
  if (!v) return nullptr;
  return *v;
}

}  // namespace

boost::json::object CustomerView(const CustomerRow& r) {
  boost::json::object o;
  o["id"] = r.id;
  o["code"] = r.code;
  o["name"] = r.name;
  o["contact_person"] = TextOrEmpty(r.contact_person);
  o["phone"] = TextOrEmpty(r.phone);
  o["email"] = TextOrEmpty(r.email);
  o["address"] = TextOrEmpty(r.address);
  o["city"] = TextOrEmpty(r.city);
  o["kecamatan"] = TextOrEmpty(r.kecamatan);
  o["kelurahan"] = TextOrEmpty(r.kelurahan);
  o["desa"] = TextOrEmpty(r.desa);
  o["tax_number"] = TextOrEmpty(r.tax_number);
  o["credit_limit"] = r.credit_limit.String();
  o["payment_terms"] = r.payment_terms;
  o["customer_type"] = r.customer_type;
  o["assigned_sales_id"] = IntOrNull(r.assigned_sales_id);
  o["is_active"] = r.is_active;
  o["deleted_at"] = TextOrNull(r.deleted_at);
  return o;
}

boost::json::object SupplierView(const SupplierRow& r) {
  boost::json::object o;
  o["id"] = r.id;
  o["code"] = r.code;
  o["name"] = r.name;
  o["contact_person"] = TextOrEmpty(r.contact_person);
  o["phone"] = TextOrEmpty(r.phone);
  o["email"] = TextOrEmpty(r.email);
  o["address"] = TextOrEmpty(r.address);
  o["city"] = TextOrEmpty(r.city);
  o["tax_number"] = TextOrEmpty(r.tax_number);
  o["bank_name"] = TextOrEmpty(r.bank_name);
  o["bank_account"] = TextOrEmpty(r.bank_account);
  o["credit_limit"] = r.credit_limit.String();
  o["payment_terms"] = r.payment_terms;
  o["is_active"] = r.is_active;
  o["deleted_at"] = TextOrNull(r.deleted_at);
  return o;
}

boost::json::object ProfileView(const ProfileRow& r) {
  boost::json::object o;
  o["id"] = r.id;
  o["code"] = r.code;
  o["name"] = r.name;
  o["contact_person"] = TextOrNull(r.contact_person);
  o["phone"] = TextOrNull(r.phone);
  o["email"] = TextOrNull(r.email);
  o["address"] = TextOrNull(r.address);
  o["city"] = TextOrNull(r.city);
  o["kecamatan"] = TextOrNull(r.kecamatan);
  o["kelurahan"] = TextOrNull(r.kelurahan);
  o["desa"] = TextOrNull(r.desa);
  o["tax_number"] = TextOrNull(r.tax_number);
  o["website"] = TextOrNull(r.website);
  o["billing_address_id"] = IntOrNull(r.billing_address_id);
  o["shipping_address_id"] = IntOrNull(r.shipping_address_id);
  return o;
}

NullInt NullInt::FromJSON(const boost::json::value& v) {
  NullInt n;
  n.present = true;
  if (v.is_null()) return n;
  // The parser keeps integers written without fraction or exponent as
  // integers; every other number arrives as a double and is refused.
  if (v.is_int64()) {
    n.valid = true;
    n.value = v.get_int64();
    return n;
  }
  if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    n.valid = true;
    n.value = static_cast<int64_t>(v.get_uint64());
    return n;
  }
  const char* reason = v.is_uint64() ? "value out of range" : "not a whole number";
  throw errors::Text(std::string("must be a number or null: ") + reason);
}

boost::json::value NullInt::ToJSON() const {
  if (!valid) return nullptr;
  return value;
}

}  // namespace partners
