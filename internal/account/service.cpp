/*
 * Applies the address-book rules over the repository: it validates input, settles the default
 * flags and writes inside a transaction. Create and the first listing of an empty book share one
 * insert path, while update and delete turn a missing row into a not-found error.
 */
#include "internal/account/service.hpp"

#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace account {
namespace {

constexpr std::string_view kSynthesisedLabel = "Alamat Utama";

// The flags come separately because an insert may force them on when the input left them off. The
// input is copied, so filling in the country leaves the caller's value alone.
AddressRow RowOf(const AddressInput& in, bool shipping, bool billing) {
  AddressRow row{in, shipping, billing};
  if (row.fields.country.empty()) row.fields.country = std::string(kDefaultCountry);
  return row;
}

}  // namespace

Service::Service(std::shared_ptr<Repository> repo) : repo_(std::move(repo)) {}

Address Service::Insert(int64_t user_id, const AddressInput& in) const {
  return repo_->Pool().WithTx([&](database::Tx& tx) {
    // A first address sent with both flags off is stored with both on. A later one asking only for
    // billing takes billing and leaves shipping where it is.
    const bool first = Repository::CountBuyerAddresses(tx, user_id) == 0;
    const bool shipping = in.is_default_shipping || first;
    const bool billing = in.is_default_billing || first;
    // Clearing must come before the insert: the clear statement hits all of the user's rows and
    // would strip the flag from the new one.
    if (shipping) Repository::ClearDefaultShipping(tx, user_id);
    if (billing) Repository::ClearDefaultBilling(tx, user_id);
    return Repository::CreateBuyerAddress(tx, user_id, RowOf(in, shipping, billing));
  });
}

std::vector<Address> Service::List(int64_t user_id, const logger::Logger* log) const {
  auto list = Repository::ListBuyerAddresses(repo_->Pool(), user_id);
  if (!list.empty()) return list;
  // Only the filling is guarded; a failure of the listing query above still reaches the caller.
  try {
    auto customer = Repository::LinkedCustomerAddress(repo_->Pool(), user_id);
    if (!customer || customer->line1.empty()) return list;
    AddressInput in;
    in.label = std::string(kSynthesisedLabel);
    in.contact_name = customer->contact_name;
    in.phone = customer->phone;
    in.line1 = customer->line1;
    in.city = customer->city;
    in.country = std::string(kDefaultCountry);
    in.is_default_shipping = true;
    in.is_default_billing = true;
    list.push_back(Insert(user_id, in));
  } catch (const std::exception& e) {
    // A concurrent first read may have filled the book already; either way
    // the buyer sees an empty list this time.
    if (log) {
      log->Warn("buyer_address_synthesis_failed",
                {{"user_id", user_id}, {"err", boost::json::string(e.what())}});
    }
    list.clear();
  }
  return list;
}

Address Service::Create(int64_t user_id, const AddressInput& in) const {
  Validate(in);
  return Insert(user_id, in);
}

Address Service::Update(int64_t user_id, int64_t id, const AddressInput& in) const {
  Validate(in);
  return repo_->Pool().WithTx([&](database::Tx& tx) {
    // This may also clear the row being updated, which the update below then sets again.
    if (in.is_default_shipping) Repository::ClearDefaultShipping(tx, user_id);
    if (in.is_default_billing) Repository::ClearDefaultBilling(tx, user_id);
    auto updated = Repository::UpdateBuyerAddress(
        tx, user_id, id, RowOf(in, in.is_default_shipping, in.is_default_billing));
    // Throwing rolls the cleared flags back as well.
    if (!updated) throw errors::Error(ErrAddressNotFound);
    return *updated;
  });
}

void Service::Delete(int64_t user_id, int64_t id) const {
  if (Repository::DeleteBuyerAddress(repo_->Pool(), user_id, id) == 0) {
    throw errors::Error(ErrAddressNotFound);
  }
}

}  // namespace account
