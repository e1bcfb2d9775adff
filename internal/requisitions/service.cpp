/*
 * Input for store requisitions is checked here, written through the Store and read back. Create
 * refuses bad input before it opens a transaction, then writes the requisition and its items in
 * that one transaction. Create and Review both answer through Get, so callers see the stored row.
 * Review does not read the status first; the number of rows its update changes decides whether it
 * took effect. List cleans up paging and filters, then asks the Store for the rows and the total
 * separately.
 */
#include "internal/requisitions/service.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "pkg/database/pgerror.hpp"
#include "pkg/paging/paging.hpp"

namespace requisitions {
namespace {

constexpr paging::Rules kPaging{.default_per_page = 20, .max_per_page = 100};

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, so each character is taken as unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return s;
}

// Kept as received when it holds anything but blanks.
std::optional<std::string> UnlessBlank(const std::string &s) {
  if (Trim(s).empty())
    return std::nullopt;
  return s;
}

// Stops at the first bad item, so the order of the checks decides the message. An item with both
// product 0 and quantity 0 is reported for its product.
void CheckItems(const std::vector<RequisitionItemInput> &items) {
  if (items.empty())
    throw errors::Error(ErrItemsRequired);
  std::set<int64_t> seen;
  for (const auto &it : items) {
    if (it.product_id < 1)
      throw errors::Error(ErrProductRequired);
    if (!it.quantity.IsPositive())
      throw errors::Error(ErrQuantityInvalid);
    // The column keeps four places: more would be stored as another amount.
    if (it.quantity.Round(4) != it.quantity)
      throw errors::Error(ErrQuantityInvalid);
    // insert reports false for an id already seen, so products 1, 2, 1 fail at the third item.
    if (!seen.insert(it.product_id).second)
      throw errors::Error(ErrProductRequired);
  }
}

} // namespace

std::string Trim(std::string_view s) {
  const char *ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos)
    return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

Service::Service(std::shared_ptr<Store> store, timeutil::BusinessClock loc,
                 TxOpener begin)
    : store_(std::move(store)), loc_(std::move(loc)), begin_(std::move(begin)) {
  if (!begin_)
    throw std::invalid_argument(
        "requisitions: the transaction opener is required");
}

std::string Service::Number(timeutil::TimePoint now) const {
  const date::year_month_day day = loc_.LocalDate(now);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      now.time_since_epoch());
  // Sub-millisecond digits of the clock, not a counter: the unique number
  // refuses the rare clash.
  long long tail = static_cast<long long>(ns.count() % 1'000'000);
  // The remainder takes the sign of the reading, so a time before 1970 gives a negative tail; -1
  // becomes 999999 and the six digits stay free of a minus sign.
  if (tail < 0)
    tail += 1'000'000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "REQ-%04d%02u%02u-%06lld",
                static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()), tail);
  return buf;
}

Requisition
Service::Create(const Actor &actor, int64_t store_id, int64_t warehouse_id,
                const std::vector<RequisitionItemInput> &items) const {
  if (!actor.user_id)
    throw errors::Text("unauthenticated");
  if (store_id < 1)
    throw errors::Error(ErrStoreRequired);
  CheckItems(items);
  // An empty list restricts to no store at all: a user whose stores are all
  // inactive names none.
  if (!actor.scope.AllowsID(store_id))
    throw errors::Text("toko di luar outlet Anda");
  std::optional<int64_t> warehouse;
  if (warehouse_id >= 1)
    warehouse = warehouse_id;

  int64_t id = 0;
  {
    // The block ends the transaction's life before Get reads the requisition back. An exception
    // from any insert skips Commit, and the dropped transaction takes the rows already written
    // with it.
    std::unique_ptr<database::Tx> tx = begin_();
    const std::string number = Number(loc_.Now());
    id = store_
             ->CreateRequisition(*tx, number, store_id, warehouse,
                                 *actor.user_id)
             .id;
    // A note of nothing but blanks is stored as null, the same as no note.
    for (const auto &it : items) {
      std::optional<std::string> note;
      if (it.note) {
        std::string t = Trim(*it.note);
        if (!t.empty())
          note = std::move(t);
      }
      store_->CreateRequisitionItem(*tx, id, it.product_id, it.quantity, note);
    }
    tx->Commit();
  }
  return Get(id).requisition;
}

Page Service::List(int64_t page, int64_t per_page, const std::string &status,
                   int64_t store_id, int64_t requested_by,
                   const std::string &sort_by,
                   const std::string &sort_dir) const {
  const paging::Page p = paging::Normalize(page, per_page, kPaging);
  ListFilter f;
  f.status = UnlessBlank(status);
  if (store_id > 0)
    f.store_id = store_id;
  if (requested_by > 0)
    f.requested_by = requested_by;
  ListOrder order{UnlessBlank(sort_by), UnlessBlank(sort_dir)};
  Page out;
  out.page = p.page;
  out.per_page = p.per_page;
  // Rows and total are two separate calls given the same filter, so a requisition created between
  // them can be counted without being listed.
  out.rows = store_->ListRequisitions(p.per_page, p.Offset(), f, order);
  out.total = store_->CountRequisitions(f);
  return out;
}

Detail Service::Get(int64_t id) const {
  Detail d;
  try {
    d.requisition = store_->RequisitionByID(id);
  } catch (const errors::Error &e) {
    // Only a missing row becomes the package's not-found error; other database failures pass
    // through unchanged.
    if (errors::Is(e, database::ErrNoRows))
      throw errors::Error(ErrNotFound);
    throw;
  }
  d.items = store_->RequisitionItems(id);
  return d;
}

// Trims and lowercases the action, so " Approve " counts as approve. A po_id sent with a rejection
// is ignored.
Requisition Service::Review(int64_t id, std::string_view action, int64_t po_id,
                            std::string_view note, int64_t reviewer_id) const {
  const std::string act = Lower(Trim(action));
  std::string_view status;
  std::optional<int64_t> po;
  if (act == "approve") {
    if (po_id <= 0)
      throw errors::Text("po_id wajib diisi saat menyetujui pengajuan");
    status = kStatusReviewed;
    po = po_id;
  } else if (act == "reject") {
    status = kStatusRejected;
  } else {
    throw errors::Text("action must be approve or reject");
  }
  std::optional<int64_t> reviewer;
  if (reviewer_id > 0)
    reviewer = reviewer_id;
  // Zero changed rows covers an unknown id as well as a finished review, and both get the same
  // error.
  if (store_->UpdateRequisitionReview(status, po, reviewer, Trim(note), id) ==
      0) {
    throw errors::Error(ErrAlreadyReviewed);
  }
  return Get(id).requisition;
}

} // namespace requisitions
