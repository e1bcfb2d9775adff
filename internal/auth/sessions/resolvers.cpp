// The account summary's look-ups of stores and the linked customer. Failures
// never fail a sign-in: they only leave parts out of the answer.
#include <array>

#include "internal/auth/queries.hpp"
#include "internal/auth/sessions/handler.hpp"
#include "internal/auth/storequeries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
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

// Each part is read from its own answer, so a bad answer leaves only that
// part out; `read` throws what the part's look-up would.
template <class F>
void Part(F&& read) {
  try {
    read();
  } catch (const std::exception&) {
  }
}

std::vector<StoreRef> StoreRefs(std::vector<StoreDetailsForUserRow> rows) {
  std::vector<StoreRef> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    out.push_back(StoreRef{r.id, std::move(r.code), std::move(r.name), r.address.value_or(""),
                           r.phone.value_or(""), r.is_active, r.warehouse_id});
  }
  return out;
}

// Read whole before anything is added, so a bad row adds nothing.
void AddLinkedCustomer(CustomerFlags& out, const database::Result& r) {
  if (auto c = database::ScanFirst<LinkedCustomer>(r)) {
    out.id = c->id;
    out.name = std::move(c->name);
    out.phone = c->phone.value_or("");
    out.address = c->address.value_or("");
    out.city = c->city.value_or("");
  }
}

// The four reads one by one: a failed read leaves only its part out.
AccountParts PartsOneByOne(database::DBTX& db, int64_t user_id) {
  AccountParts out;
  Part([&] { out.stores = StoresForUser(db, user_id); });
  Part([&] { out.store_details = StoreRefs(StoreDetailsForUser(db, user_id)); });
  CustomerFlags flags;
  Part([&] {
    flags.is_ecommerce_admin = CustomerIsEcomAdminByUserID(db, user_id).value_or(false);
  });
  Part([&] { AddLinkedCustomer(flags, db.Query(kLinkedCustomer, user_id)); });
  out.customer = std::move(flags);
  return out;
}

// What the summary shows when no look-up could run.
AccountParts NoParts() {
  AccountParts out;
  out.customer = CustomerFlags{};
  return out;
}

}  // namespace

AccountPartsResolver UserAccountParts(std::shared_ptr<database::DBTX> db) {
  return [db = std::move(db)](int64_t user_id) -> AccountParts {
    const std::array<database::Statement, 4> reads{
        StoresForUserStatement(user_id),
        StoreDetailsForUserStatement(user_id),
        CustomerIsEcomAdminByUserIDStatement(user_id),
        database::Statement(kLinkedCustomer, user_id),
    };
    std::vector<database::Result> got;
    try {
      got = db->RunPipeline(reads);
    } catch (const std::exception& e) {
      // Without a connection, reading one by one would only wait again.
      if (errors::Is(e, database::ErrConnection) || errors::Is(e, database::ErrPoolTimeout) ||
          errors::Is(e, database::ErrPoolClosed)) {
        return NoParts();
      }
      // Sent together the reads fail together: read them one by one, so
      // only the part that fails is left out.
      return PartsOneByOne(*db, user_id);
    }
    AccountParts out;
    Part([&] { out.stores = StoresForUserFrom(got[0]); });
    Part([&] { out.store_details = StoreRefs(StoreDetailsForUserFrom(got[1])); });
    CustomerFlags flags;
    Part([&] { flags.is_ecommerce_admin = CustomerIsEcomAdminFrom(got[2]).value_or(false); });
    Part([&] { AddLinkedCustomer(flags, got[3]); });
    out.customer = std::move(flags);
    return out;
  };
}

}  // namespace auth
