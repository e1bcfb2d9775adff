#pragma once
// Records of the partners package: customers, suppliers and the buyer's own
// profile, as stored, as sent by clients and as answered.
#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "pkg/decimal/decimal.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"
#include "pkg/jsonx/rules.hpp"

namespace partners {

inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};
inline const errors::Kind ErrCodeExists{"code already exists",
                                        {409, httpresponse::kConflict, "Already exists"}};
inline const errors::Kind ErrValidation{"validation failed"};

inline constexpr std::string_view kCustomerPrefix = "CUS";
inline constexpr std::string_view kSupplierPrefix = "SUP";

// Filter and page of the customer and supplier lists; CustomerType is ignored
// by the supplier list.
struct ListFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string search;
  std::string status;  // "active", "inactive" or empty
  std::string customer_type;
  std::string sort_by;
  std::string sort_dir;
};

// ---- customers ----

struct CustomerRow {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> contact_person, phone, email, address, city, kecamatan, kelurahan,
      desa, tax_number;
  decimal::Decimal credit_limit;
  int32_t payment_terms = 0;
  std::string customer_type;
  std::optional<int64_t> assigned_sales_id;
  bool is_active = false;
  std::optional<std::string> deleted_at;  // RFC 3339 text
};
// Every customer answer shows it so, null texts as "".
BOOST_DESCRIBE_STRUCT(CustomerRow, (),
                      (id, code, name, contact_person, phone, email, address, city, kecamatan,
                       kelurahan, desa, tax_number, credit_limit, payment_terms, customer_type,
                       assigned_sales_id, is_active, deleted_at))
constexpr auto JSONRules(const CustomerRow*) {
  return std::array{jsonx::EmptyWhenNull("contact_person"), jsonx::EmptyWhenNull("phone"),
                    jsonx::EmptyWhenNull("email"),          jsonx::EmptyWhenNull("address"),
                    jsonx::EmptyWhenNull("city"),           jsonx::EmptyWhenNull("kecamatan"),
                    jsonx::EmptyWhenNull("kelurahan"),      jsonx::EmptyWhenNull("desa"),
                    jsonx::EmptyWhenNull("tax_number")};
}

// Create and update body. Absent keys read as zero values: the texts as "",
// credit_limit and payment_terms as 0, is_active as false.
struct CustomerInput {
  std::string name;
  std::string contact_person, phone, email, address, city, kecamatan, kelurahan, desa, tax_number;
  decimal::Decimal credit_limit;
  int32_t payment_terms = 0;
  std::string customer_type;
  std::optional<int64_t> assigned_sales_id;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(CustomerInput, (),
                      (name, contact_person, phone, email, address, city, kecamatan, kelurahan,
                       desa, tax_number, credit_limit, payment_terms, customer_type,
                       assigned_sales_id, is_active))
constexpr auto JSONRules(const CustomerInput*) { return std::array{jsonx::FreeText("address")}; }

// The columns create writes (update writes all but the code, by id).
struct CustomerWrite {
  int64_t id = 0;    // update only
  std::string code;  // create only
  std::string name;
  std::string contact_person, phone, email, address, city, kecamatan, kelurahan, desa, tax_number;
  decimal::Decimal credit_limit;
  int32_t payment_terms = 0;
  std::string customer_type;
  std::optional<int64_t> assigned_sales_id;
  bool is_active = false;
};

// The live customer's login user.
struct LoginUser {
  int64_t user_id = 0;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(LoginUser, (), (user_id, is_active))

// ---- suppliers ----

struct SupplierRow {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> contact_person, phone, email, address, city, tax_number, bank_name,
      bank_account;
  decimal::Decimal credit_limit;
  int32_t payment_terms = 0;
  bool is_active = false;
  std::optional<std::string> deleted_at;
};
// Answered as the customer is: null texts as "".
BOOST_DESCRIBE_STRUCT(SupplierRow, (),
                      (id, code, name, contact_person, phone, email, address, city, tax_number,
                       bank_name, bank_account, credit_limit, payment_terms, is_active, deleted_at))
constexpr auto JSONRules(const SupplierRow*) {
  return std::array{jsonx::EmptyWhenNull("contact_person"), jsonx::EmptyWhenNull("phone"),
                    jsonx::EmptyWhenNull("email"),          jsonx::EmptyWhenNull("address"),
                    jsonx::EmptyWhenNull("city"),           jsonx::EmptyWhenNull("tax_number"),
                    jsonx::EmptyWhenNull("bank_name"),      jsonx::EmptyWhenNull("bank_account")};
}

struct SupplierInput {
  std::string name;
  std::string contact_person, phone, email, address, city, tax_number, bank_name, bank_account;
  decimal::Decimal credit_limit;
  int32_t payment_terms = 0;
  bool is_active = false;
};
// Absent keys read as zero values, as for customers.
BOOST_DESCRIBE_STRUCT(SupplierInput, (),
                      (name, contact_person, phone, email, address, city, tax_number, bank_name,
                       bank_account, credit_limit, payment_terms, is_active))
constexpr auto JSONRules(const SupplierInput*) { return std::array{jsonx::FreeText("address")}; }

struct SupplierWrite {
  int64_t id = 0;    // update only
  std::string code;  // create only
  SupplierInput values;
};

// ---- the buyer's own profile ----

// A tri-state integer of a JSON body: absent (leave as is), null (clear) or a
// whole number (set).
struct NullInt {
  bool present = false;
  bool valid = false;
  int64_t value = 0;

  // Reads a present member: null, or a whole number written without fraction
  // or exponent. Anything else throws errors::Error "must be a number or null: ...".
  static NullInt FromJSON(const boost::json::value& v);
  boost::json::value ToJSON() const;
};

struct ProfileInput {
  std::optional<std::string> name, contact_person, phone, email, address, city, kecamatan,
      kelurahan, desa, tax_number, website;
  NullInt billing_address_id;
  NullInt shipping_address_id;
};

struct ProfileRow {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> contact_person, phone, email, address, city, kecamatan, kelurahan,
      desa, tax_number, website;
  std::optional<int64_t> billing_address_id, shipping_address_id;
};
// Null columns stay null here, unlike the customer answer.
BOOST_DESCRIBE_STRUCT(ProfileRow, (),
                      (id, code, name, contact_person, phone, email, address, city, kecamatan,
                       kelurahan, desa, tax_number, website, billing_address_id,
                       shipping_address_id))

struct ProfileUpdate {
  int64_t user_id = 0;
  std::optional<std::string> name, contact_person, phone, email, address, city, kecamatan,
      kelurahan, desa, tax_number, website;
  bool billing_set = false;
  std::optional<int64_t> billing_address_id;
  bool shipping_set = false;
  std::optional<int64_t> shipping_address_id;
};

// What the profile write found: the buyer's live customer, and whether each
// pointer that was set names one of the buyer's own addresses.
struct ProfileUpdateResult {
  bool customer_found = false;
  bool billing_owned = true;
  bool shipping_owned = true;
};

}  // namespace partners
