/*
 * Checks the SMTP and log mailers by sending mails and comparing what arrives with what Send
 * reported. Most tests start a fakesmtp::Server, aim a mailer at it, send through SendError, which
 * turns a thrown error into a value, and then read the recorded session from WaitForSessions. The
 * last test talks to MailSink instead, a child process that stores each message as a file, so the
 * headers can be read as another program received them. Expected failures are told apart by error
 * kind: delivery, timeout or line break.
 */
#include "internal/mailer/mailer.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "tests/fakes/smtp/fake_smtp.hpp"
#include "tests/support/textmatch.hpp"

namespace {

using namespace std::chrono_literals;
using fakesmtp::Behaviour;

constexpr char kFrom[] = "Lumbira <noreply@lumbira.test>";

// The value of a header of the message's header part; empty when absent.
std::string HeaderValue(const std::string& message, const std::string& name) {
  // The leading CRLF lets the first header match the same way as later ones, and the + 2 keeps the
  // CRLF that ends the last header. For "Date: x\r\n\r\nHi" the blank line is found at 7, so nine
  // characters are kept and the body is not searched.
  const std::string head = "\r\n" + message.substr(0, message.find("\r\n\r\n") + 2);
  // Line start and colon are part of the key, so a name inside another header's value or at the
  // end of a longer name does not match.
  const std::string key = "\r\n" + name + ": ";
  size_t at = head.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return head.substr(at, head.find("\r\n", at) - at);
}

bool Sent(const fakesmtp::Session& s, const std::string& verb) {
  return std::find(s.verbs.begin(), s.verbs.end(), verb) != s.verbs.end();
}

mailer::SMTPMailer MailerFor(const fakesmtp::Server& server, std::string user = "",
                             std::string pass = "", std::chrono::milliseconds timeout = 5s) {
  mailer::SMTPSettings s;
  s.host = server.Address();
  s.port = std::to_string(server.Port());
  s.user = std::move(user);
  s.pass = std::move(pass);
  s.from = kFrom;
  // The server's own certificate is handed over as trusted, so STARTTLS verification can succeed
  // against the fake.
  return mailer::SMTPMailer(std::move(s), mailer::SMTPOptions{timeout, server.CertificatePem()});
}

// Runs Send and gives back the error it threw (or none).
std::optional<errors::Error> SendError(const mailer::Mailer& m, const mailer::Context& ctx,
                                       std::string_view to, std::string_view subject,
                                       std::string_view body) {
  try {
    m.Send(ctx, to, subject, body);
  } catch (const errors::Error& e) {
    return e;
  }
  return std::nullopt;
}

TEST(SMTPMailer, DeliversOverStartTLSWithPlainAuth) {
  fakesmtp::Server server({.user = "mailer", .password = "s3cret pass"});
  auto m = MailerFor(server, "mailer", "s3cret pass");
  const std::string subject = "Kode Verifikasi Lumbira \xE2\x80\x94 \xE2\x9C\x93";
  // Mixes bare LF, CRLF and bare CR line ends with a line of a single dot and lines starting with
  // dots, since a lone dot ends DATA in SMTP and must be escaped on the wire.
  const std::string body =
      "Halo Budi,\n\nKode verifikasi:\n\n    123456\n.\n.hidden line\n..two dots\n"
      "windows\r\nline\nold mac\rend \xE2\x80\x94 selesai.";

  m.Send(mailer::Context::Background(), "buyer@example.com", subject, body);

  auto sessions = server.WaitForSessions(1);
  ASSERT_EQ(sessions.size(), 1u);
  const auto& s = sessions[0];
  EXPECT_TRUE(s.tls);
  EXPECT_EQ(s.auth_mechanism, "PLAIN");
  EXPECT_TRUE(s.authenticated);
  EXPECT_TRUE(s.auth_over_tls);
  EXPECT_EQ(s.auth_user, "mailer");
  EXPECT_EQ(s.greeting_name, "localhost");
  EXPECT_EQ(s.mail_from, "noreply@lumbira.test");
  EXPECT_EQ(s.recipients, std::vector<std::string>{"buyer@example.com"});
  EXPECT_TRUE(s.message_accepted);
  // Date and Message-ID change with every message; their form is checked
  // through the mail sink below.
  const std::string date_line = "Date: " + HeaderValue(s.message, "Date") + "\r\n";
  // Both lines are copied from the message itself to make the whole-text comparison possible; the
  // two checks below keep an empty value from passing that way.
  const std::string id_line = "Message-ID: " + HeaderValue(s.message, "Message-ID") + "\r\n";
  EXPECT_NE(date_line, "Date: \r\n");
  EXPECT_NE(id_line, "Message-ID: \r\n");
  // Each kind of line end arrives as CRLF, the dots arrive exactly as written, and a final CRLF
  // closes the body that had none. The subject stays raw UTF-8.
  const std::string want = std::string("From: Lumbira <noreply@lumbira.test>\r\n") +
                           "To: buyer@example.com\r\n" + "Subject: " + subject + "\r\n" +
                           date_line + id_line + "MIME-Version: 1.0\r\n" +
                           "Content-Type: text/plain; charset=\"utf-8\"\r\n" + "\r\n" +
                           "Halo Budi,\r\n\r\nKode verifikasi:\r\n\r\n    123456\r\n" +
                           ".\r\n.hidden line\r\n..two dots\r\nwindows\r\nline\r\n" +
                           "old mac\r\nend \xE2\x80\x94 selesai.\r\n";
  EXPECT_EQ(s.message, want);
  // EHLO appears twice because the client must greet again after STARTTLS: what the server offered
  // before encryption no longer counts.
  EXPECT_EQ(s.verbs, (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT",
                                               "DATA", "QUIT"}));
}

