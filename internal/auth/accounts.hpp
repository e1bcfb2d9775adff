#pragma once
// What the account flows behind the /auth routes share (sessions/,
// registration/, reset/): the input-rule error, the sign-in result and the
// account summary it is answered as, the small bodies and answers of the
// e-mail routes, and the best-effort mail port.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/model.hpp"
#include "pkg/errors/errors.hpp"

namespace logger {
class Logger;
}

namespace auth {

// A rule of the profile, reset or reset-request input failed; the error's
// text is the message for the caller.
inline const errors::Kind ErrInvalidInput{"invalid input"};
// ErrInvalidInput with the rule's text as the client's message.
[[noreturn]] inline void Invalid(std::string_view text) {
  throw errors::WithText(ErrInvalidInput, std::string(text));
}

// A sign-in: by password, or by a verified e-mail address.
struct LoginResult {
  std::string token;  // handed to the client once
  int64_t token_id = 0;
  User user;
};

// One of the user's active stores, as the account summary lists it.
struct StoreRef {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string address;
  std::string phone;
  bool is_active = false;
  int64_t warehouse_id = 0;
};
BOOST_DESCRIBE_STRUCT(StoreRef, (), (id, code, name, address, phone, is_active, warehouse_id))
constexpr auto JSONRules(const StoreRef*) {
  return std::array{jsonx::OmitEmpty("address"), jsonx::OmitEmpty("phone")};
}

// The storefront-administration flag and, when the user has a linked
// customer, its id, name, phone, address and city (missing texts empty).
struct CustomerFlags {
  bool is_ecommerce_admin = false;
  std::optional<int64_t> id;
  std::optional<std::string> name;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::string> city;
};
BOOST_DESCRIBE_STRUCT(CustomerFlags, (), (is_ecommerce_admin, id, name, phone, address, city))
constexpr auto JSONRules(const CustomerFlags*) {
  return std::array{jsonx::OmitEmpty("id"), jsonx::OmitEmpty("name"), jsonx::OmitEmpty("phone"),
                    jsonx::OmitEmpty("address"), jsonx::OmitEmpty("city")};
}

// The account summary of sign-in, e-mail verification and /auth/me. Parts
// left empty are left out: the token outside sign-in, "employee" (always
// null) outside /auth/me, and what the resolvers did not give.
struct AccountSummary {
  std::string token;
  std::optional<jsonx::Null> employee;
  User user;
  PermissionMap permissions;
  std::vector<int64_t> stores;
  std::optional<std::vector<StoreRef>> store_details;
  std::optional<CustomerFlags> customer;
};
BOOST_DESCRIBE_STRUCT(AccountSummary, (),
                      (token, employee, user, permissions, stores, store_details, customer))
constexpr auto JSONRules(const AccountSummary*) {
  return std::array{jsonx::OmitEmpty("token"), jsonx::OmitEmpty("employee"),
                    jsonx::OmitEmpty("stores"), jsonx::OmitEmpty("store_details"),
                    jsonx::OmitEmpty("customer")};
}

// The body of the routes that take an address alone; absent and null read as empty.
struct EmailForm {
  std::string email;
};
BOOST_DESCRIBE_STRUCT(EmailForm, (), (email))

// {"message": ...}: the answer of the routes that only confirm.
struct Message {
  std::string_view message;
};
BOOST_DESCRIBE_STRUCT(Message, (), (message))

// Sends one plain-text mail to one recipient; throws when it cannot be
// delivered. Empty: no mail is sent.
using AccountMail =
    std::function<void(const std::string& to, std::string_view subject, const std::string& body)>;

// Mail is sent within the request, best effort: a failed delivery is logged
// on `log` (never its body, which carries a code or a link) and never fails
// the operation.
void SendBestEffort(const AccountMail& mail, const std::string& to, std::string_view subject,
                    const std::string& body, const logger::Logger& log);

}  // namespace auth
