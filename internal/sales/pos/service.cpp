// The point of sale: checkout, void and the till payment.
#include "internal/sales/pos/service.hpp"

#include <algorithm>
#include <map>
#include <string>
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
                 std::shared_ptr<const QrisCharger> qris)
    : CoreFlow(std::move(core)),
      orders_(std::move(orders)),
      qris_(std::move(qris)),
      checkout_gate_(std::make_shared<fiber::Gate>(kCheckoutsAtOnce)) {}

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

Service& Service::WithShiftGuard(std::shared_ptr<ShiftGuard> guard) {
  shift_guard_ = std::move(guard);
  return *this;
}

Service& Service::WithRefundDrawer(std::shared_ptr<RefundDrawer> drawer) {
  refund_drawer_ = std::move(drawer);
  return *this;
}

POSResult Service::ProcessPOS(const Context& ctx, const POSInput& in) const {
  const int64_t user_id = ctx.user ? ctx.user->id : 0;
  // 1-2. The store: named, else the caller's only store.
  std::optional<int64_t> store_id = in.store_id;
  if (!store_id) {
    if (ctx.store_ids && ctx.store_ids->size() == 1) {
      store_id = ctx.store_ids->front();
    } else {
      const std::vector<int64_t> mine = store_->ActiveStoresForUser(nullptr, user_id);
      if (mine.size() == 1) store_id = mine.front();
    }
  }
  if (!store_id) throw Checkout("store_id wajib diisi untuk transaksi POS");
  // The store's three reads in one round trip where the store can; each is
  // still judged at its own step below.
  const std::optional<auth::StoreChecks> checks = store_->TillStoreChecks(user_id, *store_id);
  bool active = false;
  try {
    active = checks ? checks->active : store_->IsStoreActive(nullptr, *store_id);
  } catch (const std::exception&) {
    active = false;
  }
  if (!active) throw Checkout("toko sedang nonaktif atau tidak ditemukan");
  bool member = false;
  try {
    member = checks ? checks->member : store_->IsUserInActiveStore(nullptr, user_id, *store_id);
  } catch (const std::exception&) {
    member = false;
  }
  if (!member) {
    throw errors::WithText(ErrVoidAdminOnly, std::string(ErrVoidAdminOnly.text) +
                                                 ": user tidak terdaftar pada toko aktif ini");
  }
  // 3. Customer.
  // The walk-in customer is found (or revived) undeleted: only a named one
  // is looked up.
  const int64_t customer_id = core_->ResolveWalkIn(in.customer_id);
  if (in.customer_id != 0 && !store_->CustomerExists(nullptr, customer_id)) {
    throw errors::New(ErrCustomerRequired);
  }
  // 4-6. Method, gateway, lines.
  const std::string& method = in.payment_method;
  if (!IsPOSMethod(method)) {
    throw errors::Text(
        "payment_method must be cash, transfer, giro, cheque, qris, kartu or gateway");
  }
  const bool qris = method == "qris";
  if (qris) qris_->RequireGateway();
  if (in.items.empty()) throw errors::New(ErrItemsRequired);
  // 7. Fulfilment.
  std::string mode = Lower(TrimSpace(in.fulfillment_mode));
  if (mode.empty()) mode = "pickup";
  if (mode != "pickup" && mode != "delivery") {
    throw errors::Text("fulfillment_mode must be pickup or delivery");
  }
  std::optional<std::string> address;
  if (mode == "delivery") {
    std::string a(TrimSpace(in.shipping_address.value_or("")));
    if (a.empty()) throw errors::Text("alamat pengantaran wajib diisi untuk mode diantar");
    if (a.size() > kMaxDeliveryAddress) a.resize(kMaxDeliveryAddress);
    address = std::move(a);
  }
  // 8. The store's own warehouse, whatever the body says.
  if (checks && !checks->warehouse_id) throw errors::Error(ErrNotFound);
  const int64_t warehouse_id =
      checks ? *checks->warehouse_id : store_->WarehouseForStore(nullptr, *store_id);

  // The others wait here, in order, until their request's deadline.
  fiber::GatePass slot(*checkout_gate_, fiber::Deadline());
  if (!slot) throw errors::Error(database::ErrPoolTimeout);
  auto tx = store_->Begin();
  // 9-11. The cashier's open shift, of this store.
  if (!in.shift_id || *in.shift_id < 1) throw Checkout("an open cashier shift is required");
  if (!shift_guard_) throw Checkout("an open cashier shift is required");
  // The locked row's store: it cannot change before the commit.
  if (shift_guard_->LockOpenShift(ctx, tx.get(), *in.shift_id) != *store_id) {
    throw Checkout("shift kasir tidak sesuai dengan toko transaksi");
  }
  // 12-14. Lines, checked and priced in the transaction.
  const Decimal kMinQty = Decimal::Parse("0.001");
  std::vector<int64_t> product_ids;
  for (const POSItemInput& it : in.items) {
    if (it.product_id != 0) product_ids.push_back(it.product_id);
  }
  // Every line's product in one read, with whether the store's warehouse
  // keeps a row for it.
  const std::map<int64_t, bool> stocked =
      store_->ProductsStocked(tx.get(), product_ids, warehouse_id);
  std::vector<PriceRequest> requests;
  for (const POSItemInput& it : in.items) {
    if (it.product_id == 0) continue;
    if (it.quantity < kMinQty) throw errors::Text("quantity must be >= 0.001");
    if (!stocked.contains(it.product_id)) throw errors::New(ErrNotFound);
    PriceRequest r;
    r.product_id = it.product_id;
    r.product_unit_id = it.product_unit_id;
    r.quantity = it.quantity;
    // Walk-in sales are priced without membership.
    if (in.customer_id != 0) r.customer_id = in.customer_id;
    requests.push_back(std::move(r));
  }
  if (requests.empty()) throw errors::New(ErrItemsRequired);
  const std::vector<PricedLine> priced = core_->PriceLines(ctx, *tx, requests);
  if (priced.size() != requests.size()) {
    throw errors::Text("pricing answered " + std::to_string(priced.size()) + " lines for " +
                       std::to_string(requests.size()));
  }
  std::vector<SOItem> lines;
  Decimal subtotal;
  for (const PricedLine& p : priced) {
    lines.push_back(ItemFromPricedLine(Decimal(), p));
    subtotal = subtotal + lines.back().subtotal;
  }
  // 15-16. A manual discount or a voucher.
  const std::string code(TrimSpace(in.voucher_code.value_or("")));
  const Decimal manual = in.discount_amount.value_or(Decimal());
  if (!code.empty() && manual.IsPositive()) {
    throw errors::Text("use either voucher_code or discount_amount, not both");
  }
  if (manual.IsNegative()) throw errors::Text("discount_amount must be >= 0");
  Decimal discount = manual;
  std::optional<int64_t> voucher_id;
  if (!code.empty()) {
    const SalesVoucher v = core_->Vouchers().LockVoucherForRedemption(*tx, code);
    voucher_id = v.id;
    discount = v.amount;
  }
  const OrderTotals totals = ComputeOrderTotals(subtotal, Decimal(), discount, Decimal());
  // 17. Cash tendered only has to cover the total; it is not stored.
  if (method == "cash" && in.cash_received) {
    if (in.cash_received->IsNegative()) throw errors::Text("cash_received must be >= 0");
    if (*in.cash_received < totals.total_amount) {
      throw errors::Text("cash_received must be >= total");
    }
  }
  // A sale that earns no points is stored settled: one commit fewer than a
  // claim of its own after the sale. Read before any shared row is locked.
  const bool points_settled =
      no_points_ && no_points_(ctx, *tx, customer_id, totals.total_amount);
  // 20. Stock first, in ascending product id: these rows are this sale's
  // own. The shared counters (so, sm, inv, pay) come after, because each
  // stays locked from its draw to the commit and every till of the company
  // waits for it: from the first draw on, the sale only writes, in as few
  // statements as it can.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const SOItem& a, const SOItem& b) { return a.product_id < b.product_id; });
  std::vector<std::pair<int64_t, Decimal>> deductions;
  deductions.reserve(lines.size());
  for (const SOItem& line : lines) deductions.emplace_back(line.product_id, StockQuantityOf(line));
  // A product's first row in the warehouse is made on its turn, in product
  // id order, so such a sale goes row by row.
  const bool all_stocked = std::all_of(deductions.begin(), deductions.end(), [&](const auto& d) {
    auto it = stocked.find(d.first);
    return it != stocked.end() && it->second;
  });
  std::vector<StockMove> deducted;
  if (all_stocked) {
    deducted = core_->DeductPOSStockLines(*tx, warehouse_id, deductions);
  } else {
    for (const auto& [product_id, q] : deductions) {
      deducted.push_back(core_->DeductPOSStock(*tx, product_id, warehouse_id, q));
    }
  }
  std::vector<StockLedgerLine> moves;
  moves.reserve(lines.size());
  for (size_t i = 0; i < deductions.size(); ++i) {
    moves.push_back({deductions[i].first, deducted[i].before, deducted[i].after,
                     deductions[i].second});
  }
  // 23. The voucher is spent with the sale, or not at all.
  if (voucher_id) core_->Vouchers().MarkVoucherUsed(*tx, *voucher_id);
  // 18-22. The order and its invoice get their ids from their sequences,
  // which lock nothing, and in the same round trip one statement after them
  // draws every number the sale prints (order, movements, invoice, payment,
  // in that order); one round trip more sends every row with the commit. So
  // the shared counters stay locked for two round trips, and their numbers
  // stay gap-free and in commit order.
  const date::year_month_day today_date = clock_.Today();
  const date::year_month_day month = seq::MonthStart(today_date);
  const std::string today = timeutil::BusinessClock::FormatDate(today_date);
  std::vector<seq::Draw> draws{{kSeqOrder, month, 1}};
  std::optional<seq::Draw> movement_block;
  if (pos_ledger_ && !moves.empty()) {
    movement_block = pos_ledger_.numbers(moves.size());
    draws.push_back(*movement_block);
  }
  draws.push_back({kSeqInvoice, month, 1});
  if (!qris) draws.push_back({kSeqPayment, month, 1});
  const auto [ids, drawn] = core_->IDsAndNumbers(*tx, NextOrderAndInvoiceIDsStatement(), draws);
  const auto [order_id, invoice_id] = NextOrderAndInvoiceIDsFrom(ids);
  // The delivery order the confirm hook would make (not for a pickup
  // address, as the hook); it draws its own number in the commit's round
  // trip, the last counter the sale locks.
  std::optional<database::Statement> delivery;
  if (sale_delivery_ && !IsPickupAddress(address) && !lines.empty()) {
    SaleDeliveryFacts facts;
    facts.order_id = order_id;
    facts.customer_id = customer_id;
    facts.warehouse_id = warehouse_id;
    facts.created_by = user_id;
    for (const SOItem& line : lines) facts.lines.emplace_back(line.product_id, line.quantity);
    delivery = sale_delivery_(facts);
  }
  size_t next_draw = 0;
  const int64_t order_counter = drawn[next_draw++];
  const int64_t movement_first = movement_block ? drawn[next_draw++] : 0;
  const int64_t invoice_counter = drawn[next_draw++];

  CreateSalesOrderParams p;
  p.so_number = FormatMonthlyNumber(kPrefixPOS, month, order_counter);
  p.customer_id = customer_id;
  p.warehouse_id = warehouse_id;
  p.order_date = today;
  // A sale paid on the spot goes in invoiced, as its invoice and payment
  // below make it, without a second write of the row.
  p.status = std::string(qris ? kStatusConfirmed : kStatusInvoiced);
  p.order_type = std::string(kOrderTypePOS);
  p.subtotal = subtotal;
  p.tax_amount = totals.tax_amount;
  p.discount_amount = totals.discount_amount;
  p.total_amount = totals.total_amount;
  p.paid_amount = qris ? Decimal() : totals.total_amount;
  p.remaining_amount = qris ? totals.total_amount : Decimal();
  p.shipping_address = address;
  p.notes = in.notes;
  p.store_id = store_id;
  p.shift_id = *in.shift_id;
  std::vector<database::Statement> writes;
  writes.push_back(CreateSalesOrderWithIDStatement(order_id, p, points_settled));
  std::vector<CreateSalesOrderItemParams> items;
  items.reserve(lines.size());
  for (SOItem& line : lines) {
    line.sales_order_id = order_id;
    items.push_back(CreateItemParams(line));
  }
  writes.push_back(CreateSalesOrderItemsStatement(order_id, items));
  if (movement_block) {
    writes.push_back(
        pos_ledger_.movements(ctx, warehouse_id, order_id, moves, *movement_block, movement_first));
  }
  Invoice inv;
  inv.id = invoice_id;
  inv.invoice_number = FormatMonthlyNumber(kPrefixInvoice, month, invoice_counter);
  inv.sales_order_id = order_id;
  inv.customer_id = customer_id;
  inv.invoice_date = today;
  inv.due_date = today;
  inv.status = qris ? "unpaid" : "paid";
  inv.subtotal = subtotal;
  inv.tax_amount = totals.tax_amount;
  inv.total_amount = totals.total_amount;
  inv.paid_amount = p.paid_amount;
  inv.remaining_amount = p.remaining_amount;
  writes.push_back(CreateSalesInvoiceWithIDStatement(invoice_id, CreateInvoiceParamsOf(inv)));
  if (!qris) {
    CreatePaymentParams pay;
    pay.payment_number = FormatMonthlyNumber(kPrefixPayment, month, drawn[next_draw++]);
    pay.payable_type = std::string(kPayableInvoice);
    pay.payable_id = invoice_id;
    pay.payment_date = today;
    pay.amount = totals.total_amount;
    pay.payment_method = method;
    writes.push_back(CreateTillPaymentStatement(pay));
  }
  // The delivery order goes last and alone may fail: the sale then commits
  // without it (its number not drawn) and the hook tries it after, as it
  // would have anyway.
  bool delivery_written = false;
  if (delivery) {
    const size_t optional_from = writes.size();
    writes.push_back(std::move(*delivery));
    tx->CommitPipelineKeeping(writes, optional_from, &delivery_written);
  } else {
    tx->CommitPipeline(writes);
  }

  // The hook's own read of the order, when nothing it did changed the order
  // after it, is the answer's: one read of the order instead of two.
  std::optional<SalesOrder> read_by_hook;
  Context after = ctx;
  after.delivery_order_written = delivery_written;
  after.points_settled = points_settled;
  after.order_read = &read_by_hook;
  core_->RunOnConfirm(after, order_id);
  POSResult out;
  out.sales_order = read_by_hook ? std::move(*read_by_hook) : orders_->Get(ctx, order_id);
  out.invoice = inv;
  // The charge is a call to the gateway, not work in the database.
  slot.Leave();
  if (qris) {
    out.sales_order.qris = QRISJSON(qris_->ChargeInvoiceQRIS(inv, totals.total_amount));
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
  return database::RetryingTx("till void", [&] {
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
      StockRows rows = LockSalesStockRows(*tx, *row.warehouse_id, products);
      std::optional<Invoice> inv;
      if (plan.refund.IsPositive()) inv = store_->InvoiceForOrder(tx.get(), id);

      // Draw and write: the movements under one block of their counter, then
      // the refund's payment number.
      std::vector<StockLedgerLine> moved;
      for (const auto& [product_id, q] : plan.restock) {
        const StockMove move = RestockRow(rows.at(product_id), q);
        moved.push_back({product_id, move.before, move.after, q});
      }
      SaveSalesStockRows(*tx, rows);
      if (void_ledger_) void_ledger_(ctx, *tx, *row.warehouse_id, id, moved);
      if (inv) WriteVoidRefund(ctx, *tx, row, *inv, plan.refund, why, user);
      store_->SetOrderStatus(*tx, id, kStatusCancelled);
      store_->CancelOrderInvoices(tx.get(), id);
      if (inv) store_->ReverseSalePayment(*tx, id, inv->id, plan.refund);
      tx->Commit();
    }
    return orders_->Get(ctx, id);
  });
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
    if (!refund_drawer_) throw errors::Text("cash refund drawer is not available");
    refund_drawer_->RecordCashRefund(ctx, &db, *shift, refund, "Void " + row.so_number);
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