// Authentication and TLS choices against what the server offers.
TEST(SMTPMailer, AuthenticationAndTLSFollowServerAndSettings) {
  struct Case {
    std::string name;
    fakesmtp::Options server;
    std::string user, pass;
    // auth means that AUTH was sent, not that it succeeded: the wrong password row expects auth
    // true and delivered false.
    bool delivered, tls, auth;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"no user: no AUTH even with a password set",
       {.offer_starttls = true, .offer_auth = true},
       "", "ignored", true, true, false},
      {"no STARTTLS, no user: plain delivery",
       {.address = "127.0.0.2", .offer_starttls = false},
       "", "", true, false, false},
      {"no STARTTLS to localhost: PLAIN allowed",
       {.offer_starttls = false, .user = "u", .password = "pw-Xq81"},
       "u", "pw-Xq81", true, false, true},
      {"no STARTTLS to another host: refused before any mail command",
       {.address = "127.0.0.2", .offer_starttls = false, .user = "u", .password = "pw-Xq81"},
       "u", "pw-Xq81", false, false, false},
      {"user set but server offers no AUTH",
       {.offer_starttls = true, .offer_auth = false},
       "u", "pw-Xq81", false, true, false},
      {"wrong password",
       {.user = "u", .password = "right"},
       "u", "wrong-Zk3", false, true, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakesmtp::Server server(c.server);
    auto m = MailerFor(server, c.user, c.pass);
    auto err = SendError(m, {}, "to@example.com", "Hi", "body");
    EXPECT_EQ(!err.has_value(), c.delivered) << (err ? err->Message() : "");
    if (err) {
      EXPECT_TRUE(errors::Is(*err, mailer::ErrDelivery)) << err->Message();
      // An empty password is skipped because find("") returns 0, which would make the check below
      // fail for any message.
      if (!c.pass.empty()) {
        EXPECT_EQ(err->Message().find(c.pass), std::string::npos) << "password in the error";
      }
    }
    auto sessions = server.WaitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    EXPECT_EQ(s.tls, c.tls);
    EXPECT_EQ(Sent(s, "AUTH"), c.auth);
    EXPECT_EQ(Sent(s, "MAIL"), c.delivered);
    EXPECT_EQ(s.message_accepted, c.delivered);
  }
}

