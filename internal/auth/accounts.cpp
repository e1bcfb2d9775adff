#include "internal/auth/accounts.hpp"

#include <boost/json/string.hpp>
#include <exception>

#include "pkg/logger/logger.hpp"

namespace auth {

void SendBestEffort(const AccountMail& mail, const std::string& to, std::string_view subject,
                    const std::string& body, const logger::Logger& log) {
  if (!mail) return;
  try {
    mail(to, subject, body);
  } catch (const std::exception& e) {
    // The caller is answered as if it went out; the body (a code or a link) is never logged.
    log.Warn("account_mail_not_sent",
             {{"subject", boost::json::string(subject)}, {"err", boost::json::string(e.what())}});
  }
}

}  // namespace auth
