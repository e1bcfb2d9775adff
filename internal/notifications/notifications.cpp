/*
 * Builds the notification list of one user from sales orders, overdue invoices, low stock and
 * support tickets. NewProvider returns a function that runs the queries the user's permissions
 * allow and turns each row into an Item; the kinds follow one another in a fixed order and are not
 * sorted together. Service wraps that function and reports an empty result as nullopt, which
 * Handler answers with null data. A failure in the first three kinds fails the whole request,
 * while ticket failures are logged and passed over.
 */
#include "internal/notifications/notifications.hpp"

#include <time.h>

#include <cctype>
#include <cstdio>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/logger/caught.hpp"

namespace notifications {
namespace {

// Instants travel as microseconds since the epoch, so that no text format of
// the session matters.
#define NOTIF_EPOCH_US(col) "(EXTRACT(EPOCH FROM " col ") * 1000000)::bigint"

// Amounts leave the database as text, so they reach the decimal parser exactly and never pass
// through floating point.
constexpr std::string_view kApprovals =
    "SELECT id, so_number, status, total_amount::text AS total_amount,"
    " COALESCE(is_urgent, false) AS is_urgent, " NOTIF_EPOCH_US("created_at") " AS created_us"
    " FROM sales_orders WHERE status IN ('pending_approval', 'blocked_overdue')"
    " ORDER BY created_at DESC LIMIT 5";

// Only unpaid and partly paid invoices past their due date; status "overdue"
// is left out on purpose.
constexpr std::string_view kOverdueInvoices =
    "SELECT id, invoice_number, remaining_amount::text AS remaining_amount,"
    " to_char(due_date, 'YYYY-MM-DD') AS due_day, " NOTIF_EPOCH_US("created_at") " AS created_us"
    " FROM invoices WHERE status IN ('unpaid', 'partial') AND due_date < CURRENT_DATE"
    " ORDER BY due_date ASC LIMIT 5";

// The LEFT JOIN keeps products without any stock row, which count as 0. A stock equal to the
// minimum is already low: 5 left with a minimum of 5 is listed. A product with a minimum of 0 is
// never reported.
constexpr std::string_view kLowStock =
    "SELECT p.id, p.name, COALESCE(SUM(s.quantity), 0)::text AS total,"
    " p.min_stock::text AS min_stock, " NOTIF_EPOCH_US("p.updated_at") " AS updated_us"
    " FROM products p LEFT JOIN stocks s ON s.product_id = p.id"
    " WHERE p.deleted_at IS NULL AND p.min_stock > 0"
    " GROUP BY p.id, p.name, p.min_stock, p.updated_at"
    " HAVING COALESCE(SUM(s.quantity), 0) <= p.min_stock"
    " ORDER BY p.name ASC LIMIT 5";

// The ranking comes before the limit, so five critical tickets push out the rest, however new
// those are.
constexpr std::string_view kOpenTickets =
    "SELECT id, ticket_number, title, priority, reporter_name, "
    NOTIF_EPOCH_US("created_at") " AS created_us"
    " FROM tickets WHERE status IN ('open', 'triaged', 'in_progress')"
    " ORDER BY CASE priority WHEN 'critical' THEN 0 WHEN 'high' THEN 1 ELSE 2 END,"
    " created_at DESC LIMIT 5";

#undef NOTIF_EPOCH_US

// Matches the LIMIT 5 of the queries. Raising it alone brings no more items; both have to change.
constexpr int kPerKind = 5;

timeutil::TimePoint FromMicros(int64_t us) {
  return timeutil::TimePoint(std::chrono::microseconds(us));
}

// 24-hour hour and minute in the process's local zone.
std::string LocalHourMinute(timeutil::TimePoint tp) {
  const time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(tp));
  // localtime_r fills this local struct instead of the shared one of localtime, so requests on
  // several threads do not overwrite each other.
  struct tm local {};
  localtime_r(&t, &local);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
  return buf;
}

// "2024-05-07" -> "07/05/2024" (with_year) or "07/05".
std::string DayMonth(std::string_view ymd, bool with_year) {
  // Shorter text is returned as it is; without this test substr(8, 2) would throw on fewer than 8
  // characters.
  if (ymd.size() < 10) return std::string(ymd);
  std::string out;
  out.append(ymd.substr(8, 2)).push_back('/');
  out.append(ymd.substr(5, 2));
  if (with_year) out.append("/").append(ymd.substr(0, 4));
  return out;
}

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes beyond ASCII can have.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// These are the two priorities that the ticket query ranks first.
bool Urgent(std::string_view priority) { return priority == "critical" || priority == "high"; }

// Up to kPerKind items of one kind, each row formatted by `item`.
template <class Row>
void Kind(database::DBTX& db, std::string_view sql, Item (*item)(const Row&),
          std::vector<Item>& out) {
  // Nothing is caught here, so a failing query or an unreadable row ends the whole list, unlike in
  // Tickets.
  auto rows = database::ScanAll<Row>(db.Query(sql));
  for (size_t i = 0; i < rows.size() && i < kPerKind; ++i) out.push_back(item(rows[i]));
}

// Tickets never fail the list: a failing query leaves them out and a row that
// cannot be read is skipped.
void Tickets(database::DBTX& db, std::vector<Item>& out) {
  // The optional lets the result be made inside the try block and read after it.
  std::optional<database::Result> r;
  try {
    r.emplace(db.Query(kOpenTickets));
  } catch (const std::exception& e) {
    logger::WarnCaught("notification_tickets_unread", e);
    return;
  }
  // taken counts items that were added, so a skipped row does not use up a place.
  for (int i = 0, taken = 0; i < r->Rows() && taken < kPerKind; ++i) {
    try {
      out.push_back(TicketItem(database::Scan<TicketRow>((*r)[i])));
      ++taken;
    } catch (const std::exception& e) {
      logger::WarnCaught("notification_ticket_row_skipped", e);
    }
  }
}

}  // namespace

