#pragma once
// Document numbers and customer codes of the sales service. Every number comes
// from the shared document-number counters, drawn inside the caller's
// transaction so that a rolled-back document gives its value back.
#include <date/date.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sales {

// Counter keys and printed prefixes. Sales orders and point-of-sale
// transactions draw from one monthly counter; finance shares "inv" and "pay",
// the back office's customer codes share "CUS" on the fixed bucket.
inline constexpr std::string_view kSeqOrder = "so";
inline constexpr std::string_view kPrefixOrder = "SO";
inline constexpr std::string_view kPrefixPOS = "TRX";
inline constexpr std::string_view kSeqInvoice = "inv";
inline constexpr std::string_view kPrefixInvoice = "INV";
inline constexpr std::string_view kSeqReturn = "rtn";
inline constexpr std::string_view kPrefixReturn = "RTN";
inline constexpr std::string_view kSeqVoucher = "vch";
inline constexpr std::string_view kPrefixVoucher = "VCH";
inline constexpr std::string_view kSeqPayment = "pay";
inline constexpr std::string_view kPrefixPayment = "PAY";
inline constexpr std::string_view kSeqCustomer = "CUS";

// Attempts at a free customer code for a storefront buyer.
inline constexpr int kCustomerCodeAttempts = 50;

// "<prefix>-<YYYYMM>-<counter, at least six digits>"; a wider counter prints
// every digit.
std::string FormatMonthlyNumber(std::string_view prefix, date::year_month_day month,
                                int64_t counter);
// "<key>-<counter, at least three digits>".
std::string FormatCustomerCode(std::string_view key, int64_t counter);

}  // namespace sales
