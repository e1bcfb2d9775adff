#include "internal/mailer/mailer.hpp"
#include "pkg/fiber/fiber.hpp"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

namespace mailer {

namespace {

// SMTP is not configured: the mail is logged instead of sent.
constexpr std::string_view kLogMessage = "mail_logged_unsent";
// The name the client gives itself in EHLO/HELO.
constexpr std::string_view kHeloName = "localhost";

// libcurl's global state is set up once for the process, before any handle.
void EnsureCurl() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    throw errors::Error(&ErrDelivery,
                        std::string("mail: libcurl init: ") + curl_easy_strerror(init));
  }
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string_view Trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// local@domain with nothing that would end or split an address.
bool IsAddrSpec(std::string_view s) {
  auto at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size()) return false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0 || c == '<' || c == '>' || c == ',' ||
        c == ';' || c == '\0') {
      return false;
    }
  }
  return true;
}

bool IsLocalhost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

// Line ends of the body become CR LF; the SMTP layer stuffs leading dots.
std::string NormaliseBody(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 32 + 2);
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The domain of the sender's address when it is a plain host name; otherwise
// "localhost", so that a display-only sender still gives a well-formed id.
std::string SenderDomain(std::string_view from) {
  const std::string addr = EnvelopeAddress(from);
  const auto at = addr.rfind('@');
  if (at == std::string::npos || at + 1 == addr.size()) return std::string(kHeloName);
  std::string domain = addr.substr(at + 1);
  const bool plain = std::all_of(domain.begin(), domain.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
  });
  if (!plain || domain.front() == '.' || domain.back() == '.') return std::string(kHeloName);
  return domain;
}

std::string MessageID(std::string_view from, std::time_t now) {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) {
    throw errors::WithText(ErrDelivery, "mail: no random source for the message id");
  }
  std::string id = "<" + std::to_string(static_cast<long long>(now)) + ".";
  char hex[3];
  for (unsigned char b : random) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
  return id + "@" + SenderDomain(from) + ">";
}

}  // namespace

