#pragma once
// Small pure helpers over what the payment gateway reports, and the rules of
// what the server sends it: settings, gateway order ids, amounts, return URLs,
// signatures and expiries.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace sales {

// The payment method booked for a gateway payment type: "qris" for QRIS
// (any case, surrounding blanks ignored), "transfer" for every other type.
std::string MidtransMethod(std::string_view payment_type);

// ---- payment gateway settings and rules ----

// Filled once by the composition root. An empty server key disables every
// gateway operation.
struct MidtransConfig {
  std::string ServerKey;
  std::string SnapBaseURL;  // the full Snap transaction URL
  std::string CoreBaseURL;  // the Core API base, normally ending in "/v2"
  std::string FinishURL;
  std::string NotificationURL;
  // Lower-case "scheme://host[:port]" origins a buyer may return to.
  std::vector<std::string> AllowedReturnOrigins;
};

// The settings from the configured values: base URLs lose their trailing
// "/", the finish and notification paths are appended, and the return
// origins are the finish URL's and the CORS entries other than "*".
MidtransConfig BuildMidtransConfig(std::string server_key, std::string snap_base_url,
                                   std::string core_base_url, std::string_view b2b_base_url,
                                   std::string_view public_api_base_url,
                                   const std::vector<std::string>& cors_origins);

// Lower-case "scheme://host[:port]" of an absolute http or https URL (default
// ports dropped); "" for anything else.
std::string OriginOf(std::string_view url);

// The candidate when it is an http(s) URL of an allowed origin, else the
// finish URL.
std::string ChooseReturnURL(const MidtransConfig& cfg, std::string_view candidate);
// "?order=<id>" or "&order=<id>" appended; an empty URL stays empty.
std::string FinishURLForOrder(std::string_view url, int64_t order_id);

// "LB-<invoice number>-<order id>", and the re-issued form with the seconds
// since the epoch appended.
std::string CanonicalGatewayOrderID(std::string_view invoice_number, int64_t order_id);
std::string ReissuedGatewayOrderID(std::string_view canonical, int64_t epoch_seconds);

// The amount asked of the gateway for an invoice: its remaining amount when
// above zero, else its total (unrounded).
decimal::Decimal GatewayAmount(const decimal::Decimal& remaining, const decimal::Decimal& total);
// The whole number sent: rounded half away from zero.
int64_t GatewayWholeAmount(const decimal::Decimal& amount);

// The Core API host without a trailing "/" or "/v2"; the sandbox host when
// nothing is left.
std::string CoreAPIHost(std::string_view core_base_url);

// The lower-case hex SHA-512 of the four texts joined, compared in constant
// time with the trimmed, lower-cased signature.
bool VerifyMidtransSignature(std::string_view order_id, std::string_view status_code,
                             std::string_view gross_amount, std::string_view server_key,
                             std::string_view signature_key);
// The hex SHA-512 a correct notification carries.
std::string MidtransSignature(std::string_view order_id, std::string_view status_code,
                              std::string_view gross_amount, std::string_view server_key);

inline constexpr std::string_view kActionSettled = "settled";
inline constexpr std::string_view kActionFailed = "failed";
inline constexpr std::string_view kActionIgnored = "ignored";
// "settled", "failed" or "ignored" for a transaction and fraud status.
std::string MidtransAction(std::string_view transaction_status, std::string_view fraud_status);

// "YYYY-MM-DD HH:MM:SS" at UTC+7, else an RFC 3339 time with its own offset;
// the zero time (TimePoint{}) when neither reads.
timeutil::TimePoint ParseMidtransExpiry(std::string_view text);

// Surrounding blanks removed.
std::string_view TrimBlanks(std::string_view s);

}  // namespace sales