std::string WholeNumber(std::string_view decimal_text) {
  return decimal::Decimal::Parse(decimal_text).Round(0).String();
}

// The prefix keeps ids apart between kinds: order 7 is "so-7" and invoice 7 is "inv-7".
Item ApprovalItem(const ApprovalRow& r) {
  Item it;
  it.id = "so-" + std::to_string(r.id);
  it.title =
      (r.status == "blocked_overdue" ? "Persetujuan Khusus: " : "Order Masuk: ") + r.so_number;
  it.message = "Total Rp " + WholeNumber(r.total_amount) + " menunggu verifikasi atasan.";
  it.type = r.is_urgent ? "urgent" : "order";
  it.is_urgent = r.is_urgent;
  it.link = "/sales/orders";
  it.created_at = FromMicros(r.created_us);
  it.time = LocalHourMinute(it.created_at);
  return it;
}

// The time field holds the due day and not an hour: for 2024-05-07 the message says 07/05/2024 and
// time says 07/05. created_at is still the creation of the invoice.
Item InvoiceItem(const InvoiceRow& r) {
  Item it;
  it.id = "inv-" + std::to_string(r.id);
  it.title = "Invoice Overdue: " + r.invoice_number;
  it.message = "Sisa piutang Rp " + WholeNumber(r.remaining_amount) + " melewati tempo (" +
               DayMonth(r.due_day, true) + ").";
  it.type = "payment";
  it.link = "/sales/receivables";
  it.time = DayMonth(r.due_day, false);
  it.created_at = FromMicros(r.created_us);
  return it;
}

// created_at is the last update of the product row, not the moment the stock ran low, and the time
// text is fixed.
Item StockItem(const StockRow& r) {
  Item it;
  it.id = "stock-" + std::to_string(r.id);
  it.title = "Stok Menipis: " + r.name;
  it.message = "Sisa " + WholeNumber(r.total) + " (min " + WholeNumber(r.min_stock) +
               "). Perlu restock gudang.";
  it.type = "stock";
  it.link = "/inventory/stock";
  it.time = "Hari ini";
  it.created_at = FromMicros(r.updated_us);
  return it;
}

Item TicketItem(const TicketRow& r) {
  Item it;
  it.id = "tkt-" + std::to_string(r.id);
  it.title = "Kendala Kasir/IT: " + r.title;
  it.message = "[" + Upper(r.priority) + "] " + r.ticket_number + " dilaporkan oleh " +
               r.reporter_name + ".";
  // Set before type, which is derived from it.
  it.is_urgent = Urgent(r.priority);
  it.type = it.is_urgent ? "urgent" : "ticket";
  it.link = "/support/tickets/" + std::to_string(r.id);
  it.created_at = FromMicros(r.created_us);
  it.time = LocalHourMinute(it.created_at);
  return it;
}

// The lambda holds its own shared_ptr, so the database handle lives as long as the provider.
// Either ticket permission is enough to see tickets. A user with none of the permissions causes no
// query and gets an empty list.
Provider NewProvider(std::shared_ptr<database::DBTX> db) {
  return [db](const auth::User& user) {
    std::vector<Item> out;
    if (user.Can(kPermApprovals)) Kind(*db, kApprovals, ApprovalItem, out);
    if (user.Can(kPermInvoices)) Kind(*db, kOverdueInvoices, InvoiceItem, out);
    if (user.Can(kPermStock)) Kind(*db, kLowStock, StockItem, out);
    if (user.Can(kPermTicketsView) || user.Can(kPermTicketsManage)) Tickets(*db, out);
    return out;
  };
}

Service::Service(Provider provider) : provider_(std::move(provider)) {}

// There are two kinds of nothing: without a provider the result is an empty list, while a provider
// that finds no items gives nullopt. Handler answers the two differently.
std::optional<std::vector<Item>> Service::List(const auth::User& user) const {
  if (!provider_) return std::vector<Item>{};
  auto items = provider_(user);
  if (items.empty()) return std::nullopt;
  return items;
}

Handler::Handler(std::shared_ptr<const Service> service) : service_(std::move(service)) {}

void Handler::ListNotifications(httpserver::Request& req, httpserver::Response& res) const {
  const auth::User* user = auth::UserFrom(req);
  if (!user) {
    auth::WriteUnauthenticated(req, res);
    return;
  }
  std::optional<std::vector<Item>> items;
  try {
    // Exceptions from the queries arrive here and become an internal error answer, so no partial
    // list is sent.
    items = service_->List(*user);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
    return;
  }
  // Nothing to show is still a 200, with null as its data. Clients have to accept null as well as
  // a list.
  if (!items) {
    httpresponse::OK(res, 200, req.request_id, nullptr);
    return;
  }
  httpresponse::OK(res, 200, req.request_id, *items);
}

}  // namespace notifications
