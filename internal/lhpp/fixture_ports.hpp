#pragma once
// The sheets' ports for fixtures that neither pay nor read a user's own
// sheets: such a call fails the test.
#include <gtest/gtest.h>

#include <cstdint>

#include "internal/finance/model.hpp"
#include "internal/lhpp/service.hpp"

namespace lhpp {

inline Ports UnusedPorts() {
  Ports p;
  p.pay = [](int64_t invoice_id, const finance::PaymentInput&) {
    ADD_FAILURE() << "unexpected payment of invoice " << invoice_id;
  };
  p.employees = [](int64_t user_id) -> int64_t {
    ADD_FAILURE() << "unexpected employee lookup of user " << user_id;
    return 0;
  };
  return p;
}

}  // namespace lhpp
