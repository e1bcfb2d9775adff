/*
 * Reads and writes tickets and their comments as SQL text with numbered parameters, and turns the
 * rows into the module's types. Tickets come back through one shared SELECT whose metadata column
 * is text, so each row passes through a conversion that parses it to JSON. Creating a ticket also
 * picks its number, by counting the day's tickets and trying counters until an insert takes. Most
 * calls to the database run inside a wrapper that names the failed step but lets a not-found error
 * through unchanged.
 */
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/mp11/algorithm.hpp>
#include <chrono>
#include <cstdio>
#include <type_traits>

#include "internal/tickets/errors.hpp"
#include "internal/tickets/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/logger/caught.hpp"

namespace tickets {
namespace {

// The row as read; metadata travels as text.
using TicketRow = TicketOf<std::string>;

// The left join keeps unassigned tickets, and COALESCE gives them an empty assignee name instead
// of null. The trailing space matters, because callers append their WHERE or ORDER BY directly.
constexpr std::string_view kSelectTicket =
    "SELECT t.id, t.ticket_number, t.title, t.description, t.category, t.priority, t.status, "
    "t.source_app, t.source_path, t.reporter_id, t.reporter_name, t.reporter_email, "
    "t.assigned_to_id, COALESCE(u.name, '') AS assigned_to_name, t.metadata::text AS metadata, "
    "t.created_at, t.updated_at, t.resolved_at "
    "FROM tickets t LEFT JOIN users u ON u.id = t.assigned_to_id ";

// The parameter is a day's prefix plus a wildcard, such as TKT-20260310-%, so the count covers one
// day only.
constexpr std::string_view kCountDay = "SELECT COUNT(*) FROM tickets WHERE ticket_number LIKE $1";

// A number already taken inserts nothing, and the caller tries the next one.
constexpr std::string_view kInsertTicket =
    "INSERT INTO tickets (ticket_number, title, description, category, priority, status, "
    "source_app, source_path, reporter_id, reporter_name, reporter_email, assigned_to_id, "
    "metadata, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13::jsonb, NOW(), NOW()) "
    "ON CONFLICT (ticket_number) DO NOTHING RETURNING id, created_at, updated_at";

// The order of the RETURNING columns is what CreateComment reads by index: id at 0, created_at at
// 1.
constexpr std::string_view kInsertComment =
    "INSERT INTO ticket_comments (ticket_id, user_id, user_name, comment, is_internal, "
    "created_at) VALUES ($1, $2, $3, $4, $5, NOW()) RETURNING id, created_at";
constexpr std::string_view kTouchTicket = "UPDATE tickets SET updated_at = NOW() WHERE id = $1";
// $2 is the include-internal flag: true admits each comment, false only those not marked internal.
// The id settles the order of comments with equal times.
constexpr std::string_view kListComments =
    "SELECT id, ticket_id, user_id, user_name, comment, is_internal, created_at "
    "FROM ticket_comments WHERE ticket_id = $1 AND ($2 OR NOT is_internal) "
    "ORDER BY created_at, id";

// Enough tries for a burst of creations on one day; each recounts.
constexpr int kNumberTries = 64;

// Member by member, the metadata parsed (an object when it does not parse).
Ticket FromRow(TicketRow r) {
  namespace mp = boost::mp11;
  using To = boost::describe::describe_members<Ticket, boost::describe::mod_public>;
  using From = boost::describe::describe_members<TicketRow, boost::describe::mod_public>;
  Ticket t;
  // Pairs the members by position. This works because both types come from one template and so
  // describe the same members in the same order.
  mp::mp_for_each<mp::mp_iota<mp::mp_size<To>>>([&](auto i) {
    auto& to = t.*mp::mp_at<To, decltype(i)>::pointer;
    auto& from = r.*mp::mp_at<From, decltype(i)>::pointer;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(to)>, boost::json::value>) {
      boost::system::error_code ec;
      // The error_code overload reports bad text without throwing, so one row with unreadable
      // metadata does not fail a whole list.
      to = boost::json::parse(from, ec);
      if (ec) to = boost::json::object();
    } else {
      to = std::move(from);
    }
  });
  return t;
}

// Runs f and returns its result. Any standard exception is rethrown with the prefix in front, so
// the log tells which step failed.
template <class F>
auto Wrapped(std::string_view prefix, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const errors::Error& e) {
    // Callers test for ErrNotFound, so it leaves here as it came, without a prefix.
    if (errors::Is(e, ErrNotFound)) throw;
    throw errors::Wrap(prefix, e);
  } catch (const std::exception& e) {
    throw errors::Wrap(prefix, e);
  }
}

}  // namespace

