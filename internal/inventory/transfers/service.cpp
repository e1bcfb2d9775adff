/*
 * Moves stock between two warehouses by a stored document whose status decides what may follow:
 * draft or approved can be edited, cancelled or dispatched; in_transit, partial or discrepancy can
 * be received or reconciled. Dispatch takes the requested quantities out of the source and holds
 * them on the lines as transit, which receipts turn into received or damaged and reconciliation
 * into lost. Changes to an existing transfer load it under a row lock, check caller and state,
 * write, add an event and commit, then read the result back in a new transaction. Receipts find
 * their repeats among those events.
 */
#include "internal/inventory/transfers/service.hpp"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdio>
#include <map>

#include "internal/auth/model.hpp"
#include "internal/auth/pgtime.hpp"
#include "internal/inventory/errors.hpp"
#include "internal/settings/settings.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/retry.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace inventory {
namespace {

using decimal::Decimal;

// FourPlaces rounds to this many places. Two of the messages below spell out "four decimals", so
// they have to change along with it.
constexpr int32_t kQuantityPlaces = 4;
// Compared with the key's size(), which counts bytes, so a key with multi-byte characters reaches
// the limit with fewer than 128 characters.
constexpr size_t kMaxRequestKeyBytes = 128;
constexpr std::string_view kTransferCounter = "trf";

constexpr std::string_view kMsgDistinctWarehouses =
    "distinct source and destination warehouses are required";
constexpr std::string_view kMsgTransferDate = "valid transfer date is required";
constexpr std::string_view kMsgItems =
    "items require unique active products and positive quantities with at most four decimals";
constexpr std::string_view kMsgWarehousesActive = "warehouses must be active";
constexpr std::string_view kMsgProductInactive = "product is not active";
constexpr std::string_view kMsgKeyAndItems = "request_key and items are required";
constexpr std::string_view kMsgKeyReused = "request key was already used for different receipt";
constexpr std::string_view kMsgDuplicateItem = "duplicate receipt item";
constexpr std::string_view kMsgReceiptDecimals =
    "receipt quantities must be nonnegative with at most four decimals";
constexpr std::string_view kMsgReceiptPositive = "receipt quantities must be positive";
constexpr std::string_view kMsgReconcileMissing =
    "reconciliation must explicitly record missing quantity as loss";
constexpr std::string_view kMsgExceedsTransit = "receipt exceeds outstanding transit quantity";
constexpr std::string_view kMsgForeignItem = "item does not belong to this transfer";
constexpr std::string_view kMsgReasonRequired = "discrepancy reason is required";

// ---- SQL ----

constexpr std::string_view kInsertTransfer =
    "INSERT INTO stock_transfers (transfer_number, from_warehouse_id, to_warehouse_id, "
    "transfer_date, status, notes, created_by) VALUES ($1, $2, $3, $4::date, 'draft', $5, $6) "
    "RETURNING id";

constexpr std::string_view kInsertItem =
    "INSERT INTO stock_transfer_items (stock_transfer_id, product_id, quantity_requested) "
    "VALUES ($1, $2, $3::numeric)";

constexpr std::string_view kInsertEvent =
    "INSERT INTO stock_transfer_events (stock_transfer_id, request_key, action, actor_id, "
    "reason, payload) VALUES ($1, $2, $3, $4, $5, $6::jsonb)";

constexpr std::string_view kCountActiveWarehouses =
    "SELECT count(*) FROM warehouses WHERE id IN ($1, $2) AND is_active";

constexpr std::string_view kProductActive =
    "SELECT EXISTS (SELECT 1 FROM products WHERE id = $1 AND is_active AND deleted_at IS NULL)";

// A macro rather than a constant, so that the plain and the locking select are joined from one
// literal at compile time and cannot drift apart in their columns.
#define TRANSFER_HEADER                                                                     \
  "SELECT t.id, t.transfer_number, t.from_warehouse_id, t.to_warehouse_id, "                \
  "to_char(t.transfer_date, 'YYYY-MM-DD') AS transfer_date, t.status, t.notes, "            \
  "t.created_by, t.approved_by, t.voucher_number, t.dispatched_at, "                        \
  "t.voucher_snapshot::text AS voucher_snapshot_json, t.lifecycle_version, t.created_at, "  \
  "fw.name AS from_warehouse_name, tw.name AS to_warehouse_name FROM stock_transfers t "    \
  "JOIN warehouses fw ON fw.id = t.from_warehouse_id "                                       \
  "JOIN warehouses tw ON tw.id = t.to_warehouse_id WHERE t.id = $1"

constexpr std::string_view kLoadHeader = TRANSFER_HEADER;
// OF t limits the lock to the transfer's row. A bare FOR UPDATE would also lock both joined
// warehouse rows and make unrelated transfers of the same warehouses wait for each other.
constexpr std::string_view kLoadHeaderForUpdate = TRANSFER_HEADER " FOR UPDATE OF t";

// Quantities travel as text so that no binary floating point comes between the numeric columns and
// Decimal. The left join keeps a line whose product has no unit, with an empty symbol, and the
// ordering gives the lines a fixed sequence for stock changes and payloads.
constexpr std::string_view kLoadItems =
    "SELECT i.id, i.stock_transfer_id, i.product_id, i.quantity_requested::text, "
    "i.quantity_sent::text, i.quantity_received::text, i.quantity_transit::text, "
    "i.quantity_damaged::text, i.quantity_lost::text, p.code AS product_code, "
    "p.name AS product_name, COALESCE(u.symbol, '') AS unit_symbol "
    "FROM stock_transfer_items i JOIN products p ON p.id = i.product_id "
    "LEFT JOIN units u ON u.id = p.unit_id WHERE i.stock_transfer_id = $1 "
    "ORDER BY i.product_id, i.id";

constexpr std::string_view kLoadEvents =
    "SELECT id, action, actor_id, occurred_at, reason, payload::text AS payload_json "
    "FROM stock_transfer_events WHERE stock_transfer_id = $1 ORDER BY id";

constexpr std::string_view kCancelTransfer =
    "UPDATE stock_transfers SET status = 'cancelled', updated_at = now() WHERE id = $1";

// Leaves the status as it is, so an approved transfer stays approved after an edit. The
// lifecycle_version of 1 is what PlanReceipt later demands before it accepts a receipt.
constexpr std::string_view kEditTransfer =
    "UPDATE stock_transfers SET from_warehouse_id = $2, to_warehouse_id = $3, "
    "transfer_date = $4::date, notes = $5, updated_at = now(), lifecycle_version = 1 "
    "WHERE id = $1";

constexpr std::string_view kDeleteItems = "DELETE FROM stock_transfer_items WHERE stock_transfer_id = $1";

// Sent and transit together, so the line's conservation sum holds.
constexpr std::string_view kDispatchLine =
    "UPDATE stock_transfer_items SET quantity_sent = quantity_requested, "
    "quantity_transit = quantity_requested WHERE id = $1";

constexpr std::string_view kDispatchHeader =
    "UPDATE stock_transfers SET status = 'in_transit', approved_by = $2, voucher_number = $3, "
    "dispatched_at = $4::timestamptz, voucher_snapshot = $5::jsonb, lifecycle_version = 1, "
    "updated_at = now() WHERE id = $1";

// Gives SQL NULL when the document has no store member, but the text "null" when the member is a
// JSON null. StoreIdentity handles the first with IsNull and the second with its object test.
constexpr std::string_view kStoreIdentity =
    "SELECT (value -> 'store')::text FROM app_settings WHERE key = 'system'";

// Searches by transfer and key without regard to the action, so client keys share one space with
// the fixed keys "create" and "dispatch". A receipt sent with the key "create" finds the creation
// event and is refused.
constexpr std::string_view kFindEvent =
    "SELECT action, payload::text FROM stock_transfer_events "
    "WHERE stock_transfer_id = $1 AND request_key = $2";

// Out of transit into received, damaged and lost in one statement.
constexpr std::string_view kReceiveLine =
    "UPDATE stock_transfer_items SET quantity_received = quantity_received + $2::numeric, "
    "quantity_damaged = quantity_damaged + $3::numeric, "
    "quantity_lost = quantity_lost + $4::numeric, "
    "quantity_transit = quantity_transit - $2::numeric - $3::numeric - $4::numeric WHERE id = $1";

constexpr std::string_view kSetStatus =
    "UPDATE stock_transfers SET status = $2, updated_at = now() WHERE id = $1";

// Shared by the count and the page query, so both must bind status, the restricted flag and the id
// array as $1 to $3. An empty status or a false flag switches its condition off; a restricted
// caller sees a transfer when either end is among the ids.
#define LIST_FILTER                                                                  \
  " WHERE ($1::text = '' OR t.status = $1::text) AND (NOT $2::boolean OR "           \
  "t.from_warehouse_id = ANY ($3::bigint[]) OR t.to_warehouse_id = ANY ($3::bigint[]))"

constexpr std::string_view kCountTransfers = "SELECT count(*) FROM stock_transfers t" LIST_FILTER;

constexpr std::string_view kListTransferIdsHead =
    "SELECT t.id FROM stock_transfers t JOIN warehouses fw ON fw.id = t.from_warehouse_id "
    "JOIN warehouses tw ON tw.id = t.to_warehouse_id" LIST_FILTER " ORDER BY ";
// The id breaks ties between rows with the same sort value. Without it, rows sharing a status or
// date could change places between two page queries and be shown twice or missed.
constexpr std::string_view kListTransferIdsTail = ", t.id DESC LIMIT $4 OFFSET $5";

struct SortKey {
  std::string_view key;
  std::string_view column;
};
// A column name cannot be a bound parameter, so it is pasted into the SQL text. Taking it from
// this table keeps the caller's sort_by out of the statement; a new sort key needs a row here and
// a column that the list query's joins provide.
constexpr SortKey kSortKeys[] = {
    {"status", "t.status"},
    {"transfer_date", "t.transfer_date"},
    {"transfer_number", "t.transfer_number"},
    {"to_warehouse_name", "tw.name"},
    {"from_warehouse_name", "fw.name"},
};
constexpr std::string_view kDefaultSortColumn = "t.id";

// ---- helpers ----

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into the argument, so the argument must outlive the result. Text made up of
// nothing but whitespace gives an empty view, which callers use to treat a blank name, key or
// reason as absent.
std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Rounding must leave the value unchanged: 1.2345 passes, while 1.23456 would lose its last digit
// and fails. Excess digits are thereby refused instead of being silently rounded.
bool FourPlaces(const Decimal& d) { return d.Round(kQuantityPlaces) == d; }

// The header and events as stored: their JSON documents come as text.
struct StoredTransfer : Transfer {
  std::optional<std::string> voucher_snapshot_json;
};
BOOST_DESCRIBE_STRUCT(StoredTransfer, (Transfer), (voucher_snapshot_json))
struct StoredEvent : TransferEvent {
  std::string payload_json;
};
BOOST_DESCRIBE_STRUCT(StoredEvent, (TransferEvent), (payload_json))

bool StrictDate(std::string_view s) { return timeutil::BusinessClock::ParseDate(s).has_value(); }

// Builds a PostgreSQL array literal for the bigint[] parameter: ids 3 and 7 give {3,7}. No ids
// give {}, which ANY matches against nothing, so a restricted caller without warehouses gets an
// empty list.
std::string IdArray(const std::vector<int64_t>& ids) {
  std::string out = "{";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

// Day 2024-03-05 with counter 7 gives TRF-20240305-0007. Four digits are a minimum width, so
// counter 12345 is written in full and the number just grows longer.
std::string TransferNumber(const date::year_month_day& day, int64_t counter) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "TRF-%04d%02u%02u-%04lld", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                static_cast<long long>(counter));
  return buf;
}

