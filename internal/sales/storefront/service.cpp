// Storefront checkout: the cart's order placer turns a cart into an order
// inside the cart's transaction, and the buyer records the payment of its
// own storefront order.
#include "internal/sales/storefront/service.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/pricing.hpp"
#include "internal/sales/rules.hpp"
#include "internal/sales/text.hpp"
#include "pkg/errors/errors.hpp"

namespace sales::storefront {
namespace {

// Compared with std::string::size, so the limit is in bytes, not characters: 4000 bytes pass, 4001
// are refused, and accented text gets there sooner.
constexpr size_t kMaxCheckoutText = 4000;
// The text PayCheckout throws for an unknown method. It repeats the list in IsCheckoutMethod by
// hand, so a new method has to be added in both places.
constexpr std::string_view kPayMethods =
    "payment_method must be cash, transfer, giro, cheque, qris, kartu or gateway";

// The same list as at the till: placing an order and paying it name the
// method alike. A payment row never holds "gateway" (the payments table
// refuses it and the whole payment rolls back); gateway payments are booked
// by the gateway's own flow as transfer or qris.
bool IsCheckoutMethod(std::string_view m) {
  // The match is exact: "Cash" or "cash " with a trailing space is refused, and so is an empty
  // text. Callers that allow no method test for that first.
  for (std::string_view ok : {"cash", "transfer", "giro", "cheque", "qris", "kartu", "gateway"}) {
    if (m == ok) return true;
  }
  return false;
}

// The detail is put after the general text and a colon. Being noreturn, it ends a check without a
// return statement after the call.
[[noreturn]] void InvalidCheckout(std::string_view detail) {
  throw errors::WithText(ErrInvalidCheckout,
                         std::string(ErrInvalidCheckout.text) + ": " + std::string(detail));
}

}  // namespace

Service::Service(std::shared_ptr<const Core> core, std::shared_ptr<const OrderReader> orders)
    : CoreFlow(std::move(core)), orders_(std::move(orders)) {}

// Install the ledger while the service is being set up: the checkout methods read pos_ledger_
// without a lock. Until then it is empty and checkouts record no movements.
Service& Service::WithPOSLedger(StockLedger ledger) {
  pos_ledger_ = std::move(ledger);
  return *this;
}

// The id comes back through voucher_id because MarkCheckoutVoucherUsed needs it later, once the
// order exists. It is set only after the lock succeeds, so a refused voucher leaves the caller's
// value as it was.
Decimal Service::RedeemCheckoutVoucher(database::DBTX& db, const std::string& code,
                                       int64_t& voucher_id) const {
  const SalesVoucher v = core_->Vouchers().LockVoucherForRedemption(db, code);
  voucher_id = v.id;
  return v.amount;
}

void Service::MarkCheckoutVoucherUsed(database::DBTX& db, int64_t voucher_id) const {
  core_->Vouchers().MarkVoucherUsed(db, voucher_id);
}

void Service::RecordCheckoutMovements(const Context& ctx, database::DBTX& db, int64_t warehouse_id,
                                      int64_t order_id,
                                      const std::vector<StockLedgerLine>& lines) const {
  if (pos_ledger_ && !lines.empty()) {
    FromPort([&] { pos_ledger_(ctx, db, warehouse_id, order_id, lines); });
  }
}

namespace {

// What the buyer sent, checked before anything is read.
void CheckCheckoutInput(const CheckoutInput& in) {
  if (in.items.empty()) throw errors::New(ErrItemsRequired);
  if (in.user_id < 1) throw errors::New(ErrCustomerRequired);
  // The method may be left out. It is only checked here: PlaceCheckoutInTx writes it nowhere, and
  // the buyer names the method again when paying.
  if (!in.payment_method.empty() && !IsCheckoutMethod(in.payment_method)) {
    InvalidCheckout("unsupported payment method");
  }
  // Warehouse 0 passes because it means none was asked for; only a negative id is refused. A
  // missing address or note passes too.
  if (in.warehouse_id < 0 ||
      (in.shipping_address && in.shipping_address->size() > kMaxCheckoutText) ||
      (in.notes && in.notes->size() > kMaxCheckoutText)) {
    InvalidCheckout("warehouse or address/notes is invalid");
  }
}

// The order as placed, from what was written.
SalesOrder PlacedOrder(const CreatedOrder& created, const CreateSalesOrderParams& p,
                       std::vector<SOItem> lines) {
  SalesOrder out;
  out.id = created.id;
  out.so_number = p.so_number;
  out.customer_id = p.customer_id;
  out.warehouse_id = p.warehouse_id;
  out.sales_id = p.sales_id;
  out.store_id = p.store_id;
  // Dereferenced without a test, so order_date must be set in the parameters. PlaceCheckoutInTx
  // fills it before it creates the order.
  out.order_date = *p.order_date;
  out.status = p.status;
  out.payment_status = PaymentStatus(p.total_amount, p.paid_amount);
  out.order_type = p.order_type;
  out.subtotal = p.subtotal;
  out.tax_amount = p.tax_amount;
  out.discount_amount = p.discount_amount;
  out.total_amount = p.total_amount;
  out.paid_amount = p.paid_amount;
  out.remaining_amount = p.remaining_amount;
  out.shipping_cost = p.shipping_cost;
  out.shipping_address = p.shipping_address;
  out.notes = p.notes;
  out.items = std::move(lines);
  out.created_at = created.created_at;
  out.updated_at = created.updated_at;
  return out;
}

}  // namespace

// A store wins over a warehouse: with store 3 and warehouse 9 asked for, the goods leave from
// store 3's warehouse and the 9 is ignored. A warehouse asked for alone leaves the order without a
// store.
Service::CheckoutPlace Service::CheckoutPlaceOf(database::DBTX& db,
                                                const CheckoutInput& in) const {
  CheckoutPlace at;
  if (in.store_id) {
    at.warehouse_id = store_->WarehouseForStore(&db, *in.store_id);
    at.store_id = in.store_id;
  } else if (in.warehouse_id > 0) {
    at.warehouse_id = in.warehouse_id;
  } else if (const FirstStore first = store_->FirstActiveStore(&db); first.found) {
    at.store_id = first.store_id;
    at.warehouse_id = first.warehouse_id;
  } else {
    // With no active store to fall back on, the order gets a warehouse only and its store stays
    // empty.
    at.warehouse_id = store_->FirstActiveWarehouse(&db);
  }
  // Checked for every branch above, so a warehouse found through a store has to pass the same test
  // as one the buyer named.
  store_->ValidateCheckoutWarehouse(&db, at.warehouse_id);
  return at;
}

int64_t Service::CheckoutCustomer(database::DBTX& db, const CheckoutInput& in) const {
  int64_t customer_id = 0;
  try {
    customer_id = store_->CustomerByUserID(&db, in.user_id);
  } catch (const std::exception& e) {
    // Only "not found" leads to a new customer. Any other failure goes on unchanged; otherwise a
    // failed read could give a buyer who already has a customer a second one.
    if (!errors::Is(e, ErrNotFound)) throw;
    customer_id = core_->CreateBuyerCustomer(db, in.name, in.email, in.user_id);
  }
  return customer_id;
}

std::vector<SOItem> Service::PriceCheckoutLines(const Context& ctx, database::DBTX& db,
                                                const CheckoutInput& in,
                                                int64_t customer_id) const {
  // The smallest quantity sold, compared after rounding: 0.0004 is refused, while a rounded
  // quantity of exactly 0.001 passes.
  const Decimal min_quantity = Decimal::Parse("0.001");
  std::vector<PriceRequest> requests;
  requests.reserve(in.items.size());
  for (const CheckoutItemInput& item : in.items) {
    // The order line holds fewer places than the cart: checked, priced and
    // reserved as the line will store it.
    const Decimal quantity = item.quantity.Round(kLineQuantityScale);
    if (item.product_id <= 0 || quantity < min_quantity) {
      InvalidCheckout("product and quantity must be valid");
    }
    // The customer goes with each request, so it must be known before the lines are priced. No
    // price is taken from the cart.
    requests.push_back({item.product_id, item.product_unit_id, quantity, customer_id});
  }
  const std::vector<PricedLine> priced = core_->PriceLines(ctx, db, requests);
  if (priced.empty()) throw errors::New(ErrItemsRequired);
  std::vector<SOItem> lines;
  lines.reserve(priced.size());
  for (const PricedLine& p : priced) lines.push_back(ItemFromPricedLine(Decimal(), p));
  return lines;
}

// Sorts the caller's lines in place and fills in their order and line ids, so the order handed
// back lists them in this same sequence. The rows must already be locked and cover each product of
// the lines.
std::vector<StockLedgerLine> Service::WriteCheckoutLines(database::DBTX& db, int64_t order_id,
                                                         std::vector<SOItem>& lines,
                                                         StockRows& rows) const {
  // One product order for every checkout, so overlapping carts never deadlock.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const SOItem& a, const SOItem& b) { return a.product_id < b.product_id; });
  std::vector<StockLedgerLine> moved;
  for (SOItem& line : lines) {
    // Set before CreateItem, whose parameters are built from the line.
    line.sales_order_id = order_id;
    line.id = store_->CreateItem(db, CreateItemParams(line));
    const Decimal quantity = StockQuantityOf(line);
    // Taken whatever the switch says: the order is placed.
    const StockMove move =
        stockrows::Take(rows.at(line.product_id), quantity, stockrows::Policy::Permissive());
    // Two lines of one product share a stock row, so the second starts where the first ended: from
    // 10, lines of 3 and 2 give 10 to 7, then 7 to 5.
    moved.push_back({line.product_id, move.before, move.after, quantity});
  }
  // Saved after the loop, when each row carries what all its lines took.
  stockrows::Save(db, rows, ErrNotFound);
  return moved;
}

// A failure leaves as an exception at whatever step it happens, possibly after a customer, an
// order or some lines were written. The caller must then roll its transaction back rather than
// carry on.
SalesOrder Service::PlaceCheckoutInTx(const Context& ctx, database::DBTX& db,
                                      const CheckoutInput& in) const {
  CheckCheckoutInput(in);
  const CheckoutPlace at = CheckoutPlaceOf(db, in);

  // Lock: the voucher, then every stock row of the cart in one statement, as
  // the till takes them; numbers (a new buyer's customer code, the order's)
  // are drawn after.
  const std::string voucher_code(TrimSpace(in.voucher_code.value_or("")));
  // Means something only when a code was given. A code of blanks is trimmed to nothing and counts
  // as no voucher, leaving the amount at zero.
  int64_t voucher_id = 0;
  Decimal voucher_amount;
  if (!voucher_code.empty()) voucher_amount = RedeemCheckoutVoucher(db, voucher_code, voucher_id);
  std::vector<int64_t> products;
  for (const CheckoutItemInput& item : in.items) {
    // Ids below 1 are only left out of the lock here; PriceCheckoutLines refuses the whole
    // checkout for them further down.
    if (item.product_id > 0) products.push_back(item.product_id);
  }
  StockRows rows = stockrows::Lock(db, at.warehouse_id, products);

  const int64_t customer_id = CheckoutCustomer(db, in);
  // Read on the same handle, so a customer inserted a moment ago in this transaction is visible.
  const std::optional<int64_t> sales_id = store_->CustomerAssignedSalesID(&db, customer_id);
  std::vector<SOItem> lines = PriceCheckoutLines(ctx, db, in, customer_id);
  Decimal subtotal;
  for (const SOItem& line : lines) subtotal = subtotal + line.subtotal;
  const OrderTotals totals = ComputeOrderTotals(subtotal, Decimal(), voucher_amount, Decimal());

  CreateSalesOrderParams p;
  p.so_number = core_->OrderCode(kSeqOrder, kPrefixOrder, &db);
  p.customer_id = customer_id;
  p.warehouse_id = at.warehouse_id;
  p.sales_id = sales_id;
  p.order_date = timeutil::BusinessClock::FormatDate(clock_.Today());
  // PayCheckout accepts this status, so the buyer can pay before anyone approves the order.
  p.status = std::string(kStatusPendingApproval);
  // PayCheckout refuses an order of any other type, so the two texts must stay the same.
  p.order_type = "ecommerce";
  p.payment_terms = 0;
  p.subtotal = subtotal;
  p.tax_amount = totals.tax_amount;
  p.discount_amount = totals.discount_amount;
  p.total_amount = totals.total_amount;
  // Nothing is paid at checkout: a total of 50000 is stored as paid 0 and remaining 50000.
  p.paid_amount = Decimal();
  p.remaining_amount = totals.total_amount;
  p.shipping_cost = Decimal();
  p.shipping_address = in.shipping_address;
  p.notes = in.notes;
  p.store_id = at.store_id;
  const CreatedOrder created = store_->CreateOrder(db, p);

  // Needs the new order's id, and gives the movements that the ledger records next.
  const std::vector<StockLedgerLine> moved = WriteCheckoutLines(db, created.id, lines, rows);
  RecordCheckoutMovements(ctx, db, at.warehouse_id, created.id, moved);
  if (!voucher_code.empty()) MarkCheckoutVoucherUsed(db, voucher_id);
  return PlacedOrder(created, p, std::move(lines));
}

// Opens its own transaction, unlike PlaceCheckoutInTx. The checks run from ownership to order
// state to method, all before the first write, and a throw before Commit leaves nothing committed.
PayCheckoutResult Service::PayCheckout(const Context& ctx, int64_t order_id, int64_t user_id,
                                       std::string_view method) const {
  auto tx = store_->Begin();
  // The row lock makes a second payment of the same order wait, so it judges the order as the
  // first one left it.
  const GetSalesOrderByIDRow order = store_->OrderByIDForUpdate(*tx, order_id);
  // The buyer's right to the order comes before any fact about it.
  int64_t own = 0;
  try {
    own = store_->CustomerByUserID(tx.get(), user_id);
  } catch (const std::exception&) {
    throw errors::New(ErrNotFound);
  }
  // The same error as for a user without a customer, so a stranger can't tell that the order
  // exists.
  if (own != order.customer_id) throw errors::New(ErrNotFound);
  if (order.order_type != "ecommerce") throw errors::Text("order is not an e-commerce order");
  if (IsCashOrder(order.notes) || order.status == kStatusDelivered ||
      order.status == kStatusCancelled) {
    throw errors::New(ErrGatewayNotAllowed);
  }
  // The zero test comes first because 0 >= 0 would otherwise count a free order as already paid.
  // An order of 10000 with 10000 paid is refused.
  if (!order.total_amount.IsZero() && order.paid_amount >= order.total_amount) {
    throw errors::New(ErrInvalidStatus);
  }
  const bool invoiced = order.status == kStatusInvoiced;
  if (order.status != kStatusPendingApproval && order.status != kStatusConfirmed && !invoiced) {
    throw errors::New(ErrInvalidStatus);
  }
  if (!IsCheckoutMethod(method)) throw errors::Text(std::string(kPayMethods));

  // Taken once, so the invoice, due and payment dates agree even when midnight passes during the
  // call.
  const std::string today = timeutil::BusinessClock::FormatDate(clock_.Today());
  // Lock: the order's shift, then its invoice; the numbers after them.
  store_->LockOrderShift(*tx, order_id);
  Invoice invoice;
  Decimal amount = order.total_amount;
  if (invoiced) {
    try {
      invoice = store_->OpenInvoiceForOrder(tx.get(), order_id);
    } catch (const std::exception& e) {
      // The order says invoiced but has no open invoice. That is a matter of its state, so it is
      // not reported as not found, which here means the order isn't the buyer's.
      if (errors::Is(e, ErrNotFound)) throw errors::New(ErrInvalidStatus);
      throw;
    }
    // A part-paid invoice is charged for the rest only: with a total of 10000 and 6000 remaining,
    // the payment is 6000.
    amount = invoice.remaining_amount.IsPositive() ? invoice.remaining_amount
                                                   : invoice.total_amount;
  }
  CreatePaymentParams pay;
  // Drawn before the invoice number, so each payment that needs both counters takes them in one
  // order.
  pay.payment_number = core_->PrefixedCode(kSeqPayment, kPrefixPayment, tx.get());
  if (invoiced) {
    store_->MarkInvoicePaid(tx.get(), invoice.id, invoice.total_amount);
    // The answer returns this copy without reading the invoice again, so it is brought in line
    // with the row by hand.
    invoice.status = "paid";
    invoice.paid_amount = invoice.total_amount;
    invoice.remaining_amount = Decimal();
  } else {
    CreateInvoiceParams p;
    p.invoice_number = core_->OrderCode(kSeqInvoice, kPrefixInvoice, tx.get());
    p.sales_order_id = order_id;
    p.customer_id = order.customer_id;
    p.invoice_date = today;
    p.due_date = today;
    p.status = "paid";
    p.subtotal = order.subtotal;
    p.tax_amount = order.tax_amount;
    p.total_amount = order.total_amount;
    p.paid_amount = order.total_amount;
    p.remaining_amount = Decimal();
    // Only the id comes back from the insert; the other fields of the answer are copied from the
    // parameters.
    invoice.id = store_->CreateInvoice(*tx, p);
    invoice.invoice_number = p.invoice_number;
    invoice.sales_order_id = order_id;
    invoice.customer_id = p.customer_id;
    invoice.invoice_date = today;
    invoice.due_date = today;
    invoice.status = p.status;
    invoice.subtotal = p.subtotal;
    invoice.tax_amount = p.tax_amount;
    invoice.total_amount = p.total_amount;
    invoice.paid_amount = p.paid_amount;
    invoice.remaining_amount = p.remaining_amount;
  }
  pay.payable_type = std::string(kPayableInvoice);
  // Both branches have set the invoice id by now, so the payment is booked on the invoice and not
  // on the order.
  pay.payable_id = invoice.id;
  pay.payment_date = today;
  pay.amount = amount;
  pay.payment_method = std::string(method);
  store_->CreatePayment(tx.get(), pay);
  // The same amount as the payment row, so the order and its payment agree.
  store_->SettleOrderPayment(tx.get(), order_id, amount);
  tx->Commit();

  // Runs after Commit, so a failure in the hook or in reading the order back can't undo the
  // payment, though the caller may still see an error.
  core_->RunOnConfirm(ctx, order_id);
  return PayCheckoutResult{orders_->Get(ctx, order_id), std::move(invoice)};
}

}  // namespace sales::storefront
