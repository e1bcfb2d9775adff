/*
 * Turns configured settings, order data and gateway replies into the exact strings, amounts and
 * times that the gateway code compares or sends. No state lasts between calls apart from a digest
 * handle fetched once. Unreadable text comes back as an empty string or a zero time, while an
 * amount that does not fit throws. Return URLs meet OriginOf twice, once when BuildMidtransConfig
 * fills the allow list and once when ChooseReturnURL tests a candidate, so both sides share one
 * normal form.
 */
#include "internal/sales/gateway/midtrans.hpp"

#include <date/date.h>
#include <openssl/evp.h>

#include <boost/url/parse.hpp>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace sales {
namespace {

constexpr std::string_view kSandboxCoreHost = "https://api.sandbox.midtrans.com";

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters because std::tolower is undefined for a negative char, which a byte above
  // 0x7f can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string WithoutTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Reads exactly `n` digits at `pos`.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  // Bounds are checked here, so a caller may ask for digits past the end of a short text and just
  // get false; `out` is written only on success.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// "YYYY-MM-DD?HH:MM:SS" with `sep` between date and time; the end of what
// was read in `end`.
bool ReadDateTime(std::string_view s, char sep, timeutil::TimePoint& tp, size_t& end) {
  int y, mo, d, h, mi, se;
  // The size test has to come before the direct indexing from s[4] on; the first Digits call
  // checks its own bounds, so it may run earlier.
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || s[10] != sep || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    return false;
  }
  const date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)),
                                 date::day(static_cast<unsigned>(d))};
  // ok() refuses dates such as 2025-02-30. Second 60 passes as a leap second and carries over, so
  // 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return false;
  tp = date::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
       std::chrono::seconds(se);
  end = 19;
  return true;
}

const EVP_MD* Sha512() {
  // A function-local static is initialised once even with concurrent first callers, and the handle
  // is kept for the life of the process. A failed fetch is kept too, as null, which
  // MidtransSignature tests for.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return md;
}

}  // namespace

// The result is a view into the caller's buffer and is valid only as long as that buffer is.
std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string MidtransMethod(std::string_view payment_type) {
  return Lower(TrimBlanks(payment_type)) == "qris" ? "qris" : "transfer";
}

MidtransConfig BuildMidtransConfig(std::string server_key, std::string snap_base_url,
                                   std::string core_base_url, std::string_view b2b_base_url,
                                   std::string_view public_api_base_url,
                                   const std::vector<std::string>& cors_origins) {
  MidtransConfig c;
  c.ServerKey = std::move(server_key);
  c.SnapBaseURL = std::move(snap_base_url);
  c.CoreBaseURL = std::move(core_base_url);
  c.FinishURL = WithoutTrailingSlashes(b2b_base_url) + "/checkout/confirmation";
  c.NotificationURL =
      WithoutTrailingSlashes(public_api_base_url) + "/api/v1/midtrans/notifications";
  // Drops duplicates and entries OriginOf could not read. The finish URL goes in first, so a CORS
  // entry for the same origin adds nothing.
  auto add = [&c](std::string origin) {
    if (origin.empty()) return;
    for (const auto& o : c.AllowedReturnOrigins) {
      if (o == origin) return;
    }
    c.AllowedReturnOrigins.push_back(std::move(origin));
  };
  add(OriginOf(c.FinishURL));
  for (const std::string& entry : cors_origins) {
    if (TrimBlanks(entry) == "*") continue;
    add(OriginOf(TrimBlanks(entry)));
  }
  return c;
}