// Gives edit and cancel events a key of their own, since one transfer can be edited many times.
int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Editable(const std::string& status) { return status == "draft" || status == "approved"; }

bool Receivable(const std::string& status) {
  return status == "in_transit" || status == "partial" || status == "discrepancy";
}

// The store identity in force: the settings' `store` member when it names a
// store, else the default identity's name, parent line, address and phone.
boost::json::value StoreIdentity(database::DBTX& tx) {
  database::Result r = tx.Query(kStoreIdentity);
  if (r.Rows() > 0 && !r.IsNull(0, 0)) {
    boost::system::error_code ec;
    // The error_code overload reports malformed text through ec instead of throwing, so a bad
    // setting falls through to the defaults below and does not stop a dispatch.
    boost::json::value v = boost::json::parse(r.Text(0, 0), ec);
    if (!ec && v.is_object()) {
      const auto* name = v.as_object().if_contains("name");
      if (name && name->is_string() && !Trim(name->as_string()).empty()) return v;
    }
  }
  const settings::StoreConfig d = settings::Defaults().store;
  boost::json::object o;
  o["name"] = d.name;
  o["parentLine"] = d.parent_line;
  o["address"] = d.address;
  o["phone"] = d.phone;
  return o;
}

}  // namespace

// Touches no database, so create and edit run it before opening a transaction. Dispatch runs it
// again on the stored document. Items may be absent as well as empty, and both are refused before
// the loop dereferences them.
void ValidateTransfer(const TransferInput& in) {
  if (in.from_warehouse_id < 1 || in.to_warehouse_id < 1 ||
      in.from_warehouse_id == in.to_warehouse_id) {
    throw errors::Text(std::string(kMsgDistinctWarehouses));
  }
  if (!StrictDate(in.transfer_date)) throw errors::Text(std::string(kMsgTransferDate));
  if (!in.items || in.items->empty()) throw errors::Error(ErrItemsRequired);
  std::vector<int64_t> seen;
  for (const auto& item : *in.items) {
    if (item.product_id < 1 || !item.quantity_requested.IsPositive() ||
        !FourPlaces(item.quantity_requested) ||
        std::find(seen.begin(), seen.end(), item.product_id) != seen.end()) {
      throw errors::Text(std::string(kMsgItems));
    }
    seen.push_back(item.product_id);
  }
}

