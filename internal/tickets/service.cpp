/*
 * Applies the ticket rules between the callers and the store. Each operation first settles who is
 * asking and throws ErrForbidden for an unknown user; texts are trimmed and checked before
 * anything is written. After a successful write the stored values are formatted into Indonesian
 * e-mails, which all pass through one sending function that either queues the job or sends within
 * the call. Reads narrow what a user gets by role and permission: own tickets only, or no internal
 * comments.
 */
#include "internal/tickets/service.hpp"

#include <algorithm>
#include <array>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

#include "internal/auth/model.hpp"
#include "internal/mailer/mailer.hpp"
#include "internal/tickets/errors.hpp"
#include "pkg/logger/logger.hpp"

namespace tickets {
namespace {

// Entries here and in the sets below must be lower case, because input is lowered and trimmed
// before the lookup.
const std::set<std::string, std::less<>> kCategories{
    "bug", "pos", "b2b", "erp", "inventory", "hardware", "billing", "feature", "other"};
const std::set<std::string, std::less<>> kPriorities{"low", "medium", "high", "critical"};
// The repository's UPDATE names resolved and closed in its SQL to set resolved_at, so renaming
// either means changing both places.
const std::set<std::string, std::less<>> kStatuses{"open",           "triaged",  "in_progress",
                                                   "waiting_reporter", "resolved", "closed"};
const std::set<std::string, std::less<>> kSourceApps{"erp", "pos", "b2b", "quireleaf", "other"};
// Keys must be lower case and trimmed to be found. Each value must itself be one of kCategories,
// as it is returned without another check.
const std::map<std::string, std::string, std::less<>> kCategoryAliases{
    {"galon", "b2b"},
    {"order", "b2b"},
    {"armada", "b2b"},
    {"pengiriman", "b2b"},
    {"layanan depot galon", "b2b"},
    {"pengiriman & armada", "b2b"},
    {"faktur", "billing"},
    {"pembayaran", "billing"},
    {"akun & pembayaran", "billing"},
    {"pemesanan & faktur", "billing"},
    {"teknis", "bug"},
    {"website", "bug"},
    {"bug sistem", "bug"},
    {"kendala teknis / website", "bug"},
};

constexpr std::string_view kSpace = " \t\r\n\v\f";

// Text of nothing but white space gives an empty string, which is what the required-field checks
// rely on. For two spaces, "ab" and a space, first is 2 and last is 3, so two characters are kept.
std::string Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kSpace);
  return std::string(s.substr(first, last - first + 1));
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed: tolower is undefined for the negative values a plain char
  // can hold for non-ASCII bytes.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsManager(const auth::User& u) { return u.Can("support.tickets.manage"); }
bool IsViewer(const auth::User& u) { return u.Can("support.tickets.view"); }
// These roles are held to their own tickets when reading, even if they also have the view or
// manage permission.
bool IsBuyerLike(const auth::User& u) { return u.role == "buyer" || u.role == "customer"; }

// An id of 0 counts as no user. The reference returned points at the caller's object, which must
// outlive its use.
const auth::User& Required(const auth::User* u) {
  if (u == nullptr || u->id == 0) throw errors::New(ErrForbidden);
  return *u;
}

// A subject is one line whatever the title holds.
std::string OneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\r', ' ');
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

// Joins the lines with newlines and none at the end. An empty element makes a blank line: "a", ""
// and "b" become "a", a blank line and "b". The first line must have text, as no newline is added
// while the result is still empty.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace

// Known names are tried before aliases. " Akun & Pembayaran " becomes "akun & pembayaran", which
// is no category but an alias of billing.
std::string NormalizeCategory(const std::string& given) {
  std::string c = Lower(Trim(given));
  if (c.empty()) return "other";
  if (kCategories.contains(c)) return c;
  if (auto it = kCategoryAliases.find(c); it != kCategoryAliases.end()) return it->second;
  throw errors::New(ErrInvalidCategory);
}

std::string WIBTime(timeutil::TimePoint tp) {
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Shifts first and then cuts to the minute, so seconds are dropped, never rounded up: 20:00:59
  // UTC on 31 January shows as 01 Feb 03:00.
  const auto local = date::floor<std::chrono::minutes>(tp + std::chrono::hours(7));
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss hms{local - day};
  char buf[48];
  // Months count from 1 and the array from 0, hence the minus one.
  std::snprintf(buf, sizeof buf, "%02u %s %04d %02d:%02d WIB", static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
  return buf;
}

Service::Service(std::shared_ptr<Store> repo, NoticeOptions notices)
    : repo_(std::move(repo)), notices_(std::move(notices)) {
  // Trimmed once here so that the later tests for an empty mailbox also cover one of only spaces.
  notices_.support_email = Trim(notices_.support_email);
}

// Checks title, description, category and priority in that order, and the first that fails decides
// the error. The reporter is taken from the user, not from the request.
Ticket Service::Create(const auth::User* user, const std::string& title,
                       const std::string& description, const std::string& category,
                       const std::string& priority, const std::string& source_app,
                       const std::string& source_path, const boost::json::value& metadata) const {
  const auth::User& u = Required(user);
  Ticket t;
  t.title = Trim(title);
  if (t.title.empty()) throw errors::New(ErrTitleRequired);
  t.description = Trim(description);
  if (t.description.empty()) throw errors::New(ErrDescriptionRequired);
  t.category = NormalizeCategory(category);
  t.priority = Lower(Trim(priority));
  if (t.priority.empty()) t.priority = "medium";
  if (!kPriorities.contains(t.priority)) throw errors::New(ErrInvalidPriority);
  t.source_app = Lower(Trim(source_app));
  // Unlike category and priority, an unknown or empty source application is not rejected but
  // stored as erp.
  if (!kSourceApps.contains(t.source_app)) t.source_app = "erp";
  // Missing metadata is stored as an empty object, so readers find an object rather than a JSON
  // null.
  t.metadata = metadata.is_null() ? boost::json::value(boost::json::object()) : metadata;
  t.source_path = source_path;
  t.status = "open";
  t.reporter_id = u.id;
  t.reporter_name = u.name;
  t.reporter_email = u.email;
  Ticket stored = repo_->CreateTicket(std::move(t));
  // Uses the stored ticket, because its number and creation time are only known after the insert.
  NotifyCreated(stored);
  return stored;
}

TicketDetail Service::Get(const auth::User* user, int64_t id) const {
  const auth::User& u = Required(user);
  TicketDetail d;
  d.ticket = repo_->GetTicketByID(id);
  const bool manager = IsManager(u);
  const bool reporter = d.ticket.reporter_id == u.id;
  // Managers, viewers and the reporter may read, but a buyer or customer must be the reporter
  // whatever permissions they hold. The ticket has to be loaded first to know its reporter, so a
  // missing id ends in ErrNotFound instead.
  if (!(manager || IsViewer(u) || reporter) || (IsBuyerLike(u) && !reporter)) {
    throw errors::New(ErrForbidden);
  }
  // Internal comments are for managers only; viewers and reporters get the public ones.
  std::vector<TicketComment> comments = repo_->ListCommentsByTicketID(id, manager);
  if (!comments.empty()) d.comments = std::move(comments);
  return d;
}

std::vector<Ticket> Service::List(const auth::User* user, ListTicketsFilter f,
                                  int64_t& total) const {
  const auth::User& u = Required(user);
  // Overwrites any reporter the filter asked for, so such a user lists only their own tickets.
  // Required has ruled out id 0, which the repository would take as no condition.
  if (IsBuyerLike(u) || !(IsManager(u) || IsViewer(u))) f.reporter_id = u.id;
  return repo_->ListTickets(f, total);
}

// Managers only; being the reporter is not enough. Both values are checked before the write, so a
// bad priority also stops a good status.
Ticket Service::Update(const auth::User* user, int64_t id, UpdateTicketRequest req) const {
  if (user == nullptr || user->id == 0 || !IsManager(*user)) throw errors::New(ErrForbidden);
  if (req.status) {
    req.status = Lower(Trim(*req.status));
    if (!kStatuses.contains(*req.status)) throw errors::New(ErrInvalidStatus);
  }
  if (req.priority) {
    req.priority = Lower(Trim(*req.priority));
    if (!kPriorities.contains(*req.priority)) throw errors::New(ErrInvalidPriority);
  }
  Ticket t = repo_->UpdateTicket(id, req);
  // Depends on a status being in the request, not on a change of it: sending the current status
  // again mails the reporter again.
  if (req.status) NotifyStatus(t);
  return t;
}

// Open to managers and to the ticket's reporter; the view permission alone does not allow
// commenting.
TicketComment Service::AddComment(const auth::User* user, int64_t id, const std::string& comment,
                                  bool internal) const {
  const auth::User& u = Required(user);
  TicketComment c;
  c.comment = Trim(comment);
  if (c.comment.empty()) throw errors::New(ErrCommentRequired);
  const Ticket t = repo_->GetTicketByID(id);
  const bool manager = IsManager(u);
  if (!manager && t.reporter_id != u.id) throw errors::New(ErrForbidden);
  c.ticket_id = id;
  c.user_id = u.id;
  c.user_name = u.name;
  // A reporter who asks for an internal comment gets a public one, without an error.
  c.is_internal = internal && manager;
  TicketComment stored = repo_->CreateComment(std::move(c));
  // Internal comments send no notice, since the mail could go to the reporter, who may not read
  // them.
  if (!stored.is_internal) NotifyComment(t, stored);
  return stored;
}

// ---- notices ----

void Service::SendEmail(const std::string& to_given, const std::string& subject,
                        std::string body) const {
  if (!notices_.mailer) return;
  const std::string to = Trim(to_given);
  if (to.empty()) return;
  // The job owns copies of all it uses and shares the mailer and log, because it may run after
  // this call and its arguments are gone. It catches what the mailer throws, so a failed mail is
  // logged and goes no further.
  auto send = [mailer = notices_.mailer, log = notices_.log, to, subject = OneLine(subject),
               body = std::move(body)](std::chrono::milliseconds timeout, std::string_view failed) {
    try {
      // The context is made when the job runs, so time spent waiting in the queue does not use up
      // the timeout.
      mailer->Send(mailer::Context::WithTimeout(timeout), to, subject, body);
      if (log) log->Info("ticket_email_sent", {{"to", boost::json::string(to)}, {"subject", boost::json::string(subject)}});
    } catch (const std::exception& e) {
      if (log) log->Error(failed, {{"to", boost::json::string(to)}, {"subject", boost::json::string(subject)}, {"error", e.what()}});
    }
  };
  if (notices_.run_async) {
    const auto timeout = notices_.async_timeout;
    // A refused job is logged as queue full and dropped; it is not sent within the call instead.
    if (!notices_.run_async([send, timeout] { send(timeout, "ticket_email_failed"); }) &&
        notices_.log) {
      notices_.log->Error("ticket_email_failed",
                          {{"to", boost::json::string(to)}, {"subject", boost::json::string(OneLine(subject))}, {"error", "queue full"}});
    }
    return;
  }
  // Without a runner the caller waits for the mail, which is why this path has its own timeout,
  // shorter by default: 5 seconds against 15.
  send(notices_.sync_timeout, "ticket_email_sync_failed");
}

// Sends up to two mails, one to the reporter and one to support. Either is left out when its
// address is empty.
void Service::NotifyCreated(const Ticket& t) const {
  const std::string subject = "[Lumbira Support] Tiket Baru #" + t.ticket_number + ": " + t.title;
  const std::string when = WIBTime(t.created_at);
  const std::string status = Upper(t.status);
  if (!Trim(t.reporter_email).empty()) {
    SendEmail(t.reporter_email, subject,
              Lines({"Halo " + t.reporter_name + ",", "",
                     "Tiket bantuan Anda telah berhasil dibuat dengan rincian berikut:", "",
                     "Nomor Tiket : " + t.ticket_number, "Judul       : " + t.title,
                     "Kategori    : " + t.category, "Prioritas   : " + t.priority,
                     "Aplikasi    : " + t.source_app, "Status      : " + status,
                     "Waktu       : " + when, "", "Deskripsi:", t.description, "", "---",
                     "Tim Lumbira Support akan segera meninjau dan menindaklanjuti laporan Anda."}));
  }
  // When the reporter writes from the support mailbox itself, the one mail above is enough.
  if (!notices_.support_email.empty() && notices_.support_email != t.reporter_email) {
    SendEmail(notices_.support_email, subject,
              Lines({"Tiket bantuan baru telah dibuat di sistem:", "",
                     "Nomor Tiket : " + t.ticket_number,
                     "Pelapor     : " + t.reporter_name + " (" + t.reporter_email + ")",
                     "Judul       : " + t.title, "Kategori    : " + t.category,
                     "Prioritas   : " + t.priority,
                     "Aplikasi    : " + t.source_app + " (" + t.source_path + ")",
                     "Status      : " + status, "Waktu       : " + when, "", "Deskripsi:",
                     t.description, "", "---",
                     "Silakan tanggapi tiket ini melalui portal ERP Lumbira."}));
  }
}

void Service::NotifyStatus(const Ticket& t) const {
  if (Trim(t.reporter_email).empty()) return;
  const std::string status = Upper(t.status);
  SendEmail(t.reporter_email,
            "[Lumbira Support] Status Tiket #" + t.ticket_number + " Diperbarui: " + status,
            Lines({"Halo " + t.reporter_name + ",", "",
                   "Status tiket bantuan Anda #" + t.ticket_number + " (" + t.title +
                       ") telah diperbarui menjadi: " + status + ".",
                   "", "---", "Terima kasih telah menggunakan layanan Lumbira."}));
}

// The author decides who is told: a comment by the reporter goes to support, one by anybody else
// to the reporter. A manager commenting on a ticket they reported counts as the reporter.
void Service::NotifyComment(const Ticket& t, const TicketComment& c) const {
  const std::string subject =
      "[Lumbira Support] Komentar Baru pada Tiket #" + t.ticket_number + ": " + t.title;
  const std::string when = WIBTime(c.created_at);
  if (c.user_id == t.reporter_id) {
    if (notices_.support_email.empty() || notices_.support_email == t.reporter_email) return;
    SendEmail(notices_.support_email, subject,
              Lines({"Pelapor menambahkan komentar baru pada tiket #" + t.ticket_number + " (" +
                         t.title + "):",
                     "", "Pelapor  : " + c.user_name, "Kategori : " + t.category,
                     "Waktu    : " + when, "", "Komentar:", c.comment, "", "---",
                     "Silakan tanggapi komentar ini melalui portal ERP Lumbira."}));
    return;
  }
  // Needs no check of its own for an empty address, as SendEmail returns early on one.
  SendEmail(t.reporter_email, subject,
            Lines({"Halo " + t.reporter_name + ",", "",
                   "Tim Lumbira Support telah menambahkan balasan pada tiket Anda #" +
                       t.ticket_number + " (" + t.title + "):",
                   "", "Petugas : " + c.user_name, "Waktu   : " + when, "",
                   "Balasan / Komentar:", c.comment, "", "---",
                   "Anda dapat memantau status atau membalas tiket ini melalui portal Lumbira."}));
}

}  // namespace tickets
