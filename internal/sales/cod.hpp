#pragma once
// The cash a cash-on-delivery order brings in when its goods are delivered,
// recorded as payments so that the collection sheets, the undeposited list
// and the warehouse deposits all see it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace database {
class DBTX;
}

namespace sales {

// The notes of such a payment begin with this, followed by the number of the
// delivery order (or sales order) that was delivered.
inline constexpr std::string_view kCODPaymentNotes = "Bayar di tempat \u2014 ";

// What each payment of a delivery's settlement carries.
struct CODReceipt {
  std::string payment_date;  // YYYY-MM-DD
  std::string reference_number;
  std::string notes;
  // Draws the next payment number on the caller's transaction.
  std::function<std::string()> next_number;
};

// The invoices' side of a cash-on-delivery order's settlement, on the
// caller's transaction, which already holds the order row: every invoice of
// the order that is neither paid nor cancelled is locked (ascending id), gets
// one cash payment of what it still owes and becomes paid. An invoice a
// collection already paid takes nothing more, so the cash is recorded once
// whichever of the two comes first. The order's own figures are the
// caller's. The number of payments written.
int RecordCashOnDelivery(database::DBTX& db, int64_t order_id, const CODReceipt& receipt);

}  // namespace sales