TransferService::TransferService(std::shared_ptr<const StockWriter> ledger,
                                 std::shared_ptr<Store> store, Seq seq,
                                 timeutil::BusinessClock clock)
    : ledger_(std::move(ledger)),
      store_(std::move(store)),
      seq_(std::move(seq)),
      clock_(std::move(clock)) {}

// Also the guard for later code: CheckReceiveCaller reads ctx.user without a test of its own, so
// this has to run before it.
int64_t TransferService::Actor(const Context& ctx) const {
  if (!ctx.user || ctx.user->id <= 0) throw errors::Error(ErrWarehouseOutsideOutlet);
  return ctx.user->id;
}

void TransferService::ValidateReferences(database::DBTX& tx, const TransferInput& in) const {
  // IN counts matching rows, so the result is 2 just when both warehouses exist, are active and
  // differ. One inactive or unknown id brings it down to 1.
  if (tx.QueryRow(kCountActiveWarehouses, in.from_warehouse_id, in.to_warehouse_id).Int64(0) !=
      2) {
    throw errors::Text(std::string(kMsgWarehousesActive));
  }
  for (const auto& item : in.items.value_or(std::vector<TransferItemInput>{})) {
    if (!tx.QueryRow(kProductActive, item.product_id).Bool(0)) {
      throw errors::Text(std::string(kMsgProductInactive));
    }
  }
}

