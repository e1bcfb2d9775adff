/*
 * Table test of MidtransMethod over letter case, outer blanks, the empty string and near misses;
 * "qris2" and "q ris" show that only the whole word matches.
 */
#include "internal/sales/midtrans.hpp"

#include <gtest/gtest.h>

namespace sales {
namespace {

TEST(MidtransMethod, OnlyQRISIsQRISEverythingElseIsTransfer) {
  struct Case {
    const char* type;
    const char* method;
  } cases[] = {
      {"qris", "qris"},      {" QRIS\t", "qris"},
      {"Qris", "qris"},      {"bank_transfer", "transfer"},
      {"gopay", "transfer"}, {"", "transfer"},
      {"qris2", "transfer"}, {"q ris", "transfer"},
  };
  for (const auto& c : cases) EXPECT_EQ(MidtransMethod(c.type), c.method) << "'" << c.type << "'";
}

}  // namespace
}  // namespace sales