TEST(SMTPMailer, ServerCertificateIsVerified) {
  struct Case {
    std::string name;
    std::string address;
    bool trust_certificate;
  };
  for (const auto& c : std::vector<Case>{{"untrusted issuer", "127.0.0.1", false},
                                         {"certificate for another host", "127.0.0.3", true}}) {
    SCOPED_TRACE(c.name);
    fakesmtp::Server server({.address = c.address});
    mailer::SMTPSettings s{c.address, std::to_string(server.Port()), "", "", kFrom};
    mailer::SMTPMailer m(s, {5s, c.trust_certificate ? server.CertificatePem() : ""});
    auto err = SendError(m, {}, "to@example.com", "Hi", "body");
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(errors::Is(*err, mailer::ErrDelivery)) << err->Message();
    auto sessions = server.WaitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    // The refusal has to come before MAIL, so neither addresses nor text reach an unverified
    // server.
    EXPECT_FALSE(Sent(sessions[0], "MAIL"));
  }
}

TEST(SMTPMailer, RefusalsBecomeErrors) {
  struct Case {
    Behaviour behaviour;
    std::string code;
  };
  for (const auto& c : std::vector<Case>{{Behaviour::kRejectGreeting, "554"},
                                         {Behaviour::kRejectSender, "550"},
                                         {Behaviour::kRejectRecipient, "550"},
                                         {Behaviour::kRejectData, "554"}}) {
    SCOPED_TRACE(c.code + " behaviour " + std::to_string(static_cast<int>(c.behaviour)));
    fakesmtp::Server server({.behaviour = c.behaviour});
    auto m = MailerFor(server);
    auto err = SendError(m, {}, "to@example.com", "Hi", "body");
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(errors::Is(*err, mailer::ErrDelivery));
    EXPECT_NE(err->Message().find(c.code), std::string::npos) << err->Message();
    auto sessions = server.WaitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions[0].message_accepted);
  }
}

// Two limits apply to one Send, the mailer's own timeout and the caller's deadline, and the
// earlier one wins: the last row allows the mailer 60 s but the caller 300 ms, and must still end
// in ErrTimeout.
TEST(SMTPMailer, StalledServerIsLeftWithinTheBound) {
  struct Case {
    std::string name;
    Behaviour behaviour;
    std::chrono::milliseconds mailer_bound;
    std::optional<std::chrono::milliseconds> caller_deadline;
  };
  const std::vector<Case> cases = {
      {"no greeting", Behaviour::kStallGreeting, 300ms, {}},
      {"silent after EHLO", Behaviour::kStallAfterEhlo, 300ms, {}},
      {"no answer to the message", Behaviour::kStallAfterData, 300ms, {}},
      {"caller's deadline is shorter", Behaviour::kStallGreeting, 60s, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server would hold each stall far longer than any bound in play.
    fakesmtp::Server server(
        {.offer_starttls = false, .behaviour = c.behaviour, .stall_limit = 120s});
    auto m = MailerFor(server, "", "", c.mailer_bound);
    mailer::Context ctx;
    if (c.caller_deadline) ctx = mailer::Context::WithTimeout(*c.caller_deadline);
    auto err = SendError(m, ctx, "to@example.com", "Hi", "body");
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(errors::Is(*err, mailer::ErrTimeout)) << err->Message();
    auto sessions = server.WaitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    // Tells a client that hung up by itself from a stall that ran to stall_limit; ErrTimeout alone
    // would not show that the connection was closed.
    EXPECT_TRUE(sessions[0].client_left_during_stall);
  }
}

// Once the server has accepted the message the mail is delivered, so a missing answer to QUIT must
// not become an error; a caller that saw one might send the mail again.
TEST(SMTPMailer, StalledQuitAfterAcceptedMailIsASuccess) {
  fakesmtp::Server server(
      {.offer_starttls = false, .behaviour = Behaviour::kStallQuit, .stall_limit = 120s});
  auto m = MailerFor(server, "", "", 300ms);
  m.Send({}, "to@example.com", "Hi", "body");
  auto sessions = server.WaitForSessions(1);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].message_accepted);
  EXPECT_TRUE(sessions[0].client_left_during_stall);
}

