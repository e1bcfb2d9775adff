// The account summary's look-ups of stores and the linked customer. Failures
// never fail a sign-in: they only leave parts out of the answer.
#include <array>

#include "internal/auth/queries.hpp"
#include "internal/auth/sessions/handler.hpp"
#include "internal/auth/storequeries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/logger/caught.hpp"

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
  } catch (const std::exception& e) {
    logger::WarnCaught("session_part_unread", e);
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

// The parts from the answers of the four reads (in UserAccountParts' order),
// whether sent together or one by one; an answer that cannot be had or read
// leaves only its own part out.
template <class Answer>
AccountParts Assemble(Answer&& answer) {
  AccountParts out;
  Part([&] { out.stores = StoresForUserFrom(answer(0)); });
  Part([&] { out.store_details = StoreRefs(StoreDetailsForUserFrom(answer(1))); });
  CustomerFlags flags;
  Part([&] { flags.is_ecommerce_admin = CustomerIsEcomAdminFrom(answer(2)).value_or(false); });
  Part([&] { AddLinkedCustomer(flags, answer(3)); });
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
      if (database::Unreachable(e)) {
        logger::WarnCaught("account_parts_unread", e);
        return NoParts();
      }
      // Sent together the reads fail together: read them one by one, so
      // only the part that fails is left out.
      return Assemble([&](size_t i) { return db->Run(reads[i].sql, reads[i].params); });
    }
    return Assemble([&](size_t i) -> const database::Result& { return got[i]; });
  };
}

}  // namespace auth