// Throws when the id has no row. With lock set, the header row stays locked until the transaction
// ends, and since the lines and events are read after it, a change by another locking caller
// cannot slip in between header and lines.
Transfer TransferService::Load(database::DBTX& tx, int64_t id, bool lock) const {
  auto h = database::ScanFirst<StoredTransfer>(
      tx.Query(lock ? kLoadHeaderForUpdate : kLoadHeader, id));
  if (!h) throw errors::Error(ErrNotFound);
  if (h->voucher_snapshot_json) h->voucher_snapshot = boost::json::parse(*h->voucher_snapshot_json);
  // Moves just the Transfer base out of the scanned row. The raw JSON text is left behind, which
  // is why the snapshot has to be parsed before this step.
  Transfer t = std::move(*h);
  t.items = database::ScanAll<TransferItem>(tx.Query(kLoadItems, id));
  // Makes the event list present even when no rows follow, so the result tells "no events" apart
  // from the list rows, where ListTransfers resets it.
  t.events.emplace();
  for (auto& e : database::ScanAll<StoredEvent>(tx.Query(kLoadEvents, id))) {
    e.payload = boost::json::parse(e.payload_json);
    t.events->push_back(std::move(e));
  }
  return t;
}

// The key is what ReceiptReplayed searches for and the payload is what it compares, so a receipt
// must store its full input here, on the transaction that carries its stock change.
void TransferService::Audit(database::DBTX& tx, int64_t transfer_id, int64_t actor,
                            const std::string& key, const std::string& action,
                            const std::string& reason, const boost::json::value& payload) const {
  tx.Exec(kInsertEvent, transfer_id, key, action, actor, reason, jsonx::Serialize(payload));
}

// ---- documents ----

Transfer TransferService::TransferCreate(const Context& ctx, const TransferInput& in) const {
  ValidateTransfer(in);
  const int64_t actor = Actor(ctx);
  // Create checks the caller against the source alone; the destination may lie outside the
  // caller's outlets.
  ledger_->GuardWarehouses(ctx, {in.from_warehouse_id});
  std::unique_ptr<database::Tx> tx = store_->Begin();
  ValidateReferences(*tx, in);
  // The number carries the business day on which the document is created, not in.transfer_date,
  // and the counter is asked for by the first day of that month.
  const date::year_month_day today = clock_.Today();
  int64_t counter = 0;
  try {
    counter = seq_(kTransferCounter, timeutil::BusinessClock::MonthStart(today), tx.get());
  } catch (const std::exception& e) {
    throw errors::Wrap("transfer number sequence", e);
  }
  const int64_t id = tx->QueryRow(kInsertTransfer, TransferNumber(today, counter),
                                  in.from_warehouse_id, in.to_warehouse_id, in.transfer_date,
                                  in.notes, actor)
                         .Int64(0);
  for (const auto& item : *in.items) {
    tx->Exec(kInsertItem, id, item.product_id, item.quantity_requested);
  }
  Audit(*tx, id, actor, "create", "create", "", boost::json::parse(jsonx::ToJSON(in)));
  tx->Commit();
  return TransferByID(ctx, id);
}

