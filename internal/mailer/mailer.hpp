#pragma once
// Plain-text e-mail for account codes, reset links and ticket notices: an SMTP
// sender when a mail host is configured, otherwise a writer that only logs.
// One instance is built at start and shared by every caller and thread.
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/config/config.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/logger/logger.hpp"

namespace mailer {

// A recipient, sender or subject with CR or LF: refused so nobody can add headers.
inline const errors::Kind ErrLineBreak{"mail address or subject contains a line break"};
// The mail server did not finish the exchange within the bound.
inline const errors::Kind ErrTimeout{"mail server did not answer in time"};
// Any other failed delivery: connection, TLS, authentication, refusals.
inline const errors::Kind ErrDelivery{"mail delivery failed"};

// What the caller allows for one send. A deadline, when set, ends the send at
// that moment even when the mailer's own bound would allow longer.
struct Context {
  std::optional<std::chrono::steady_clock::time_point> deadline;

  static Context Background() { return {}; }
  static Context WithTimeout(std::chrono::steady_clock::duration d) {
    return Context{std::chrono::steady_clock::now() + d};
  }
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  // Sends one plain-text message to one recipient. Throws errors::Error
  // (ErrLineBreak, ErrTimeout or ErrDelivery) when it cannot.
  virtual void Send(const Context& ctx, std::string_view to, std::string_view subject,
                    std::string_view body) const = 0;
};

struct SMTPSettings {
  std::string host;
  std::string port = "587";
  std::string user;  // empty: no authentication, pass is ignored
  std::string pass;  // a secret: never logged nor put into errors
  std::string from;  // "a@b" or "Name <a@b>", written to the From header as is
};

struct SMTPOptions {
  // Connecting and the whole exchange end within this, or by the caller's
  // deadline when sooner. A server that stalls its answer to the closing QUIT,
  // after taking the mail, is left at most about a second past it.
  std::chrono::milliseconds timeout{15'000};
  // Trust anchors in PEM that replace the system store (a private CA, tests).
  std::string ca_pem;
};

class SMTPMailer final : public Mailer {
 public:
  explicit SMTPMailer(SMTPSettings settings, SMTPOptions options = {});
  void Send(const Context& ctx, std::string_view to, std::string_view subject,
            std::string_view body) const override;

 private:
  SMTPSettings settings_;
  SMTPOptions options_;
};

// Records each mail in the process log instead of sending it (no SMTP host).
// The body is never logged: it carries verification codes and reset links.
class LogMailer final : public Mailer {
 public:
  explicit LogMailer(std::shared_ptr<const logger::Logger> log);
  void Send(const Context& ctx, std::string_view to, std::string_view subject,
            std::string_view body) const override;

 private:
  std::shared_ptr<const logger::Logger> log_;
};

// An SMTPMailer when the configuration names an SMTP host, else a LogMailer
// over the given process logger.
std::shared_ptr<const Mailer> New(const config::Config& cfg,
                                  std::shared_ptr<const logger::Logger> log);

// The bare address of a sender text: "Name <a@b>" gives "a@b"; a text that
// does not parse as one address comes back unchanged.
std::string EnvelopeAddress(std::string_view from);

// The Date header's value for a moment, in UTC ("Wed, 16 Dec 2026 09:31:00 +0000").
std::string MailDate(std::time_t when);

}  // namespace mailer
