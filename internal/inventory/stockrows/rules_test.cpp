// The stock rules on rows in memory: one table of every operation under the
// negative-stock policy.
#include <gtest/gtest.h>

#include <string>

#include "internal/inventory/stockrows/stockrows.hpp"

namespace inventory::stockrows {
namespace {

// Policy keeps the address of this kind and not a copy, so it has to outlive each policy built on
// it; at namespace scope it does.
const errors::Kind kShort{"short"};

Decimal D(const char* s) { return Decimal::Parse(s); }

// Runs one operation per case on a fresh row, then checks the refusal, both quantities and the
// returned move, so a refused operation must also leave its row as it was.
TEST(StockRules, EveryOperationUnderThePolicy) {
  enum Op { kTake, kReserve, kRelease, kRestock, kShip, kRequireOnHand };
  enum Mode { kAllow, kRefuse, kStrict, kPermissive };
  struct Case {
    const char* name;
    Op op;
    Mode mode;
    const char* quantity;
    const char* reserved;
    const char* asked;
    bool refused;
    const char* want_quantity;
    const char* want_reserved;
  };
  // Traced: 10 on hand with 4 reserved leaves 6 available, so taking 6 passes and leaves 4, while
  // taking 7 is refused. Shipping 5 from a row of 5 with 5 reserved passes although nothing is
  // available, because a shipment draws on what is on hand.
  const Case cases[] = {
      {"take the available quantity", kTake, kRefuse, "10", "4", "6", false, "4", "4"},
      {"take one more than available", kTake, kRefuse, "10", "4", "7", true, "10", "4"},
      {"take beyond stock, negative allowed", kTake, kAllow, "10", "8", "3", false, "7", "8"},
      {"take below zero, permissive", kTake, kPermissive, "2", "1", "5", false, "-3", "1"},
      {"strict take ignores the switch", kTake, kStrict, "10", "8", "3", true, "10", "8"},
      {"strict take of what is available", kTake, kStrict, "10", "8", "2", false, "8", "8"},
      {"reserve exactly the available quantity", kReserve, kRefuse, "10", "4", "6", false, "10",
       "10"},
      {"reserve one more than available", kReserve, kRefuse, "10", "4", "7", true, "10", "4"},
      {"reserve beyond stock, negative allowed", kReserve, kAllow, "10", "4", "7", false, "10",
       "11"},
      {"reserve on an empty row, refused", kReserve, kRefuse, "0", "0", "1", true, "0", "0"},
      {"release floors at zero", kRelease, kRefuse, "10", "3", "5", false, "10", "0"},
      {"release part", kRelease, kRefuse, "10", "3", "1.5", false, "10", "1.5"},
      {"restock a negative row", kRestock, kRefuse, "-3", "2", "5", false, "2", "2"},
      {"ship reserved goods: on hand, not available", kShip, kRefuse, "5", "5", "5", false, "0",
       "0"},
      {"ship more than on hand", kShip, kRefuse, "4", "5", "5", true, "4", "5"},
      {"ship more than on hand, negative allowed", kShip, kAllow, "4", "5", "6", false, "-2",
       "0"},
      {"ship more than reserved floors the reservation", kShip, kRefuse, "9", "2", "3", false,
       "6", "0"},
      {"a correction down to zero", kRequireOnHand, kRefuse, "3", "3", "3", false, "0", "3"},
      {"a correction below zero", kRequireOnHand, kRefuse, "3", "0", "4", true, "3", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row row;
    row.quantity = D(c.quantity);
    row.reserved_quantity = D(c.reserved);
    const Decimal before = row.quantity;
    const Policy base(c.mode == kAllow, kShort);
    // The strict cases start from a policy that allows negative stock, so their refusals show that
    // Strict overrides the switch.
    const Policy policy = c.mode == kStrict       ? Policy(true, kShort).Strict()
                          : c.mode == kPermissive ? Policy::Permissive()
                                                  : base;
    const Decimal asked = D(c.asked);
    bool refused = false;
    // Reserve and Release return no move and a refused operation never assigns one; starting at
    // before and before lets the last two checks hold for them, as on hand must not change.
    Move move{before, before};
    try {
      switch (c.op) {
        case kTake: move = Take(row, asked, policy); break;
        case kReserve: Reserve(row, asked, policy); break;
        case kRelease: Release(row, asked); break;
        case kRestock: move = Restock(row, asked); break;
        case kShip: move = ShipReserved(row, asked, policy); break;
        case kRequireOnHand:
          // Adjust checks nothing itself, so Require has to run first; when it throws, Adjust is
          // never reached and the row stays unchanged.
          Require(row, asked, Draws::kOnHand, policy);
          move = Adjust(row, -asked);
          break;
      }
    } catch (const errors::Error& e) {
      // Caught here so that the checks below also run on the row of a refused operation.
      refused = true;
      EXPECT_TRUE(errors::Is(e, kShort)) << e.what();
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(row.quantity, D(c.want_quantity)) << row.quantity.String();
    EXPECT_EQ(row.reserved_quantity, D(c.want_reserved)) << row.reserved_quantity.String();
    EXPECT_EQ(move.before, before);
    EXPECT_EQ(move.after, row.quantity);
  }
}

}  // namespace
}  // namespace inventory::stockrows
