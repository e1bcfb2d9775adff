#pragma once
// Small pure helpers over what the payment gateway reports.
#include <string>
#include <string_view>

namespace sales {

// The payment method booked for a gateway payment type: "qris" for QRIS
// (any case, surrounding blanks ignored), "transfer" for every other type.
std::string MidtransMethod(std::string_view payment_type);

}  // namespace sales