Transfer TransferService::TransferByID(const Context& ctx, int64_t id) const {
  Actor(ctx);
  std::unique_ptr<database::Tx> tx = store_->Begin();
  // Loaded before the access check because the guard needs both warehouse ids from the row. An
  // unknown id therefore ends as not found before any warehouse is checked.
  Transfer t = Load(*tx, id, false);
  tx->Rollback();
  ledger_->GuardTransferWarehouses(ctx, t.from_warehouse_id, t.to_warehouse_id);
  return t;
}

ListResult<Transfer> TransferService::ListTransfers(const Context& ctx, TransferListFilter f) const {
  Actor(ctx);
  const paging::Page pg = paging::Normalize(f.page, f.per_page, {20, 100});
  // The normalised values replace the requested ones, so the result reports the page that the
  // query below really used.
  f.page = pg.page;
  f.per_page = pg.per_page;
  const OutletWarehouses ow = ledger_->OutletWarehousesOf(ctx);
  const std::string ids = IdArray(ow.ids);

  std::string_view column = kDefaultSortColumn;
  const std::string sort_by = Lower(f.sort_by);
  for (const auto& k : kSortKeys) {
    if (sort_by == k.key) column = k.column;
  }
  // Anything but "asc", in any letter case, sorts descending, including an empty or misspelt
  // direction.
  const std::string_view dir = Lower(f.sort_dir) == "asc" ? " ASC" : " DESC";
  std::string sql(kListTransferIdsHead);
  sql.append(column).append(dir).append(kListTransferIdsTail);

  ListResult<Transfer> out;
  out.page = f.page;
  out.per_page = f.per_page;
  std::unique_ptr<database::Tx> tx = store_->Begin();
  out.total = tx->QueryRow(kCountTransfers, f.status, ow.restricted, ids).Int64(0);
  database::Result page =
      tx->Query(sql, f.status, ow.restricted, ids, f.per_page, paging::Offset(f.page, f.per_page));
  for (int r = 0; r < page.Rows(); ++r) {
    // Runs the header, line and event queries for each row of the page, then drops the lines and
    // events once the lines are counted. The page size therefore bounds the number of queries.
    Transfer t = Load(*tx, page.Int64(r, 0), false);
    if (!t.items->empty()) t.item_count = static_cast<int64_t>(t.items->size());
    t.items.reset();
    t.events.reset();
    out.items.push_back(std::move(t));
  }
  tx->Rollback();
  return out;
}

Transfer TransferService::TransferEdit(const Context& ctx, int64_t id, bool cancel,
                                       const TransferInput& in) const {
  const int64_t actor = Actor(ctx);
  if (!cancel) ValidateTransfer(in);
  std::unique_ptr<database::Tx> tx = store_->Begin();
  Transfer t = Load(*tx, id, true);
  ledger_->GuardWarehouses(ctx, {t.from_warehouse_id}, tx.get());
  // A repeated cancel answers with the stored transfer and adds no second event. It has to come
  // before the Editable test, which refuses the cancelled status.
  if (cancel && t.status == "cancelled") return t;
  if (!Editable(t.status)) throw errors::Error(ErrInvalidStateTransition);
  std::string action;
  if (cancel) {
    action = "cancel";
    tx->Exec(kCancelTransfer, id);
  } else {
    action = "edit";
    // The stored source was checked above; this checks the new one, so a caller must pass for both
    // warehouses to move the document from one to the other.
    ledger_->GuardWarehouses(ctx, {in.from_warehouse_id}, tx.get());
    ValidateReferences(*tx, in);
    tx->Exec(kEditTransfer, id, in.from_warehouse_id, in.to_warehouse_id, in.transfer_date,
             in.notes);
    // Lines are replaced, not matched up, so their ids change with an edit. Editable admits just
    // the statuses before dispatch, when no receipt refers to a line id yet.
    tx->Exec(kDeleteItems, id);
    for (const auto& item : *in.items) {
      tx->Exec(kInsertItem, id, item.product_id, item.quantity_requested);
    }
  }
  Audit(*tx, id, actor, action + "-" + std::to_string(NowNanos()), action, "",
        boost::json::parse(jsonx::ToJSON(in)));
  tx->Commit();
  return TransferByID(ctx, id);
}