// A timeout of -1s creates a context whose deadline has already passed, so Send has to give
// ErrTimeout before opening a connection.
TEST(SMTPMailer, BoundDefaultsToFifteenSecondsAndAPassedDeadlineNeverConnects) {
  EXPECT_EQ(mailer::SMTPOptions{}.timeout, 15s);
  fakesmtp::Server server;
  auto m = MailerFor(server);
  auto err = SendError(m, mailer::Context::WithTimeout(-1s), "to@example.com", "Hi", "body");
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(errors::Is(*err, mailer::ErrTimeout));
  // Here the wait is expected to run out: 200 ms is the time a stray connection gets to show up.
  EXPECT_TRUE(server.WaitForSessions(1, 200ms).empty());
}

// A CR or LF in a header value would start a new header line, such as an extra Bcc. Either
// character alone is enough for a refusal, at the end of the value as well as in the middle, and
// LogMailer must apply the same rule as SMTPMailer.
TEST(Mailers, LineBreaksInHeadersAreRefusedBeforeAnything) {
  fakesmtp::Server server;
  auto smtp = MailerFor(server);
  auto sink = std::make_shared<logger::MemorySink>();
  mailer::LogMailer log(std::make_shared<logger::Logger>(logger::Level::Debug, sink));
  struct Case {
    std::string to, subject;
  };
  const std::vector<Case> cases = {
      {"a@example.com\r\nBcc: x@evil.test", "Hi"},
      {"a@example.com\nBcc: x@evil.test", "Hi"},
      {"a@example.com\r", "Hi"},
      {"a@example.com", "Hi\r\nBcc: x@evil.test"},
      {"a@example.com", "Hi\nthere"},
      {"a@example.com", "Hi\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to + " / " + c.subject);
    for (const mailer::Mailer* m :
         {static_cast<const mailer::Mailer*>(&smtp), static_cast<const mailer::Mailer*>(&log)}) {
      auto err = SendError(*m, {}, c.to, c.subject, "body");
      ASSERT_TRUE(err.has_value());
      EXPECT_TRUE(errors::Is(*err, mailer::ErrLineBreak));
    }
  }
  // A sender with a line break is refused too.
  mailer::SMTPMailer bad_from(
      {"127.0.0.1", std::to_string(server.Port()), "", "", "a@b.test\r\nBcc: x@evil.test"},
      {5s, server.CertificatePem()});
  auto err = SendError(bad_from, {}, "to@example.com", "Hi", "body");
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(errors::Is(*err, mailer::ErrLineBreak));

  EXPECT_TRUE(server.WaitForSessions(1, 200ms).empty());
  EXPECT_TRUE(sink->Lines().empty());
}

// Six threads share one mailer, which works only if Send keeps the state of a connection out of
// the mailer; a shared connection would show up as fewer sessions or mixed recipients.
TEST(SMTPMailer, ConcurrentSendsEachGetTheirOwnConnection) {
  fakesmtp::Server server({.user = "u", .password = "pw-Xq81"});
  auto m = MailerFor(server, "u", "pw-Xq81");
  std::vector<std::thread> threads;
  // Sized before the threads start, so no element moves and each thread writes to its own slot
  // without a lock. The slots are read after the joins.
  std::vector<std::string> failures(6);
  for (size_t i = 0; i < failures.size(); ++i) {
    threads.emplace_back([&, i] {
      auto err = SendError(m, {}, "user" + std::to_string(i) + "@example.com", "Hi", "body");
      if (err) failures[i] = err->Message();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  auto sessions = server.WaitForSessions(failures.size());
  ASSERT_EQ(sessions.size(), failures.size());
  std::vector<std::string> got;
  for (const auto& s : sessions) {
    EXPECT_TRUE(s.tls && s.authenticated && s.message_accepted);
    got.insert(got.end(), s.recipients.begin(), s.recipients.end());
  }
  // Sessions come in no fixed order, hence the sort. Text order equals number order just for
  // single digits: with eleven threads user10 would sort before user2 and the loop below would
  // fail.
  std::sort(got.begin(), got.end());
  for (size_t i = 0; i < failures.size(); ++i) {
    EXPECT_EQ(got[i], "user" + std::to_string(i) + "@example.com");
  }
}

TEST(LogMailer, LogsRecipientAndSubjectButNeverTheBody) {
  auto sink = std::make_shared<logger::MemorySink>();
  mailer::LogMailer m(std::make_shared<logger::Logger>(logger::Level::Info, sink));
  m.Send(mailer::Context::WithTimeout(5s), "buyer@example.com", "Kode Verifikasi Lumbira",
         "Kode verifikasi akun Lumbira Anda adalah:\n\n    482913\n");
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("482913"), std::string::npos) << lines[0];
  auto obj = boost::json::parse(lines[0]).as_object();
  EXPECT_EQ(obj.at("level"), "INFO");
  EXPECT_EQ(obj.at("msg"), "mail_logged_unsent");
  EXPECT_EQ(obj.at("to"), "buyer@example.com");
  EXPECT_EQ(obj.at("subject"), "Kode Verifikasi Lumbira");
  EXPECT_FALSE(obj.contains("body"));
  // The context carries a deadline but no request id, and the field must then be left out, not
  // written empty.
  EXPECT_FALSE(obj.contains("request_id"));
}

TEST(Mailers, NewPicksTheSenderByTheSMTPHost) {
  auto log =
      std::make_shared<logger::Logger>(logger::Level::Info, std::make_shared<logger::MemorySink>());
  config::Config cfg{};
  cfg.SMTPPort = "587";
  cfg.SMTPFrom = "noreply@example.com";
  EXPECT_NE(dynamic_cast<const mailer::LogMailer*>(mailer::New(cfg, log).get()), nullptr);
  cfg.SMTPHost = "mail.example.com";
  EXPECT_NE(dynamic_cast<const mailer::SMTPMailer*>(mailer::New(cfg, log).get()), nullptr);
}

// Text that holds no usable address comes back unchanged, as the last three rows show: "Name
// <broken>" has brackets but no @ inside them. A quoted comma in the display name must not be read
// as a list separator.
TEST(Mailers, EnvelopeAddressOfTheSender) {
  struct Case {
    std::string from, want;
  };
  for (const auto& c : std::vector<Case>{
           {"noreply@lumbira.test", "noreply@lumbira.test"},
           {"  noreply@lumbira.test ", "noreply@lumbira.test"},
           {"Lumbira <noreply@lumbira.test>", "noreply@lumbira.test"},
           {"\"Lumbira, Support\" <help@lumbira.test>", "help@lumbira.test"},
           {"<bare@lumbira.test>", "bare@lumbira.test"},
           {"not an address", "not an address"},
           {"Name <broken>", "Name <broken>"},
           {"", ""},
       }) {
    EXPECT_EQ(mailer::EnvelopeAddress(c.from), c.want) << c.from;
  }
}

// The local mail sink of `make run` (scripts/mail-sink.py) on a free port,
// writing each message to a file of its own in a fresh folder.
class MailSink {
 public:
  // The script path is relative, so the tests must run from the directory that holds scripts/. A
  // sink that does not start is no error here: callers have to ask Answers() before sending.
  MailSink() {
    dir_ = std::filesystem::temp_directory_path() /
           ("mail-sink-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    // A process id can be reused, so files of an earlier run may still lie under this name and
    // would spoil the message count.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    port_ = FreePort();
    std::string python = "/usr/bin/python3", script = "scripts/mail-sink.py";
    std::string folder = dir_.string(), port = std::to_string(port_);
    char* argv[] = {python.data(), script.data(), folder.data(), port.data(), nullptr};
    if (::posix_spawn(&pid_, python.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // Polls up to 100 times with 50 ms between tries, about 5 seconds in all, since the child
    // needs time before it listens; a failed spawn skips the loop.
    for (int i = 0; i < 100 && pid_ > 0 && !Answers(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ~MailSink() {
    // Without this check, kill with -1 would signal every process this user may signal. Waiting
    // for the child before the folder is removed makes sure it no longer writes there.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  bool Answers() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
  uint16_t Port() const { return port_; }
  // The files written so far, in name order.
  std::vector<std::string> Messages() const {
    std::vector<std::filesystem::path> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      if (e.path().extension() == ".eml") names.push_back(e.path());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const auto& n : names) {
      std::ifstream in(n, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }

 private:
  // Binds to port 0, which lets the kernel choose a free port, and reads the choice back with
  // getsockname. The socket is closed again so that the sink can bind the number itself.
  static uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }
  static inline int count_ = 0;
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// What a receiving server reads: every message carries a Date of the moment
// it was sent and a Message-ID of its own on the sender's domain.
TEST(SMTPMailer, MessagesCarryDateAndMessageIDOnTheSendersDomain) {
  MailSink sink;
  ASSERT_TRUE(sink.Answers()) << "scripts/mail-sink.py did not start (python3-aiosmtpd)";
  struct Case {
    std::string from, domain;
  };
  const std::vector<Case> cases = {
      {"Lumbira <noreply@lumbira.test>", "lumbira.test"},
      {"alerts@Mail.Example.co.id", "Mail.Example.co.id"},
      {"\"Toko, Pusat\" <toko@pusat.test>", "pusat.test"},
      {"no address at all", "localhost"},
  };
  // Date has a resolution of one second, so the test notes the time around the sends and accepts
  // MailDate of each second in that span: from 100 to 102 that makes three valid strings.
  const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  for (const auto& c : cases) {
    mailer::SMTPSettings s;
    s.host = "127.0.0.1";
    s.port = std::to_string(sink.Port());
    s.from = c.from;
    mailer::SMTPMailer m(std::move(s), mailer::SMTPOptions{5s, ""});
    for (int i = 0; i < 2; ++i) {
      m.Send(mailer::Context::Background(), "buyer@example.com", "Kode " + std::to_string(i),
             "Halo");
    }
  }
  const auto after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::set<std::string> dates;
  for (auto t = before; t <= after; ++t) dates.insert(mailer::MailDate(t));

  const auto files = sink.Messages();
  ASSERT_EQ(files.size(), cases.size() * 2);
  std::set<std::string> ids;
  std::map<std::string, int> per_domain;
  // Digits, a dot, 32 lowercase hex digits and @, then the domain as group 1, which per_domain
  // counts below.
  const std::string_view id_form = R"(<[0-9]+\.[0-9a-f]{32}@([A-Za-z0-9.-]+)>)";
  for (const auto& file : files) {
    // The sink puts its envelope lines first; the message follows as sent.
    const std::string message = file.substr(file.find("From: "));
    const std::string date = HeaderValue(message, "Date");
    EXPECT_TRUE(dates.count(date)) << "Date: " << date;
    const std::string id = HeaderValue(message, "Message-ID");
    const auto m = textmatch::Match(id, id_form);
    ASSERT_TRUE(m) << "Message-ID: " << id;
    ++per_domain[(*m)[1]];
    EXPECT_TRUE(ids.insert(id).second) << "repeated " << id;
  }
  for (const auto& c : cases) EXPECT_EQ(per_domain[c.domain], 2) << c.from;
  // Fixed points for the format: weekday, two-digit day and a +0000 offset, so the result must not
  // depend on the local time zone.
  EXPECT_EQ(mailer::MailDate(0), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(mailer::MailDate(1798000000), "Wed, 23 Dec 2026 04:26:40 +0000");
}

}  // namespace
