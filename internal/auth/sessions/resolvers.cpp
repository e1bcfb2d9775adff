// The account summary's look-ups of stores and the linked customer. Failures
// never fail a sign-in: they only leave parts out of the answer.
#include "internal/auth/queries.hpp"
#include "internal/auth/sessions/handler.hpp"
#include "internal/auth/storequeries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace auth {
namespace {

// The first customer linked to the user, deleted or not.
constexpr std::string_view kLinkedCustomer =
    "SELECT id, name, phone, address, city FROM customers WHERE user_id = $1 LIMIT 1";

struct LinkedCustomer {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::string> city;
};
BOOST_DESCRIBE_STRUCT(LinkedCustomer, (), (id, name, phone, address, city))

}  // namespace

StoreResolver UserStoreResolver(std::shared_ptr<database::DBTX> db) {
  return [db = std::move(db)](int64_t user_id) -> std::vector<int64_t> {
    try {
      return StoresForUser(*db, user_id);
    } catch (const std::exception&) {
      return {};
    }
  };
}

StoreDetailsResolver UserStoreDetailsResolver(std::shared_ptr<database::DBTX> db) {
  return [db = std::move(db)](int64_t user_id) -> std::optional<std::vector<StoreRef>> {
    std::vector<StoreDetailsForUserRow> rows;
    try {
      rows = StoreDetailsForUser(*db, user_id);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    std::vector<StoreRef> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
      out.push_back(StoreRef{r.id, std::move(r.code), std::move(r.name), r.address.value_or(""),
                             r.phone.value_or(""), r.is_active, r.warehouse_id});
    }
    return out;
  };
}

CustomerFlagsResolver UserCustomerFlags(std::shared_ptr<database::DBTX> db) {
  return [db = std::move(db)](int64_t user_id) -> std::optional<CustomerFlags> {
    CustomerFlags out;
    try {
      out.is_ecommerce_admin = CustomerIsEcomAdminByUserID(*db, user_id).value_or(false);
    } catch (const std::exception&) {
    }
    try {
      // Read whole before anything is added, so a bad row adds nothing.
      if (auto c = database::ScanFirst<LinkedCustomer>(db->Query(kLinkedCustomer, user_id))) {
        out.id = c->id;
        out.name = std::move(c->name);
        out.phone = c->phone.value_or("");
        out.address = c->address.value_or("");
        out.city = c->city.value_or("");
      }
    } catch (const std::exception&) {
    }
    return out;
  };
}

}  // namespace auth