// ---- dispatch ----

Transfer TransferService::TransferApprove(const Context& ctx, int64_t id,
                                          int64_t approver_id) const {
  // A retry runs the whole lambda again, so the transaction, the loaded transfer and the stock
  // changes are built inside it. State kept outside would carry over from a failed attempt.
  return database::RetryingTx("transfer dispatch", [&] {
    const int64_t actor = Actor(ctx);
    if (approver_id != actor) throw errors::Error(ErrWarehouseOutsideOutlet);
    std::unique_ptr<database::Tx> tx = store_->Begin();
    Transfer t = Load(*tx, id, true);
    ledger_->GuardWarehouses(ctx, {t.from_warehouse_id}, tx.get());
    // Must precede the Editable test: after the first dispatch the status is in_transit, and a
    // repeat would otherwise be refused instead of answered.
    if (t.voucher_number) return t;  // a repeated dispatch answers the stored state
    if (!Editable(t.status)) throw errors::Error(ErrInvalidStateTransition);
    if (t.items->empty()) throw errors::Error(ErrItemsRequired);

    // The stored document must still pass as an input: a warehouse or product
    // deactivated since creation stops the dispatch.
    TransferInput stored;
    stored.from_warehouse_id = t.from_warehouse_id;
    stored.to_warehouse_id = t.to_warehouse_id;
    stored.transfer_date = t.transfer_date;
    stored.items.emplace();
    for (const auto& i : *t.items) stored.items->push_back({i.product_id, i.quantity_requested});
    ValidateTransfer(stored);
    ValidateReferences(*tx, stored);

    // Available stock, whatever the negative-stock switch says.
    const std::string notes = "Dispatch " + t.transfer_number;
    std::vector<StockChange> changes;
    for (const auto& i : *t.items) {
      StockChange c;
      c.product_id = i.product_id;
      c.warehouse_id = t.from_warehouse_id;
      // Negative because stock leaves the source: a request for 10 becomes a change of -10. The
      // matching positive change is made at receipt, for the good quantity alone.
      c.change = -i.quantity_requested;
      c.movement_type = "transfer_out";
      c.reference_type = "stock_transfer";
      c.reference_id = t.id;
      c.notes = notes;
      c.only_available = true;
      changes.push_back(std::move(c));
    }
    ledger_->AdjustStockLinesOn(ctx, *tx, changes);
    for (auto& i : *t.items) {
      tx->Exec(kDispatchLine, i.id);
      // Repeats the SQL update in memory, because t itself is serialised below into the voucher
      // snapshot and the event. Without it both would show the quantities from before dispatch.
      i.quantity_sent = i.quantity_requested;
      i.quantity_transit = i.quantity_requested;
    }

    // Microseconds, as the column keeps them, so the snapshot and the row agree.
    const timeutil::TimePoint now =
        std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    t.voucher_number = "VCH-" + t.transfer_number;
    t.dispatched_at = now;
    t.approved_by = actor;
    t.status = "in_transit";
    // Set, like the fields above, before t is serialised, so the snapshot shows the transfer as
    // dispatched and carries no snapshot inside itself.
    t.voucher_snapshot = nullptr;

    boost::json::object snapshot;
    snapshot["company"] = StoreIdentity(*tx);
    snapshot["transfer"] = boost::json::parse(jsonx::ToJSON(t));
    tx->Exec(kDispatchHeader, id, actor, *t.voucher_number, auth::PgTimeParam(now),
             jsonx::Serialize(snapshot));

    Audit(*tx, id, actor, "dispatch", "dispatch", "", boost::json::parse(jsonx::ToJSON(*t.items)));
    tx->Commit();
    return TransferByID(ctx, id);
  });
}

// ---- receipt and reconciliation ----

