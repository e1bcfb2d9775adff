// The account summary's look-ups of stores and the linked customer. Failures
// never fail a sign-in: they only leave parts out of the answer.
#include "internal/auth/handler.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/storequeries.hpp"
#include "pkg/database/database.hpp"

namespace auth {
namespace {

// The first customer linked to the user, deleted or not.
constexpr std::string_view kLinkedCustomer =
    "SELECT id, name, phone, address, city FROM customers WHERE user_id = $1 LIMIT 1";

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
  return [db = std::move(db)](int64_t user_id) -> std::optional<boost::json::object> {
    boost::json::object out;
    bool admin = false;
    try {
      admin = CustomerIsEcomAdminByUserID(*db, user_id).value_or(false);
    } catch (const std::exception&) {
    }
    out["is_ecommerce_admin"] = admin;
    try {
      auto r = db->Query(kLinkedCustomer, user_id);
      if (r.Rows() > 0) {
        // Read whole before anything is added, so a bad row adds nothing.
        boost::json::object c;
        c["id"] = r.Int64(0, 0);
        c["name"] = r.String(0, 1);
        c["phone"] = r.OptionalString(0, 2).value_or("");
        c["address"] = r.OptionalString(0, 3).value_or("");
        c["city"] = r.OptionalString(0, 4).value_or("");
        for (auto& kv : c) out[kv.key()] = std::move(kv.value());
      }
    } catch (const std::exception&) {
    }
    return out;
  };
}

}  // namespace auth