// The day changes at 17:00 UTC: 16:59 on 10 March 2026 gives TKT-20260310-, one minute later gives
// TKT-20260311-. The shift comes before the floor to days, otherwise the number would carry the
// UTC date.
std::string NumberPrefix(timeutil::TimePoint at) {
  const auto day = date::floor<date::days>(at + std::chrono::hours(7));
  const date::year_month_day ymd{day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "TKT-%04d%02u%02u-", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

Repository::Repository(std::shared_ptr<database::DBTX> pool,
                       std::function<timeutil::TimePoint()> now)
    : pool_(std::move(pool)), now_(std::move(now)) {
  // An empty clock falls back to the system clock. It decides only the day in the ticket number;
  // the stored times come from NOW() in the database.
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

// Fills in the number, id and times of the given ticket and returns it; the other members go back
// as they were passed in.
Ticket Repository::CreateTicket(Ticket t) {
  const std::string prefix = NumberPrefix(now_());
  const std::string metadata = boost::json::serialize(t.metadata);
  int64_t next = 0;
  for (int attempt = 0; attempt < kNumberTries; ++attempt) {
    int64_t count = 0;
    // A failed count fails the ticket: a guessed number would only clash.
    count = pool_->QueryRow(kCountDay, prefix + "%").Int64(0);
    // Takes the larger of the two so that a retry moves forward even when the count stands still.
    // With 4 tickets counted the first try is 5; if that is taken and the count is still 4, the
    // next is 6, but a recount of 7 jumps to 8.
    next = std::max(next + 1, count + 1);
    char counter[24];
    // Four digits is a minimum width: 5 becomes 0005, while 10000 keeps its five digits.
    std::snprintf(counter, sizeof counter, "%04lld", static_cast<long long>(next));
    t.ticket_number = prefix + counter;
    database::Result res = Wrapped("insert ticket", [&] {
      return pool_->Query(kInsertTicket, t.ticket_number, t.title, t.description, t.category,
                          t.priority, t.status, t.source_app, t.source_path, t.reporter_id,
                          t.reporter_name, t.reporter_email, t.assigned_to_id, metadata);
    });
    if (res.Rows() == 0) continue;  // taken meanwhile: the next counter
    t.id = res.Int64(0, 0);
    t.created_at = database::scan::ReadTime(res, 0, 1);
    t.updated_at = database::scan::ReadTime(res, 0, 2);
    return t;
  }
  throw errors::Text("insert ticket: no free ticket number");
}

Ticket Repository::GetTicketByID(int64_t id) {
  std::optional<TicketRow> row = Wrapped("query ticket", [&] {
    return database::ScanFirst<TicketRow>(pool_->Query(std::string(kSelectTicket) + "WHERE t.id = $1", id));
  });
  // Thrown outside the wrapper; an empty result is an answer of the query, not a failure of it.
  if (!row) throw errors::New(ErrNotFound);
  return FromRow(std::move(*row));
}

// Builds one condition and parameter list and uses it for both the count and the page, so total is
// the number of matches before paging. It is set even when the offset lies past the last row.
std::vector<Ticket> Repository::ListTickets(const ListTicketsFilter& f, int64_t& total) {
  std::string where;
  std::vector<database::Param> params;
  // The value is pushed first, so the new size is its placeholder number. A status and a reporter
  // give WHERE t.status = $1 AND t.reporter_id = $2. Values go in as parameters; only the fixed
  // condition text is joined into the SQL.
  auto add = [&](std::string_view cond, database::Param p) {
    params.push_back(std::move(p));
    where += where.empty() ? "WHERE " : " AND ";
    where += std::string(cond) + std::to_string(params.size());
  };
  if (!f.status.empty()) add("t.status = $", database::ToParam(f.status));
  if (!f.category.empty()) add("t.category = $", database::ToParam(f.category));
  if (!f.priority.empty()) add("t.priority = $", database::ToParam(f.priority));
  if (!f.source_app.empty()) add("t.source_app = $", database::ToParam(f.source_app));
  if (f.reporter_id > 0) add("t.reporter_id = $", database::ToParam(f.reporter_id));
  if (!f.search.empty()) {
    // One parameter serves all four columns, so its number is kept and repeated. The add helper
    // appends a single placeholder and does not fit here.
    params.push_back(database::ToParam("%" + f.search + "%"));
    const std::string n = "$" + std::to_string(params.size());
    where += where.empty() ? "WHERE " : " AND ";
    where += "(t.ticket_number ILIKE " + n + " OR t.title ILIKE " + n +
             " OR t.description ILIKE " + n + " OR t.reporter_name ILIKE " + n + ")";
  }
  total = Wrapped("count tickets", [&] {
    return pool_->QueryRow(std::string(database::kPlanEachCall) +
                               "SELECT COUNT(*) FROM tickets t " + where,
                           params)
        .Int64(0);
  });
  const int64_t limit = f.limit < 1 ? 20 : f.limit;
  const int64_t offset = f.offset < 0 ? 0 : f.offset;
  // Added only after the count has run, since that statement has no placeholders for them. They
  // are the last two parameters, which is how their numbers are worked out below. Sorting by id as
  // well keeps pages stable among tickets with equal creation times.
  params.push_back(database::ToParam(limit));
  params.push_back(database::ToParam(offset));
  const std::string page = std::string(database::kPlanEachCall) + std::string(kSelectTicket) +
                           where + " ORDER BY t.created_at DESC, t.id DESC LIMIT $" +
                           std::to_string(params.size() - 1) + " OFFSET $" +
                           std::to_string(params.size());
  database::Result res = Wrapped("list tickets", [&] { return pool_->Query(page, params); });
  std::vector<TicketRow> rows =
      Wrapped("scan ticket", [&] { return database::ScanAll<TicketRow>(res); });
  std::vector<Ticket> out;
  out.reserve(rows.size());
  for (TicketRow& r : rows) out.push_back(FromRow(std::move(r)));
  return out;
}

// Sets only the columns present in the request. Each piece ends in a comma and updated_at closes
// the list, so an empty request is still a valid statement that just renews the time.
Ticket Repository::UpdateTicket(int64_t id, const UpdateTicketRequest& u) {
  std::string sets;
  std::vector<database::Param> params;
  auto add = [&](std::string_view column, database::Param p) {
    params.push_back(std::move(p));
    sets += std::string(column) + " = $" + std::to_string(params.size()) + ", ";
  };
  if (u.status) {
    add("status", database::ToParam(*u.status));
    // Reuses the status placeholder, so this must come before another parameter is added. A status
    // of open clears resolved_at; resolved or closed sets it to the current time.
    sets += "resolved_at = CASE WHEN $" + std::to_string(params.size()) +
            "::text IN ('resolved', 'closed') THEN NOW() ELSE NULL END, ";
  }
  if (u.priority) add("priority", database::ToParam(*u.priority));
  if (u.assigned_to_id) add("assigned_to_id", database::ToParam(*u.assigned_to_id));
  params.push_back(database::ToParam(id));
  const std::string sql = "UPDATE tickets SET " + sets + "updated_at = NOW() WHERE id = $" +
                          std::to_string(params.size());
  const int64_t changed = Wrapped("update ticket", [&] { return pool_->Exec(sql, params); });
  // No row changed means no ticket has this id.
  if (changed == 0) throw errors::New(ErrNotFound);
  // Reads the ticket again because the UPDATE returns no row, and the assignee's name comes from
  // the join.
  return GetTicketByID(id);
}

// The insert and the touch of the ticket are two separate statements, and only a failure of the
// first reaches the caller.
TicketComment Repository::CreateComment(TicketComment c) {
  database::Result res = Wrapped("insert comment", [&] {
    return pool_->Query(kInsertComment, c.ticket_id, c.user_id, c.user_name, c.comment,
                        c.is_internal);
  });
  c.id = res.Int64(0, 0);
  c.created_at = database::scan::ReadTime(res, 0, 1);
  try {
    pool_->Exec(kTouchTicket, c.ticket_id);
  } catch (const std::exception& e) {
    // The comment stands; only the ticket's time stays behind.
    logger::WarnCaught("ticket_time_not_touched", e);
  }
  return c;
}

std::vector<TicketComment> Repository::ListCommentsByTicketID(int64_t ticket_id,
                                                              bool include_internal) {
  database::Result res = Wrapped(
      "list comments", [&] { return pool_->Query(kListComments, ticket_id, include_internal); });
  return Wrapped("scan comment", [&] { return database::ScanAll<TicketComment>(res); });
}

}  // namespace tickets