// The phases of a receipt or reconciliation, on the transfer's locked row:
// check (the caller, a replayed key, the lines against what is in transit),
// then the ledger's writer locks the destination's stock rows, draws one
// block of movement numbers and writes the movements, then the lines, the
// status and the event are written.
namespace {

// An administrator anywhere; anyone else only at the destination (their own
// warehouse, or else one of their outlets). Reconciling is an
// administrator's. Returns the action: "receipt" or "reconcile".
std::string CheckReceiveCaller(const StockWriter& ledger, database::DBTX& tx, const Context& ctx,
                               const Transfer& t, bool reconcile) {
  const bool admin = auth::IsAdminRole(ctx.user->role);
  if (!admin) {
    const OutletWarehouses ow = ledger.OutletWarehousesOf(ctx, &tx);
    bool allowed = false;
    // A user's own warehouse takes precedence over the outlets: someone assigned to warehouse 3
    // cannot receive at 5 even if their outlets include it. Without one, the caller must be
    // restricted to outlets that hold the destination, and the binary search needs those ids in
    // ascending order.
    if (ctx.user->warehouse_id.value_or(0) >= 1) {
      allowed = *ctx.user->warehouse_id == t.to_warehouse_id;
    } else {
      allowed =
          ow.restricted && std::binary_search(ow.ids.begin(), ow.ids.end(), t.to_warehouse_id);
    }
    if (!allowed) throw errors::Error(ErrDestinationOnly);
  }
  ledger.GuardWarehouses(ctx, {t.to_warehouse_id}, &tx);
  if (!reconcile) return "receipt";
  // Tested after the destination, so a non-administrator at the right warehouse may receive but is
  // still refused here when reconciling.
  if (!admin) throw errors::Error(ErrWarehouseOutsideOutlet);
  return "reconcile";
}

// Whether the key names an earlier change of this transfer, which must be
// this very request.
bool ReceiptReplayed(database::DBTX& tx, int64_t id, const std::string& action,
                     const TransferReceiptInput& in) {
  // The transfer's row is already locked, so a second request with the same key waits in Load
  // until the first has finished and cannot pass this lookup alongside it.
  database::Result prior = tx.Query(kFindEvent, id, in.request_key);
  if (prior.Rows() == 0) return false;
  std::optional<TransferReceiptInput> stored;
  try {
    stored = ReadTransferReceiptInput(boost::json::parse(prior.Text(0, 1)));
  } catch (const std::exception&) {
    stored.reset();
  }
  if (!stored || prior.String(0, 0) != action) throw errors::Error(ErrInvalidStateTransition);
  // Both sides are serialised from the same type, so the key order and spacing of the stored jsonb
  // do not matter. The order of items does: the same lines in another sequence count as a
  // different receipt.
  if (jsonx::ToJSON(*stored) != jsonx::ToJSON(in)) throw errors::Text(std::string(kMsgKeyReused));
  return true;
}

struct ReceiptPlan {
  // Points into the request's items, so the request must outlive the plan and stay unchanged until
  // WriteReceipt is done.
  std::map<int64_t, const TransferReceiptItem*> named;  // by transfer line id
  std::vector<StockChange> changes;                     // the good quantities, into stock
  std::string status;                                   // the transfer's next status
};

// Each named line against what is still in transit, the stock the good
// quantities add at the destination, and the status the transfer reaches.
ReceiptPlan PlanReceipt(const Transfer& t, const std::string& action, bool reconcile,
                        const TransferReceiptInput& in) {
  if (t.lifecycle_version != 1 || !Receivable(t.status)) {
    throw errors::Error(ErrInvalidStateTransition);
  }
  ReceiptPlan plan;
  for (const auto& r : in.items) {
    if (plan.named.count(r.item_id)) throw errors::Text(std::string(kMsgDuplicateItem));
    plan.named[r.item_id] = &r;
    for (const Decimal* q : {&r.good, &r.damaged, &r.missing}) {
      if (q->IsNegative() || !FourPlaces(*q)) throw errors::Text(std::string(kMsgReceiptDecimals));
    }
    // Refuses a line with three zeros, which would otherwise count as a receipt and leave an event
    // without moving anything.
    if (!(r.good + r.damaged + r.missing).IsPositive()) {
      throw errors::Text(std::string(kMsgReceiptPositive));
    }
    if (reconcile && (!r.good.IsZero() || !r.damaged.IsZero() || !r.missing.IsPositive())) {
      throw errors::Text(std::string(kMsgReconcileMissing));
    }
  }

  Decimal remaining;
  bool discrepancy = false;
  bool received = false;
  size_t matched = 0;
  for (const auto& line : *t.items) {
    auto it = plan.named.find(line.id);
    if (it == plan.named.end()) {
      // A line the request does not name keeps its whole transit quantity, and so keeps the
      // transfer from completing.
      remaining += line.quantity_transit;
      if (line.quantity_received.IsPositive()) received = true;
      continue;
    }
    ++matched;
    const TransferReceiptItem& r = *it->second;
    if (r.good + r.damaged + r.missing > line.quantity_transit) {
      throw errors::Text(std::string(kMsgExceedsTransit));
    }
    if (r.damaged.IsPositive() || r.missing.IsPositive()) discrepancy = true;
    // Missing stays in transit on a receipt and leaves it on reconciliation. With 10 in transit,
    // good 6, damaged 1 and missing 2 leave 10 - 6 - 1 = 3, and the transfer becomes a
    // discrepancy. Reconciling missing 3 then leaves 3 - 3 = 0, which completes it.
    Decimal left = line.quantity_transit - r.good - r.damaged;
    if (reconcile) left -= r.missing;
    remaining += left;
    if (r.good.IsPositive() || line.quantity_received.IsPositive()) received = true;
  }
  // Item ids are unique by now, so a lower count means that some id is not a line of this
  // transfer: three items with two matches are refused.
  if (matched != in.items.size()) throw errors::Text(std::string(kMsgForeignItem));
  // Leftover transit alone is enough to need a reason, so receiving a good 6 out of 10 without one
  // is refused even when nothing is damaged or missing.
  if ((discrepancy || reconcile || remaining.IsPositive()) && Trim(in.reason).empty()) {
    throw errors::Text(std::string(kMsgReasonRequired));
  }

  const std::string notes = action + " " + t.transfer_number + " " + in.request_key;
  for (const auto& line : *t.items) {
    auto it = plan.named.find(line.id);
    // Only good quantities enter the destination's stock. Damaged and missing amounts are kept on
    // the line or in the event and produce no movement.
    if (it == plan.named.end() || !it->second->good.IsPositive()) continue;
    StockChange c;
    c.product_id = line.product_id;
    c.warehouse_id = t.to_warehouse_id;
    c.change = it->second->good;
    c.movement_type = "transfer_in";
    c.reference_type = "stock_transfer";
    c.reference_id = t.id;
    c.notes = notes;
    plan.changes.push_back(std::move(c));
  }

  // Tested first, so good 8 and damaged 2 out of 10 complete the transfer despite the damage.
  // After that, discrepancy is sticky: a later flawless receipt that still leaves transit does not
  // turn it back into partial.
  if (remaining.IsZero()) {
    plan.status = "completed";
  } else if (discrepancy || t.status == "discrepancy") {
    plan.status = "discrepancy";
  } else if (received) {
    plan.status = "partial";
  } else {
    plan.status = "in_transit";
  }
  return plan;
}

// The named lines out of transit, and the transfer's status.
void WriteReceipt(database::DBTX& tx, const Transfer& t, bool reconcile,
                  const ReceiptPlan& plan) {
  for (const auto& line : *t.items) {
    auto it = plan.named.find(line.id);
    if (it == plan.named.end()) continue;
    const TransferReceiptItem& r = *it->second;
    // A receipt writes zero as lost, so its missing figure survives just in the event payload. In
    // the example above, 6, 1 and 0 take transit from 10 to 3, and the reconciliation's 0, 0 and 3
    // take it to zero.
    tx.Exec(kReceiveLine, line.id, r.good, r.damaged, reconcile ? r.missing : Decimal{});
  }
  tx.Exec(kSetStatus, t.id, plan.status);
}

}  // namespace