// Names written out: strftime's would follow the process locale.
std::string MailDate(std::time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  gmtime_r(&now, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[t.tm_wday],
                t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

namespace {

std::string BuildMessage(std::string_view from, std::string_view to, std::string_view subject,
                         std::string_view body) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::string msg;
  msg.reserve(from.size() + to.size() + subject.size() + body.size() + 256);
  msg.append("From: ").append(from).append("\r\n");
  msg.append("To: ").append(to).append("\r\n");
  msg.append("Subject: ").append(subject).append("\r\n");
  // Receiving servers expect both: the date is required, and mail without an
  // id is scored as spam.
  msg.append("Date: ").append(MailDate(now)).append("\r\n");
  msg.append("Message-ID: ").append(MessageID(from, now)).append("\r\n");
  msg.append("MIME-Version: 1.0\r\n");
  msg.append("Content-Type: text/plain; charset=\"utf-8\"\r\n");
  msg.append("\r\n");
  msg.append(NormaliseBody(body)).append("\r\n");
  return msg;
}

void RefuseLineBreaks(std::string_view to, std::string_view subject) {
  if (HasLineBreak(to))
    throw errors::WithText(ErrLineBreak, "mail: recipient contains a line break");
  if (HasLineBreak(subject))
    throw errors::WithText(ErrLineBreak, "mail: subject contains a line break");
}

// What one exchange needs in libcurl's callbacks.
struct Exchange {
  std::chrono::steady_clock::time_point deadline;
  std::string message;
  size_t sent = 0;
  bool auth_requested = false;  // a user is configured
  bool auth_sent = false;       // the AUTH command went out
  std::string refusal;          // the server's last 4xx/5xx line, for errors
};

size_t ReadMessage(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* ex = static_cast<Exchange*>(userdata);
  size_t n = std::min(size * nitems, ex->message.size() - ex->sent);
  std::copy_n(ex->message.data() + ex->sent, n, buffer);
  ex->sent += n;
  return n;
}

// Watches the protocol lines: whether AUTH went out, and the last refusal. The
// outgoing AUTH line carries credentials and is never kept.
int WatchProtocol(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
  auto* ex = static_cast<Exchange*>(userdata);
  std::string_view line(data, size);
  if (type == CURLINFO_HEADER_OUT) {
    if (line.size() >= 5 && (line.substr(0, 5) == "AUTH " || line.substr(0, 5) == "auth ")) {
      ex->auth_sent = true;
    }
  } else if (type == CURLINFO_HEADER_IN) {
    line = Trim(line);
    if (!line.empty() && (line[0] == '4' || line[0] == '5')) {
      ex->refusal = std::string(line.substr(0, 200));
    }
  }
  return 0;
}

// libcurl waits for the closing QUIT reply without its overall limit; this
// check (run at least once a second while it waits) ends that wait at the
// deadline too.
int CheckDeadline(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(userdata);
  return std::chrono::steady_clock::now() >= ex->deadline ? 1 : 0;
}

// Runs after greeting, STARTTLS and authentication, before MAIL FROM: with a
// user configured, a server that offered no AUTH gets no mail command at all.
int BeforeMail(void* userdata, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(userdata);
  if (ex->auth_requested && !ex->auth_sent) return CURL_PREREQFUNC_ABORT;
  return CURL_PREREQFUNC_OK;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

template <class T>
void Set(CURL* h, CURLoption opt, T value) {
  CURLcode rc = curl_easy_setopt(h, opt, value);
  if (rc != CURLE_OK) {
    throw errors::Error(&ErrDelivery, std::string("mail: smtp setup: ") + curl_easy_strerror(rc));
  }
}

bool ValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int n = std::stoi(std::string(port));
  return n >= 1 && n <= 65535;
}

bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  return host.find_first_of("/?#@\\ \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string EnvelopeAddress(std::string_view from) {
  std::string_view s = Trim(from);
  if (!s.empty() && s.back() == '>') {
    auto open = s.rfind('<');
    if (open != std::string_view::npos) {
      std::string_view inner = s.substr(open + 1, s.size() - open - 2);
      if (IsAddrSpec(inner)) return std::string(inner);
    }
    return std::string(from);
  }
  if (IsAddrSpec(s)) return std::string(s);
  return std::string(from);
}

SMTPMailer::SMTPMailer(SMTPSettings settings, SMTPOptions options)
    : settings_(std::move(settings)), options_(std::move(options)) {
  if (settings_.port.empty()) settings_.port = "587";
}

void SMTPMailer::Send(const Context& ctx, std::string_view to, std::string_view subject,
                      std::string_view body) const {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();

  RefuseLineBreaks(to, subject);
  if (HasLineBreak(settings_.from)) {
    throw errors::WithText(ErrLineBreak, "mail: sender contains a line break");
  }
  if (Trim(to).empty()) throw errors::WithText(ErrDelivery, "mail: no recipient");
  if (!ValidHost(settings_.host) || !ValidPort(settings_.port)) {
    throw errors::WithText(ErrDelivery, "mail: invalid SMTP host or port");
  }

  auto deadline = start + options_.timeout;
  if (ctx.deadline && *ctx.deadline < deadline) deadline = *ctx.deadline;
  auto remaining = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  };
  if (remaining().count() <= 0) {
    throw errors::WithText(ErrTimeout, "mail: deadline passed before connecting");
  }

  EnsureCurl();
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) throw errors::WithText(ErrDelivery, "mail: smtp setup: no handle");
  CURL* c = h.get();

  Exchange ex;
  ex.deadline = deadline;
  ex.message = BuildMessage(settings_.from, to, subject, body);
  ex.auth_requested = !settings_.user.empty();

  std::string host = settings_.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string url = "smtp://" + host + ":" + settings_.port + "/" + std::string(kHeloName);
  const std::string envelope_from = "<" + EnvelopeAddress(settings_.from) + ">";
  std::unique_ptr<curl_slist, SlistDeleter> rcpt(
      curl_slist_append(nullptr, std::string(to).c_str()));
  if (!rcpt) throw errors::WithText(ErrDelivery, "mail: smtp setup: out of memory");

  char errbuf[CURL_ERROR_SIZE] = {};
  Set(c, CURLOPT_ERRORBUFFER, errbuf);
  Set(c, CURLOPT_NOSIGNAL, 1L);
  Set(c, CURLOPT_PROTOCOLS_STR, "smtp");
  Set(c, CURLOPT_URL, url.c_str());
  Set(c, CURLOPT_MAIL_FROM, envelope_from.c_str());
  Set(c, CURLOPT_MAIL_RCPT, rcpt.get());
  Set(c, CURLOPT_UPLOAD, 1L);
  Set(c, CURLOPT_READFUNCTION, &ReadMessage);
  Set(c, CURLOPT_READDATA, &ex);
  Set(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.message.size()));
  Set(c, CURLOPT_VERBOSE, 1L);  // feeds WatchProtocol only; nothing goes to stderr
  Set(c, CURLOPT_DEBUGFUNCTION, &WatchProtocol);
  Set(c, CURLOPT_DEBUGDATA, &ex);
  Set(c, CURLOPT_PREREQFUNCTION, &BeforeMail);
  Set(c, CURLOPT_PREREQDATA, &ex);
  Set(c, CURLOPT_NOPROGRESS, 0L);
  Set(c, CURLOPT_XFERINFOFUNCTION, &CheckDeadline);
  Set(c, CURLOPT_XFERINFODATA, &ex);
  // Close (and QUIT) inside the transfer, where CheckDeadline still applies.
  Set(c, CURLOPT_FORBID_REUSE, 1L);

  // STARTTLS whenever offered, with the certificate checked against the host.
  // A password never crosses an unencrypted link except to this machine.
  const bool need_tls = ex.auth_requested && !IsLocalhost(settings_.host);
  Set(c, CURLOPT_USE_SSL,
      need_tls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_TRY));
  Set(c, CURLOPT_SSL_VERIFYPEER, 1L);
  Set(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob ca{};
  if (!options_.ca_pem.empty()) {
    ca.data = const_cast<char*>(options_.ca_pem.data());
    ca.len = options_.ca_pem.size();
    ca.flags = CURL_BLOB_COPY;
    Set(c, CURLOPT_CAINFO_BLOB, &ca);
  }
  if (ex.auth_requested) {
    Set(c, CURLOPT_USERNAME, settings_.user.c_str());
    Set(c, CURLOPT_PASSWORD, settings_.pass.c_str());
    Set(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    Set(c, CURLOPT_SASL_IR, 1L);
  }

  const long ms = std::max(1L, static_cast<long>(remaining().count()));
  Set(c, CURLOPT_TIMEOUT_MS, ms);
  Set(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  // Each single reply may take at most the whole bound (whole seconds).
  Set(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, (ms + 999) / 1000));

  // Off the event loop: the calling coroutine waits without holding it.
  CURLcode rc = CURLE_OK;
  fiber::Blocking([&] { rc = curl_easy_perform(c); });
  if (rc == CURLE_OK) return;

  std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  const std::string where = "mail: smtp " + settings_.host + ":" + settings_.port + ": ";
  if (rc == CURLE_OPERATION_TIMEDOUT ||
      (rc == CURLE_ABORTED_BY_CALLBACK && Clock::now() >= deadline)) {
    throw errors::WithText(ErrTimeout, where + detail);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && ex.auth_requested && !ex.auth_sent) {
    throw errors::WithText(ErrDelivery, where + "server does not offer AUTH");
  }
  if (rc == CURLE_USE_SSL_FAILED && need_tls) {
    detail += " (a password is only sent over TLS)";
  }
  if (!ex.refusal.empty()) detail += " (server said: " + ex.refusal + ")";
  throw errors::WithText(ErrDelivery, where + detail);
}

LogMailer::LogMailer(std::shared_ptr<const logger::Logger> log) : log_(std::move(log)) {
  if (!log_) log_ = logger::Default();
}

void LogMailer::Send(const Context&, std::string_view to, std::string_view subject,
                     std::string_view) const {
  RefuseLineBreaks(to, subject);
  log_->Info(kLogMessage,
             {{"to", boost::json::string(to)}, {"subject", boost::json::string(subject)}});
}

std::shared_ptr<const Mailer> New(const config::Config& cfg,
                                  std::shared_ptr<const logger::Logger> log) {
  if (cfg.SMTPHost.empty()) return std::make_shared<LogMailer>(std::move(log));
  SMTPSettings s;
  s.host = cfg.SMTPHost;
  s.port = cfg.SMTPPort;
  s.user = cfg.SMTPUser;
  s.pass = cfg.SMTPPass;
  s.from = cfg.SMTPFrom;
  return std::make_shared<SMTPMailer>(std::move(s));
}

}  // namespace mailer
