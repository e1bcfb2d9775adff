/*
 * Reduces a gateway payment type to one of two booked methods by trimming a view, lowercasing a
 * copy and comparing it whole.
 */
#include "internal/sales/midtrans.hpp"

#include <cctype>

namespace sales {

std::string MidtransMethod(std::string_view payment_type) {
  // The cast keeps isspace defined for bytes above 0x7F, which are negative where char is signed.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!payment_type.empty() && blank(payment_type.front())) payment_type.remove_prefix(1);
  while (!payment_type.empty() && blank(payment_type.back())) payment_type.remove_suffix(1);
  std::string lower(payment_type);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "qris" ? "qris" : "transfer";
}

}  // namespace sales
