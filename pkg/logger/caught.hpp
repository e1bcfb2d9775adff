#pragma once
// Log lines for failures a caller goes on without, from inside a catch.
#include <exception>
#include <string>
#include <string_view>

namespace logger {

// On the default logger at warn, with the cause in "err": where no request's
// logger is at hand.
void WarnCaught(std::string_view msg, const std::exception& cause);
// The same for the exception being handled, of any type (inside a catch).
void WarnCaught(std::string_view msg);
// The text of the exception being handled (inside a catch), "unknown
// exception" for one not derived from std::exception.
std::string CaughtText();

}  // namespace logger
