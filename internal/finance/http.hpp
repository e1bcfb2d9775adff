#pragma once
// What every finance handler shares: the path id, how a failure no value
// answers is answered, the date checks of the lists and the buyer's customer.
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/http.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace finance {

// The finance lists read a smaller size as 20 and cap a larger one at 100.
inline constexpr paging::Rules kListPaging{20, 100, paging::Oversize::kClamp};

// The live customer linked to a signed-in user; found false (and no error)
// when there is none.
struct CustomerMatch {
  int64_t id = 0;
  bool found = false;
};
using CustomerResolver = std::function<CustomerMatch(int64_t user_id)>;

// The buyer's customer id for the buyer's views: ErrNotFound without a
// resolver or a signed-in user, 0 for a user without a customer; a resolver
// failure is passed on.
int64_t MyCustomerID(const CustomerResolver& resolve, const httpserver::Request& req);

// The path parameter "id" as a signed decimal; 0 for text that is not a
// number, the nearest bound for one beyond the 64-bit range.
int64_t PathID(const httpserver::Request& req);

// The finance handlers answer through the shared mapping (errors.hpp holds
// each value's answer). A write or a single read answers a failure no value
// answers as the request's (400 with its text; storage failures 500); a list
// read, and a review or proof of a payment, as the server's own (500).
inline constexpr auto kListRead = httpresponse::Unanswered::kServerFault;

// The guards' refusals, by the constraint they name, as finance values: a
// locked month, a generated cash-flow entry, a closed cashier shift. Rethrows
// any other error being handled unchanged. Call inside a catch block.
[[noreturn]] void MapFinanceError(const std::exception& err);

// "<field>: date must use YYYY-MM-DD format" (wrapping ErrInvalidDate)
// unless the text is empty or a real calendar date written YYYY-MM-DD.
void ValidateOptionalDate(std::string_view field, std::string_view text);
// date_from, then date_to; then a from-date after the to-date fails with
// "date_from must not be after date_to: date must use YYYY-MM-DD format".
void ValidateDateRange(std::string_view from, std::string_view to);
// Midnight UTC of a YYYY-MM-DD text; the current time for any other text.
timeutil::TimePoint ParseDate(std::string_view text);

}  // namespace finance
