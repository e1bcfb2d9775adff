#pragma once
// Support tickets: creation with normalised values, the access rules of
// reporters, viewers and managers, updates, comments, and the e-mail notices
// to the reporter and the support mailbox. Notices run after the write as
// jobs of a bounded pool, so the request never waits for the mail server and
// a failed notice never fails it.
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/tickets/model.hpp"
#include "internal/tickets/store.hpp"

namespace auth {
struct User;
}
namespace mailer {
class Mailer;
}
namespace logger {
class Logger;
}

namespace tickets {

// Runs a job later; false when it could not be queued.
using Runner = std::function<bool(std::function<void()>)>;

struct NoticeOptions {
  std::shared_ptr<const mailer::Mailer> mailer;  // none: no notice at all
  std::string support_email;                     // trimmed; empty: support gets none
  Runner run_async;                              // none: sent within the call
  std::chrono::milliseconds async_timeout{15'000};
  std::chrono::milliseconds sync_timeout{5'000};
  std::shared_ptr<const logger::Logger> log;  // the process log
};

class Service {
 public:
  explicit Service(std::shared_ptr<Store> repo, NoticeOptions notices = {});

  Ticket Create(const auth::User* user, const std::string& title, const std::string& description,
                const std::string& category, const std::string& priority,
                const std::string& source_app, const std::string& source_path,
                const boost::json::value& metadata) const;
  TicketDetail Get(const auth::User* user, int64_t id) const;
  std::vector<Ticket> List(const auth::User* user, ListTicketsFilter f, int64_t& total) const;
  Ticket Update(const auth::User* user, int64_t id, UpdateTicketRequest req) const;
  TicketComment AddComment(const auth::User* user, int64_t id, const std::string& comment,
                           bool internal) const;

 private:
  void SendEmail(const std::string& to, const std::string& subject, std::string body) const;
  void NotifyCreated(const Ticket& t) const;
  void NotifyStatus(const Ticket& t) const;
  void NotifyComment(const Ticket& t, const TicketComment& c) const;

  std::shared_ptr<Store> repo_;
  NoticeOptions notices_;
};

// The category of a given text: a known one, an alias, "other" when empty;
// ErrInvalidCategory otherwise.
std::string NormalizeCategory(const std::string& given);
// A creation or e-mail time as "05 Sep 2026 14:03 WIB" (seven hours ahead of UTC).
std::string WIBTime(timeutil::TimePoint tp);

}  // namespace tickets