Transfer TransferService::TransferReceive(const Context& ctx, int64_t id, bool reconcile,
                                          const TransferReceiptInput& in) const {
  return database::RetryingTx("transfer receipt", [&] {
    const int64_t actor = Actor(ctx);
    // Trim serves the blank test alone. The key is stored and looked up exactly as sent, so a
    // repeat must carry the same surrounding spaces.
    if (Trim(in.request_key).empty() || in.request_key.size() > kMaxRequestKeyBytes ||
        in.items.empty()) {
      throw errors::Text(std::string(kMsgKeyAndItems));
    }
    std::unique_ptr<database::Tx> tx = store_->Begin();
    // Check, on the transfer's row.
    Transfer t = Load(*tx, id, true);
    const std::string action = CheckReceiveCaller(*ledger_, *tx, ctx, t, reconcile);
    // Comes before PlanReceipt, since the first run may have completed the transfer and the plan
    // would then refuse the repeat. The answer is the transfer as it stands now, which may include
    // later receipts.
    if (ReceiptReplayed(*tx, id, action, in)) return t;
    const ReceiptPlan plan = PlanReceipt(t, action, reconcile, in);
    // Lock the destination's stock rows, draw the movements' numbers, write them.
    if (!plan.changes.empty()) ledger_->AdjustStockLinesOn(ctx, *tx, plan.changes);
    // Write the rest.
    WriteReceipt(*tx, t, reconcile, plan);
    Audit(*tx, id, actor, in.request_key, action, in.reason, boost::json::parse(jsonx::ToJSON(in)));
    tx->Commit();
    return TransferByID(ctx, id);
  });
}

}  // namespace inventory
