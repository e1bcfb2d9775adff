#pragma once
// A storefront buyer's address book: delivery and billing addresses with at
// most one default of each kind per user.
#include <boost/describe/class.hpp>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"
#include "pkg/jsonx/rules.hpp"

namespace account {

inline const errors::Kind ErrInvalidAddress{"invalid address"};
inline const errors::Kind ErrAddressNotFound{"address not found"};

// The body of create and update.
struct AddressInput {
  std::string label;
  std::string contact_name;
  std::string phone;
  std::string line1;
  std::optional<std::string> line2;  // absent or null stores null
  std::string city;
  std::optional<std::string> province;  // absent or null stores null
  std::string postal_code;
  std::string country;  // empty stores "Indonesia"
  std::optional<double> latitude;
  std::optional<double> longitude;
  bool is_default_shipping = false;
  bool is_default_billing = false;
};
BOOST_DESCRIBE_STRUCT(AddressInput, (),
                      (label, contact_name, phone, line1, line2, city, province, postal_code,
                       country, latitude, longitude, is_default_shipping, is_default_billing))
constexpr auto JSONRules(const AddressInput*) {
  return std::array{jsonx::FreeText("line1"), jsonx::FreeText("line2")};
}

// One address as answered; the owner and the timestamps stay inside.
struct Address {
  int64_t id = 0;
  std::string label;
  std::string contact_name;
  std::string phone;
  std::string line1;
  std::optional<std::string> line2;
  std::string city;
  std::optional<std::string> province;
  std::string postal_code;
  std::string country;
  std::optional<double> latitude;
  std::optional<double> longitude;
  bool is_default_shipping = false;
  bool is_default_billing = false;
};
BOOST_DESCRIBE_STRUCT(Address, (),
                      (id, label, contact_name, phone, line1, line2, city, province, postal_code,
                       country, latitude, longitude, is_default_shipping, is_default_billing))

inline constexpr std::string_view kDefaultCountry = "Indonesia";

// The input rules, byte lengths, first failing rule wins. Throws
// ErrInvalidAddress with "invalid address: <rule>".
void Validate(const AddressInput& in);

// A path id read without reporting errors: not a number gives 0, a number
// beyond the 64-bit range the nearest limit.
int64_t ParseID(std::string_view text);

}  // namespace account
