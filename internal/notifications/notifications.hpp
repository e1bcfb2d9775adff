#pragma once
// The bell of the back office and the tills: a short list of things that need
// attention, computed from live data on every request. Nothing is stored, there
// is no read state and nothing is pushed. Up to five items of each kind the
// user may see, in a fixed order of kinds: orders waiting for approval, overdue
// invoices, low stock, open support tickets. No store scope applies.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/httpserver/router.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace auth {
struct User;
}
namespace database {
class DBTX;
}
namespace logger {
class Logger;
}

namespace notifications {

struct Item {
  std::string id;  // "so-%d", "inv-%d", "stock-%d" or "tkt-%d"
  std::string title;
  std::string message;
  std::string type;  // "order", "urgent", "payment", "stock" or "ticket"
  bool is_urgent = false;
  std::string link;  // front-end path
  std::string time;  // short time or date label
  bool read = false;
  timeutil::TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(Item, (), (id, title, message, type, is_urgent, link, time, read, created_at))

// Permission codes that open each kind.
inline constexpr std::string_view kPermApprovals = "sales.sales-orders.view";
inline constexpr std::string_view kPermInvoices = "fakturisasi.invoices.view";
inline constexpr std::string_view kPermStock = "inventory.stock.view";
inline constexpr std::string_view kPermTicketsView = "support.tickets.view";
inline constexpr std::string_view kPermTicketsManage = "support.tickets.manage";

// Raw rows of each kind as the queries read them. Instants travel as
// microseconds since the epoch, so that no text format of the session matters.
struct ApprovalRow {
  int64_t id = 0;
  std::string so_number;
  std::string status;
  std::string total_amount;  // decimal text
  bool is_urgent = false;
  int64_t created_us = 0;
};
BOOST_DESCRIBE_STRUCT(ApprovalRow, (), (id, so_number, status, total_amount, is_urgent, created_us))
struct InvoiceRow {
  int64_t id = 0;
  std::string invoice_number;
  std::string remaining_amount;  // decimal text
  std::string due_day;           // YYYY-MM-DD
  int64_t created_us = 0;
};
BOOST_DESCRIBE_STRUCT(InvoiceRow, (), (id, invoice_number, remaining_amount, due_day, created_us))
struct StockRow {
  int64_t id = 0;
  std::string name;
  std::string total;      // decimal text
  std::string min_stock;  // decimal text
  int64_t updated_us = 0;
};
BOOST_DESCRIBE_STRUCT(StockRow, (), (id, name, total, min_stock, updated_us))
struct TicketRow {
  int64_t id = 0;
  std::string ticket_number;
  std::string title;
  std::string priority;
  std::string reporter_name;
  int64_t created_us = 0;
};
BOOST_DESCRIBE_STRUCT(TicketRow, (), (id, ticket_number, title, priority, reporter_name, created_us))

// The formatting of each kind. HH:MM labels use the process's local zone.
Item ApprovalItem(const ApprovalRow& r);
Item InvoiceItem(const InvoiceRow& r);
Item StockItem(const StockRow& r);
Item TicketItem(const TicketRow& r);
// Rounded to a whole number, halves away from zero, plain digits.
std::string WholeNumber(std::string_view decimal_text);

// Computes the list for a user. Throws when a query of approvals, invoices or
// stock fails; a failing ticket query only leaves the tickets out.
using Provider = std::function<std::vector<Item>(const auth::User& user)>;

// The provider over the live tables; each query runs on the pool, outside any
// transaction.
Provider NewProvider(std::shared_ptr<database::DBTX> db);

class Service {
 public:
  // The provider is optional: without one the list is empty.
  explicit Service(Provider provider = {});
  // Without a provider: an empty list. With one: nullopt when it found
  // nothing (answered as null), else its items unchanged.
  std::optional<std::vector<Item>> List(const auth::User& user) const;

 private:
  Provider provider_;
};

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> service);
  // GET /notifications.
  void ListNotifications(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> service_;
};

}  // namespace notifications
