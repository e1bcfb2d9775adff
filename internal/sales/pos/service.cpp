// The point of sale: checkout, void and the till payment.
#include "internal/sales/pos/service.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/pricing.hpp"
#include "internal/sales/rules.hpp"
#include "internal/sales/text.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/database/retry.hpp"
#include "pkg/jsonx/describe.hpp"

namespace sales::pos {
namespace {

constexpr size_t kMaxDeliveryAddress = 500;

errors::Error Checkout(std::string_view why) {
  return errors::WithText(ErrInvalidCheckout, std::string(ErrInvalidCheckout.text) + ": " +
                                                  std::string(why));
}

bool IsPOSMethod(std::string_view m) {
  for (std::string_view ok : {"cash", "transfer", "giro", "cheque", "qris", "kartu", "gateway"}) {
    if (m == ok) return true;
  }
  return false;
}

std::string TimeText(TimePoint tp) {
  if (tp == TimePoint{}) return "0001-01-01T00:00:00Z";
  return jsonx::FormatTime(tp);
}

boost::json::value QRISJSON(const QRISResult& r) {
  boost::json::object o;
  o["transaction_id"] = r.transaction_id;
  o["qr_url"] = r.qr_url;
  if (!r.qr_string.empty()) o["qr_string"] = r.qr_string;
  o["expires_at"] = TimeText(r.expires_at);
  return o;
}

}  // namespace

Service::Service(std::shared_ptr<const Core> core, std::shared_ptr<const OrderReader> orders,
                 std::shared_ptr<const QrisCharger> qris, TillPorts till)
    : CoreFlow(std::move(core)),
      orders_(std::move(orders)),
      qris_(std::move(qris)),
      shift_guard_(std::move(till.shift_guard)),
      refund_drawer_(std::move(till.refund_drawer)),
      checkout_gate_(std::make_shared<fiber::Gate>(kCheckoutsAtOnce)) {
  if (!shift_guard_ || !refund_drawer_) {
    throw std::invalid_argument("till: the shift guard and the refund drawer are required");
  }
}

Service& Service::WithCheckoutGate(std::shared_ptr<fiber::Gate> gate) {
  checkout_gate_ = std::move(gate);
  return *this;
}

Service& Service::WithNoPointsRule(NoPointsRule rule) {
  no_points_ = std::move(rule);
  return *this;
}

Service& Service::WithSaleDelivery(SaleDeliveryDraft draft) {
  sale_delivery_ = std::move(draft);
  return *this;
}

Service& Service::WithPOSLedgerBatch(StockLedgerBatch ledger) {
  pos_ledger_ = std::move(ledger);
  return *this;
}

Service& Service::WithVoidLedger(StockLedger ledger) {
  void_ledger_ = std::move(ledger);
  return *this;
}

// The phases of a till sale: check (no transaction), lock (the shift, the
// lines checked and priced, the voucher, then the stock rows in ascending
// product id), draw (every number in one round trip), write (every row with
// the commit, in one round trip more), then what follows the commit.
struct Service::SaleFacts {
  int64_t user_id = 0;
  int64_t store_id = 0;
  int64_t customer_id = 0;
  int64_t warehouse_id = 0;  // the store's own, whatever the body says
  bool qris = false;
  std::optional<std::string> address;  // set for a delivery
};

struct Service::PricedSale {
  // Every line's product, with whether the store's warehouse keeps a row for it.
  std::map<int64_t, bool> stocked;
  std::vector<SOItem> lines;  // in ascending product id once the stock is taken
  Decimal subtotal;
  OrderTotals totals;
  std::optional<int64_t> voucher_id;
  bool points_settled = false;
  std::vector<StockLedgerLine> moves;  // the stock taken, line by line
};

struct Service::SaleNumbers {
  date::year_month_day month;
  std::string today;
  int64_t order_id = 0;
  int64_t invoice_id = 0;
  int64_t order_counter = 0;
  std::optional<seq::Draw> movement_block;
  int64_t movement_first = 0;
  int64_t invoice_counter = 0;
  int64_t payment_counter = 0;  // none for qris
};

struct Service::SaleWritten {
  int64_t order_id = 0;
  Invoice invoice;
  bool delivery_written = false;
};

POSResult Service::ProcessPOS(const Context& ctx, const POSInput& in) const {
  // Check, with no transaction open.
  const SaleFacts facts = CheckSale(ctx, in);
  // The others wait here, in order, until their request's deadline.
  fiber::GatePass slot(*checkout_gate_, fiber::Deadline());
  if (!slot) throw errors::Error(database::ErrPoolTimeout);
  auto tx = store_->Begin();
  // Lock: the shift, the priced lines and the voucher, then the stock rows.
  LockSaleShift(ctx, *tx, in, facts);
  PricedSale sale = PriceSale(ctx, *tx, in, facts);
  TakeSaleStock(*tx, facts, sale);
  // Draw every number, then write every row with the commit.
  const SaleNumbers numbers = DrawSaleNumbers(*tx, facts, sale);
  const SaleWritten written = WriteSale(ctx, *tx, in, facts, sale, numbers);
  return AfterSale(ctx, facts, sale, written, slot);
}

Service::SaleFacts Service::CheckSale(const Context& ctx, const POSInput& in) const {
  SaleFacts facts;
  facts.user_id = ctx.user ? ctx.user->id : 0;
  // 1-2. The store: named, else the caller's only store.
  std::optional<int64_t> store_id = in.store_id;
  if (!store_id) {
    if (ctx.store_ids && ctx.store_ids->size() == 1) {
      store_id = ctx.store_ids->front();
    } else {
      const std::vector<int64_t> mine = store_->ActiveStoresForUser(nullptr, facts.user_id);
      if (mine.size() == 1) store_id = mine.front();
    }
  }
  if (!store_id) throw Checkout("store_id wajib diisi untuk transaksi POS");
  facts.store_id = *store_id;
  // The store's three reads in one round trip where the store can; each is
  // still judged at its own step below.
  const std::optional<auth::StoreChecks> checks =
      store_->TillStoreChecks(facts.user_id, facts.store_id);
  // A failed read is the database's failure, answered as one: never "store
  // inactive" or "not in store" to a cashier.
  const bool active = checks ? checks->active : store_->IsStoreActive(nullptr, facts.store_id);
  if (!active) throw Checkout("toko sedang nonaktif atau tidak ditemukan");
  const bool member =
      checks ? checks->member : store_->IsUserInActiveStore(nullptr, facts.user_id, facts.store_id);
  if (!member) {
    throw errors::WithText(ErrVoidAdminOnly, std::string(ErrVoidAdminOnly.text) +
                                                 ": user tidak terdaftar pada toko aktif ini");
  }
  // 3. Customer.
  // The walk-in customer is found (or revived) undeleted: only a named one
  // is looked up.
  facts.customer_id = core_->ResolveWalkIn(in.customer_id);
  if (in.customer_id != 0 && !store_->CustomerExists(nullptr, facts.customer_id)) {
    throw errors::New(ErrCustomerRequired);
  }
  // 4-6. Method, gateway, lines.
  if (!IsPOSMethod(in.payment_method)) {
    throw errors::Text(
        "payment_method must be cash, transfer, giro, cheque, qris, kartu or gateway");
  }
  facts.qris = in.payment_method == "qris";
  if (facts.qris) qris_->RequireGateway();
  if (in.items.empty()) throw errors::New(ErrItemsRequired);
  // 7. Fulfilment.
  std::string mode = Lower(TrimSpace(in.fulfillment_mode));
  if (mode.empty()) mode = "pickup";
  if (mode != "pickup" && mode != "delivery") {
    throw errors::Text("fulfillment_mode must be pickup or delivery");
  }
  if (mode == "delivery") {
    std::string a(TrimSpace(in.shipping_address.value_or("")));
    if (a.empty()) throw errors::Text("alamat pengantaran wajib diisi untuk mode diantar");
    if (a.size() > kMaxDeliveryAddress) a.resize(kMaxDeliveryAddress);
    facts.address = std::move(a);
  }
  // 8. The store's own warehouse, whatever the body says.
  if (checks && !checks->warehouse_id) throw errors::Error(ErrNotFound);
  facts.warehouse_id =
      checks ? *checks->warehouse_id : store_->WarehouseForStore(nullptr, facts.store_id);
  return facts;
}

// 9-11. The cashier's open shift, of this store.
void Service::LockSaleShift(const Context& ctx, database::Tx& tx, const POSInput& in,
                            const SaleFacts& facts) const {
  if (!in.shift_id || *in.shift_id < 1) throw Checkout("an open cashier shift is required");
  // The locked row's store: it cannot change before the commit.
  if (FromPort([&] { return shift_guard_->LockOpenShift(ctx, &tx, *in.shift_id); }) !=
      facts.store_id) {
    throw Checkout("shift kasir tidak sesuai dengan toko transaksi");
  }
}

// 12-17. The lines checked and priced in the transaction, then a manual
// discount or a voucher (its row locked), the totals and the cash tendered.
Service::PricedSale Service::PriceSale(const Context& ctx, database::Tx& tx, const POSInput& in,
                                       const SaleFacts& facts) const {
  PricedSale sale;
  const Decimal kMinQty = Decimal::Parse("0.001");
  std::vector<int64_t> product_ids;
  for (const POSItemInput& it : in.items) {
    if (it.product_id != 0) product_ids.push_back(it.product_id);
  }
  // Every line's product in one read.
  sale.stocked = store_->ProductsStocked(&tx, product_ids, facts.warehouse_id);
  std::vector<PriceRequest> requests;
  for (const POSItemInput& it : in.items) {
    if (it.product_id == 0) continue;
    if (it.quantity < kMinQty) throw errors::Text("quantity must be >= 0.001");
    if (!sale.stocked.contains(it.product_id)) throw errors::New(ErrNotFound);
    PriceRequest r;
    r.product_id = it.product_id;
    r.product_unit_id = it.product_unit_id;
    r.quantity = it.quantity;
    // Walk-in sales are priced without membership.
    if (in.customer_id != 0) r.customer_id = in.customer_id;
    requests.push_back(r);
  }
  if (requests.empty()) throw errors::New(ErrItemsRequired);
  const std::vector<PricedLine> priced = core_->PriceLines(ctx, tx, requests);
  if (priced.size() != requests.size()) {
    throw errors::Text("pricing answered " + std::to_string(priced.size()) + " lines for " +
                       std::to_string(requests.size()));
  }
  for (const PricedLine& p : priced) {
    sale.lines.push_back(ItemFromPricedLine(Decimal(), p));
    sale.subtotal = sale.subtotal + sale.lines.back().subtotal;
  }
  // 15-16. A manual discount or a voucher.
  const std::string code(TrimSpace(in.voucher_code.value_or("")));
  const Decimal manual = in.discount_amount.value_or(Decimal());
  if (!code.empty() && manual.IsPositive()) {
    throw errors::Text("use either voucher_code or discount_amount, not both");
  }
  if (manual.IsNegative()) throw errors::Text("discount_amount must be >= 0");
  Decimal discount = manual;
  if (!code.empty()) {
    const SalesVoucher v = core_->Vouchers().LockVoucherForRedemption(tx, code);
    sale.voucher_id = v.id;
    discount = v.amount;
  }
  sale.totals = ComputeOrderTotals(sale.subtotal, Decimal(), discount, Decimal());
  // 17. Cash tendered only has to cover the total; it is not stored.
  if (in.payment_method == "cash" && in.cash_received) {
    if (in.cash_received->IsNegative()) throw errors::Text("cash_received must be >= 0");
    if (*in.cash_received < sale.totals.total_amount) {
      throw errors::Text("cash_received must be >= total");
    }
  }
  // A sale that earns no points is stored settled: one commit fewer than a
  // claim of its own after the sale. Read before any shared row is locked.
  sale.points_settled =
      no_points_ && FromPort([&] {
        return no_points_(ctx, tx, facts.customer_id, sale.totals.total_amount);
      });
  return sale;
}

// 20. Stock, in ascending product id: these rows are this sale's own. The
// shared counters (so, sm, inv, pay) come after, because each stays locked
// from its draw to the commit and every till of the company waits for it:
// from the first draw on, the sale only writes, in as few statements as it
// can.
void Service::TakeSaleStock(database::Tx& tx, const SaleFacts& facts, PricedSale& sale) const {
  std::stable_sort(sale.lines.begin(), sale.lines.end(),
                   [](const SOItem& a, const SOItem& b) { return a.product_id < b.product_id; });
  std::vector<std::pair<int64_t, Decimal>> deductions;
  deductions.reserve(sale.lines.size());
  for (const SOItem& line : sale.lines) {
    deductions.emplace_back(line.product_id, StockQuantityOf(line));
  }
  // Every row in one lock, a product's first row in the warehouse made just
  // before it: a second lock of the same transaction could meet another
  // sale's new row in a cycle.
  const std::vector<StockMove> deducted =
      core_->DeductPOSStockLines(tx, facts.warehouse_id, deductions);
  sale.moves.reserve(deductions.size());
  for (size_t i = 0; i < deductions.size(); ++i) {
    sale.moves.push_back({deductions[i].first, deducted[i].before, deducted[i].after,
                          deductions[i].second});
  }
  // 23. The voucher, locked above, is spent with the sale, or not at all.
  if (sale.voucher_id) core_->Vouchers().MarkVoucherUsed(tx, *sale.voucher_id);
}

// 18-22. The order and its invoice get their ids from their sequences, which
// lock nothing, and in the same round trip one statement after them draws
// every number the sale prints (order, movements, invoice, payment, in that
// order); one round trip more sends every row with the commit. So the shared
// counters stay locked for two round trips, and their numbers stay gap-free
// and in commit order.
Service::SaleNumbers Service::DrawSaleNumbers(database::Tx& tx, const SaleFacts& facts,
                                              const PricedSale& sale) const {
  SaleNumbers n;
  const date::year_month_day today = clock_.Today();
  n.month = seq::MonthStart(today);
  n.today = timeutil::BusinessClock::FormatDate(today);
  std::vector<seq::Draw> draws{{kSeqOrder, n.month, 1}};
  if (pos_ledger_ && !sale.moves.empty()) {
    n.movement_block = FromPort([&] { return pos_ledger_.numbers(sale.moves.size()); });
    draws.push_back(*n.movement_block);
  }
  draws.push_back({kSeqInvoice, n.month, 1});
  if (!facts.qris) draws.push_back({kSeqPayment, n.month, 1});
  const auto [ids, drawn] = core_->IDsAndNumbers(tx, NextOrderAndInvoiceIDsStatement(), draws);
  std::tie(n.order_id, n.invoice_id) = NextOrderAndInvoiceIDsFrom(ids);
  size_t next_draw = 0;
  n.order_counter = drawn[next_draw++];
  if (n.movement_block) n.movement_first = drawn[next_draw++];
  n.invoice_counter = drawn[next_draw++];
  if (!facts.qris) n.payment_counter = drawn[next_draw++];
  return n;
}

// The order, its lines, the movements, the invoice and (but for qris) the
// payment, then the delivery order, sent with the commit.
Service::SaleWritten Service::WriteSale(const Context& ctx, database::Tx& tx, const POSInput& in,
                                        const SaleFacts& facts, PricedSale& sale,
                                        const SaleNumbers& n) const {
  const bool qris = facts.qris;
  const OrderTotals& totals = sale.totals;
  // The delivery order the confirm hook would make (not for a pickup
  // address, as the hook); it draws its own number in the commit's round
  // trip, the last counter the sale locks.
  std::optional<database::Statement> delivery;
  if (sale_delivery_ && !IsPickupAddress(facts.address) && !sale.lines.empty()) {
    SaleDeliveryFacts d;
    d.order_id = n.order_id;
    d.customer_id = facts.customer_id;
    d.warehouse_id = facts.warehouse_id;
    d.created_by = facts.user_id;
    for (const SOItem& line : sale.lines) d.lines.emplace_back(line.product_id, line.quantity);
    delivery = FromPort([&] { return sale_delivery_(d); });
  }

  CreateSalesOrderParams p;
  p.so_number = FormatMonthlyNumber(kPrefixPOS, n.month, n.order_counter);
  p.customer_id = facts.customer_id;
  p.warehouse_id = facts.warehouse_id;
  p.order_date = n.today;
  // A sale paid on the spot goes in invoiced, as its invoice and payment
  // below make it, without a second write of the row.
  p.status = std::string(qris ? kStatusConfirmed : kStatusInvoiced);
  p.order_type = std::string(kOrderTypePOS);
  p.subtotal = sale.subtotal;
  p.tax_amount = totals.tax_amount;
  p.discount_amount = totals.discount_amount;
  p.total_amount = totals.total_amount;
  p.paid_amount = qris ? Decimal() : totals.total_amount;
  p.remaining_amount = qris ? totals.total_amount : Decimal();
  p.shipping_address = facts.address;
  p.notes = in.notes;
  p.store_id = facts.store_id;
  p.shift_id = *in.shift_id;
  std::vector<database::Statement> writes;
  writes.push_back(CreateSalesOrderWithIDStatement(n.order_id, p, sale.points_settled));
  std::vector<CreateSalesOrderItemParams> items;
  items.reserve(sale.lines.size());
  for (SOItem& line : sale.lines) {
    line.sales_order_id = n.order_id;
    items.push_back(CreateItemParams(line));
  }
  writes.push_back(CreateSalesOrderItemsStatement(n.order_id, items));
  if (n.movement_block) {
    writes.push_back(pos_ledger_.movements(ctx, facts.warehouse_id, n.order_id, sale.moves,
                                           *n.movement_block, n.movement_first));
  }
  SaleWritten out;
  out.order_id = n.order_id;
  Invoice& inv = out.invoice;
  inv.id = n.invoice_id;
  inv.invoice_number = FormatMonthlyNumber(kPrefixInvoice, n.month, n.invoice_counter);
  inv.sales_order_id = n.order_id;
  inv.customer_id = facts.customer_id;
  inv.invoice_date = n.today;
  inv.due_date = n.today;
  inv.status = qris ? "unpaid" : "paid";
  inv.subtotal = sale.subtotal;
  inv.tax_amount = totals.tax_amount;
  inv.total_amount = totals.total_amount;
  inv.paid_amount = p.paid_amount;
  inv.remaining_amount = p.remaining_amount;
  writes.push_back(CreateSalesInvoiceWithIDStatement(n.invoice_id, CreateInvoiceParamsOf(inv)));
  if (!qris) {
    CreatePaymentParams pay;
    pay.payment_number = FormatMonthlyNumber(kPrefixPayment, n.month, n.payment_counter);
    pay.payable_type = std::string(kPayableInvoice);
    pay.payable_id = n.invoice_id;
    pay.payment_date = n.today;
    pay.amount = totals.total_amount;
    pay.payment_method = in.payment_method;
    writes.push_back(CreateTillPaymentStatement(pay));
  }
  // The delivery order goes last and alone may fail: the sale then commits
  // without it (its number not drawn) and the hook tries it after, as it
  // would have anyway.
  if (delivery) {
    const size_t optional_from = writes.size();
    writes.push_back(std::move(*delivery));
    tx.CommitPipelineKeeping(writes, optional_from, &out.delivery_written);
  } else {
    tx.CommitPipeline(writes);
  }
  return out;
}

// The confirm hook, then (out of the gate) the charge of a qris sale.
POSResult Service::AfterSale(const Context& ctx, const SaleFacts& facts, const PricedSale& sale,
                             const SaleWritten& written, fiber::GatePass& slot) const {
  // The hook's own read of the order, when nothing it did changed the order
  // after it, is the answer's: one read of the order instead of two.
  std::optional<SalesOrder> read_by_hook;
  Context after = ctx;
  after.delivery_order_written = written.delivery_written;
  after.points_settled = sale.points_settled;
  after.order_read = &read_by_hook;
  core_->RunOnConfirm(after, written.order_id);
  POSResult out;
  out.sales_order =
      read_by_hook ? std::move(*read_by_hook) : orders_->Get(ctx, written.order_id);
  out.invoice = written.invoice;
  // The charge is a call to the gateway, not work in the database.
  slot.Leave();
  if (facts.qris) {
    out.sales_order.qris =
        QRISJSON(qris_->ChargeInvoiceQRIS(written.invoice, sale.totals.total_amount));
  }
  return out;
}

namespace {

// What a void gives back: the units returns have not brought back, per
// line in ascending product id, and the money paid and not refunded.
struct VoidPlan {
  std::vector<std::pair<int64_t, Decimal>> restock;
  Decimal refund;
};

}  // namespace

SalesOrder Service::VoidPOS(const Context& ctx, int64_t id, std::string_view reason) const {
  // The order is read back once the void has committed, outside the retried run.
  database::RetryingTx("till void", [&] {
    const std::string role = ctx.user ? std::string(ctx.user->role) : std::string();
    if (role != "admin" && role != "owner") throw errors::New(ErrVoidAdminOnly);
    const std::string why(TrimSpace(reason));
    if (why.empty()) throw errors::Text("alasan pembatalan wajib diisi");
    const std::optional<int64_t> user =
        ctx.user && ctx.user->id > 0 ? std::optional<int64_t>(ctx.user->id) : std::nullopt;
    {
      auto tx = store_->Begin();
      // Check: the order row first (a void and a return of one sale take turns,
      // so neither counts units or money the other already gave back), then
      // the shift, as the till's checkout takes them.
      const GetSalesOrderByIDRow row = store_->OrderByIDForUpdate(*tx, id);
      if (row.order_type != kOrderTypePOS) throw errors::New(ErrVoidNotPOS);
      if (row.status != kStatusConfirmed && row.status != kStatusInvoiced) {
        throw errors::New(ErrCannotCancel);
      }
      const auto lines = store_->ItemsByOrder(id, tx.get());
      if (!row.warehouse_id) throw errors::New(ErrCannotCancel);
      store_->LockOrderShift(*tx, id);
      VoidPlan plan;
      for (const auto& line : lines) {
        const Decimal base = line.base_quantity.IsPositive() ? line.base_quantity : line.quantity;
        const Decimal left = line.quantity - store_->SumReturnedQtyByOrderItem(tx.get(), line.id);
        if (!left.IsPositive()) continue;
        plan.restock.emplace_back(
            line.product_id, left == line.quantity ? base : ProRata(base, left, line.quantity, 4));
      }
      if (plan.restock.empty() && !lines.empty()) {
        throw errors::WithText(
            ErrInvalidStatus,
            "every unit of this sale was returned; there is nothing left to void");
      }
      std::stable_sort(plan.restock.begin(), plan.restock.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      plan.refund = row.paid_amount - store_->RefundedByOrder(*tx, id);
      if (plan.refund.IsNegative()) plan.refund = Decimal();

      // Lock: every stock row in one statement, then the invoice.
      std::vector<int64_t> products;
      for (const auto& [product_id, q] : plan.restock) products.push_back(product_id);
      StockRows rows = stockrows::Lock(*tx, *row.warehouse_id, products);
      std::optional<Invoice> inv;
      if (plan.refund.IsPositive()) inv = store_->InvoiceForOrder(tx.get(), id);

      // Draw and write: the movements under one block of their counter, then
      // the refund's payment number.
      std::vector<StockLedgerLine> moved;
      for (const auto& [product_id, q] : plan.restock) {
        const StockMove move = stockrows::Restock(rows.at(product_id), q);
        moved.push_back({product_id, move.before, move.after, q});
      }
      stockrows::Save(*tx, rows, ErrNotFound);
      if (void_ledger_) FromPort([&] { void_ledger_(ctx, *tx, *row.warehouse_id, id, moved); });
      if (inv) WriteVoidRefund(ctx, *tx, row, *inv, plan.refund, why, user);
      store_->SetOrderStatus(*tx, id, kStatusCancelled);
      store_->CancelOrderInvoices(tx.get(), id);
      if (inv) store_->ReverseSalePayment(*tx, id, inv->id, plan.refund);
      tx->Commit();
    }
  });
  return orders_->Get(ctx, id);
}

void Service::WriteVoidRefund(const Context& ctx, database::DBTX& db,
                              const GetSalesOrderByIDRow& row, const Invoice& inv,
                              const Decimal& refund, const std::string& why,
                              std::optional<int64_t> user) const {
  // The method the sale was paid with (latest payment, then the notes' tag,
  // then cash): the checkout writes no tag, so the notes alone would take
  // every card or transfer sale out of the drawer as cash.
  const std::string method = Lower(TrimSpace(OrderFromRow(row).payment_method));
  CreatePaymentParams pay;
  pay.payment_number = core_->PrefixedCode(kSeqPayment, kPrefixPayment, &db);
  pay.payable_type = std::string(kPayableInvoice);
  pay.payable_id = inv.id;
  pay.payment_date = timeutil::BusinessClock::FormatDate(clock_.Today());
  pay.amount = -refund;
  pay.payment_method = method.empty() ? "cash" : method;
  pay.notes = "VOID " + row.so_number + ": " + why;
  pay.created_by = user;
  store_->CreatePayment(&db, pay);
  if (pay.payment_method != "cash") return;
  const std::optional<int64_t> shift = store_->OrderShiftID(&db, row.id);
  if (shift && *shift > 0) {
    FromPort([&] {
      refund_drawer_->RecordCashRefund(ctx, &db, *shift, refund, "Void " + row.so_number);
    });
  }
}

SalesOrder Service::PayPOSPickup(const Context& ctx, int64_t id, std::string_view method_in,
                                 std::string_view reference) const {
  if (!ctx.user) throw errors::New(ErrNotFound);
  const std::string method = Lower(TrimSpace(method_in));
  if (method != "transfer" && method != "qris" && method != "cash") {
    throw errors::Text("payment_method must be transfer, qris or cash");
  }
  const std::string ref(TrimSpace(reference));
  if (method != "cash" && ref.empty()) {
    throw errors::Text("nomor referensi wajib diisi untuk transfer/QRIS");
  }
  {
    auto tx = store_->Begin();
    const GetSalesOrderByIDRow row = store_->OrderByIDForUpdate(*tx, id);
    core_->CheckScope(ctx, row.store_id);
    const bool pickup =
        row.order_type == kOrderTypeEcommerce && IsPickupAddress(row.shipping_address);
    if (row.order_type != kOrderTypePOS && !pickup) {
      throw errors::New(ErrPickupPaymentNotAllowed);
    }
    if (row.status == kStatusCancelled || row.status == kStatusDelivered ||
        row.status == kStatusShipped) {
      throw errors::New(ErrGatewayNotAllowed);
    }
    if (!(row.paid_amount < row.total_amount) && !row.total_amount.IsZero()) {
      throw errors::New(ErrInvalidStatus);
    }
    const std::string today = timeutil::BusinessClock::FormatDate(clock_.Today());
    // Lock: the order's shift, then its invoice; the numbers after them.
    store_->LockOrderShift(*tx, id);
    Invoice inv;
    try {
      inv = store_->OpenInvoiceForOrder(tx.get(), id);
    } catch (const errors::Error& e) {
      if (!errors::Is(e, ErrNotFound)) throw;
      inv.invoice_number = core_->OrderCode(kSeqInvoice, kPrefixInvoice, tx.get());
      inv.sales_order_id = id;
      inv.customer_id = row.customer_id;
      inv.invoice_date = today;
      inv.due_date = today;
      inv.status = "unpaid";
      inv.subtotal = row.subtotal;
      inv.tax_amount = row.tax_amount;
      inv.total_amount = row.total_amount;
      inv.paid_amount = Decimal();
      inv.remaining_amount = row.total_amount;
      inv.id = store_->CreateInvoice(*tx, CreateInvoiceParamsOf(inv));
    }
    const Decimal amount = inv.remaining_amount.IsPositive() ? inv.remaining_amount
                                                             : inv.total_amount;
    CreatePaymentParams pay;
    pay.payment_number = core_->PrefixedCode(kSeqPayment, kPrefixPayment, tx.get());
    pay.payable_type = std::string(kPayableInvoice);
    pay.payable_id = inv.id;
    pay.payment_date = today;
    pay.amount = amount;
    pay.payment_method = method;
    pay.notes = "Pickup " + row.so_number + ": " + ref;
    if (ctx.user->id > 0) pay.created_by = ctx.user->id;
    store_->CreatePayment(tx.get(), pay);
    store_->MarkInvoicePaid(tx.get(), inv.id, inv.total_amount);
    store_->SettleOrderPayment(tx.get(), id, amount);
    tx->Commit();
  }
  return orders_->Get(ctx, id);
}

}  // namespace sales::pos