std::string OriginOf(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return "";
  const std::string scheme = Lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") return "";
  // The host comes without user info or port, so text before an "@" is not taken for the host.
  const std::string host = Lower(parsed->encoded_host());
  if (host.empty()) return "";
  std::string origin = scheme + "://" + host;
  if (parsed->has_port()) {
    const std::string port(parsed->port());
    const bool default_port =
        (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    // A colon with no digits after it counts as no port at all.
    if (!port.empty() && !default_port) origin += ":" + port;
  }
  return origin;
}

std::string ChooseReturnURL(const MidtransConfig& cfg, std::string_view candidate) {
  candidate = TrimBlanks(candidate);
  const std::string origin = OriginOf(candidate);
  if (!origin.empty()) {
    for (const auto& allowed : cfg.AllowedReturnOrigins) {
      // Only the origin is matched; the trimmed candidate goes back with its own case, path and
      // query.
      if (allowed == origin) return std::string(candidate);
    }
  }
  return cfg.FinishURL;
}

std::string FinishURLForOrder(std::string_view url, int64_t order_id) {
  if (url.empty()) return "";
  std::string out(url);
  out += url.find('?') == std::string_view::npos ? '?' : '&';
  out += "order=" + std::to_string(order_id);
  return out;
}

std::string CanonicalGatewayOrderID(std::string_view invoice_number, int64_t order_id) {
  // Built from stored values alone, so PollCommon can work the id out again when it needs it.
  return "LB-" + std::string(invoice_number) + "-" + std::to_string(order_id);
}

std::string ReissuedGatewayOrderID(std::string_view canonical, int64_t epoch_seconds) {
  return std::string(canonical) + "-" + std::to_string(epoch_seconds);
}

decimal::Decimal GatewayAmount(const decimal::Decimal& remaining, const decimal::Decimal& total) {
  return remaining.IsPositive() ? remaining : total;
}

int64_t GatewayWholeAmount(const decimal::Decimal& amount) {
  const std::string text = amount.Round(0).String();
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A value beyond int64_t sets `ec`, and a leftover character leaves `p` short of the end; both
  // throw, so no cut-off amount is returned.
  if (ec != std::errc() || p != text.data() + text.size()) {
    throw std::out_of_range("gateway amount out of range");
  }
  return v;
}

std::string CoreAPIHost(std::string_view core_base_url) {
  std::string base = WithoutTrailingSlashes(core_base_url);
  if (base.size() >= 3 && base.compare(base.size() - 3, 3, "/v2") == 0) {
    base.resize(base.size() - 3);
  }
  if (base.empty()) return std::string(kSandboxCoreHost);
  return base;
}

std::string MidtransSignature(std::string_view order_id, std::string_view status_code,
                              std::string_view gross_amount, std::string_view server_key) {
  std::string joined;
  joined.reserve(order_id.size() + status_code.size() + gross_amount.size() + server_key.size());
  // The texts are hashed as received, with no separator, so "10000" and "10000.00" give different
  // digests.
  joined.append(order_id).append(status_code).append(gross_amount).append(server_key);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (Sha512() == nullptr ||
      EVP_Digest(joined.data(), joined.size(), digest, &len, Sha512(), nullptr) != 1) {
    return "";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

bool VerifyMidtransSignature(std::string_view order_id, std::string_view status_code,
                             std::string_view gross_amount, std::string_view server_key,
                             std::string_view signature_key) {
  const std::string want = MidtransSignature(order_id, status_code, gross_amount, server_key);
  const std::string got = Lower(TrimBlanks(signature_key));
  // An empty `want` means hashing failed and has to be refused here, or an empty signature would
  // match it. The size test also keeps got[i] in range.
  if (want.empty() || want.size() != got.size()) return false;
  // Every byte is compared, so the time taken tells nothing of where it differs.
  unsigned char diff = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    diff |= static_cast<unsigned char>(want[i] ^ got[i]);
  }
  return diff == 0;
}

std::string MidtransAction(std::string_view transaction_status, std::string_view fraud_status) {
  const std::string status = Lower(TrimBlanks(transaction_status));
  const std::string fraud = Lower(TrimBlanks(fraud_status));
  // Settlement counts whatever the fraud status says, while a capture needs "accept"; a challenged
  // capture is ignored rather than failed.
  if (status == "settlement") return std::string(kActionSettled);
  if (status == "capture") {
    return std::string(fraud == "accept" ? kActionSettled : kActionIgnored);
  }
  if (status == "deny" || status == "cancel" || status == "expire" || status == "failure") {
    return std::string(kActionFailed);
  }
  return std::string(kActionIgnored);
}

timeutil::TimePoint ParseMidtransExpiry(std::string_view text) {
  timeutil::TimePoint tp{};
  size_t end = 0;
  // Trailing text rules this form out: "2025-01-02 15:04:05 WIB" reads but stops short of the end,
  // then fails the "T" forms and gives the zero time.
  if (ReadDateTime(text, ' ', tp, end) && end == text.size()) {
    return tp - std::chrono::hours(7);
  }
  // RFC 3339: date "T" time, an optional fraction, then "Z" or +hh:mm.
  if (!ReadDateTime(text, 'T', tp, end)) {
    if (!ReadDateTime(text, 't', tp, end)) return {};
  }
  std::string_view rest = text.substr(end);
  if (!rest.empty() && rest.front() == '.') {
    size_t i = 1;
    int64_t nanos = 0;
    int places = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
      // Digits past the ninth are consumed but dropped, which keeps `nanos` under one second.
      if (places < 9) {
        nanos = nanos * 10 + (rest[i] - '0');
        ++places;
      }
      ++i;
    }
    if (i == 1) return {};
    // Pads to nanoseconds: ".5" reads as 5 with one place, and eight more tens make 500000000.
    while (places < 9) {
      nanos *= 10;
      ++places;
    }
    tp +=
        std::chrono::duration_cast<timeutil::TimePoint::duration>(std::chrono::nanoseconds(nanos));
    rest.remove_prefix(i);
  }
  if (rest == "Z" || rest == "z") return tp;
  int oh, om;
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || !Digits(rest, 1, 2, oh) ||
      rest[3] != ':' || !Digits(rest, 4, 2, om) || oh > 23 || om > 59) {
    return {};
  }
  const auto offset = std::chrono::hours(oh) + std::chrono::minutes(om);
  // An offset ahead of UTC is taken off and one behind is added: 15:04:05+07:00 and 03:04:05-05:00
  // are both 08:04:05 UTC.
  return rest[0] == '+' ? tp - offset : tp + offset;
}

}  // namespace sales
