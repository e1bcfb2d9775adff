#pragma once
// The address-book rules: the first address becomes both defaults, setting a
// default takes it from the other addresses, and an empty book starts from the
// buyer's own customer record. Every operation is confined to one user.
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/account/model.hpp"
#include "internal/account/repository.hpp"

namespace logger {
class Logger;
}

namespace account {

class Service {
 public:
  explicit Service(std::shared_ptr<Repository> repo);

  // The user's addresses; an empty book is first filled from the linked
  // customer's address when there is one. Failures of that filling are logged
  // (when a logger is given) and answer the empty list.
  std::vector<Address> List(int64_t user_id, const logger::Logger* log = nullptr) const;
  // Throws ErrInvalidAddress.
  Address Create(int64_t user_id, const AddressInput& in) const;
  // Throws ErrInvalidAddress or ErrAddressNotFound.
  Address Update(int64_t user_id, int64_t id, const AddressInput& in) const;
  // Throws ErrAddressNotFound.
  void Delete(int64_t user_id, int64_t id) const;

 private:
  // Count, clear the defaults the new row takes, insert: one transaction.
  Address Insert(int64_t user_id, const AddressInput& in) const;

  std::shared_ptr<Repository> repo_;
};

}  // namespace account
