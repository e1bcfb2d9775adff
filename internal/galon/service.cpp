/*
 * Applies the depot's rules: it validates and prices new transactions, completes or cancels
 * pending ones, charges and checks QRIS payments, and records the return of borrowed gallons. A
 * write opens a store transaction, checks the rows, changes them, books any journal on that same
 * transaction and commits last, so the row and the books change together or not at all.
 * Completion, cancellation and a settlement found at the gateway all go through Transition, which
 * accepts only pending rows. Reads use the pool and apply the caller's stores in the query or on
 * the row found.
 */
#include "internal/galon/service.hpp"

#include <boost/json/value.hpp>
#include <cstdio>

#include "internal/auth/model.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/paging/paging.hpp"

namespace galon {
namespace {

constexpr paging::Rules kPaging{.default_per_page = 20, .max_per_page = 100};

bool IsValidType(std::string_view t) {
  return t == kTypeRefill || t == kTypeBuyGalon || t == kTypeBuyGalonPlusContents ||
         t == kTypeBorrowGalon;
}

bool IsValidFulfillment(std::string_view m) { return m == kPickup || m == kDelivery; }

const std::optional<std::vector<int64_t>>& AllowedStores(const Context& ctx) {
  return ctx.scope.StoreIDs();
}

// A caller of several stores names the row's own store, which accounting
// accepts since the row is visible; every other caller is bound by accounting.
std::optional<int64_t> JournalStore(const Context& ctx, const Transaction& row) {
  const auto& ids = ctx.scope.StoreIDs();
  // With stores 3 and 5 and a row of store 5 the journal names store 5; with one store, or no
  // restriction, it names none.
  if (ids && ids->size() > 1) return row.store_id;
  return std::nullopt;
}

const logger::Logger& LogOf(const Context& ctx) {
  return ctx.log ? *ctx.log : *logger::Default();
}

}  // namespace

bool Visible(const Context& ctx, const Transaction& row) { return ctx.scope.Allows(row.store_id); }

Service::Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock loc,
                 Optional optional)
    : store_(std::move(store)),
      seq_(std::move(seq)),
      loc_(std::move(loc)),
      prices_(std::move(optional.prices)),
      qris_(std::move(optional.qris)) {
  // Both functions come from the same poster, so they are set or empty together. BookSale and
  // ReturnGalon test them before use, as calling an empty std::function throws.
  if (optional.journal) {
    journal_fn_ = PostGalonSaleJournal(optional.journal);
    refund_fn_ = PostDepositRefundJournal(optional.journal);
  }
}

// ---- reads ----

Transaction Service::Get(const Context& ctx, int64_t id) const {
  Transaction row = store_->GetByID(store_->Pool(), id);
  // A row outside the caller's stores gives the same error as an unknown id, so the answer does
  // not reveal that it exists.
  if (!Visible(ctx, row)) throw errors::Error(ErrNotFound);
  return row;
}

Page Service::List(const Context& ctx, int64_t page, int64_t per_page, const std::string& status,
                   const std::string& type, int64_t customer_id) const {
  const paging::Page p = paging::Normalize(page, per_page, kPaging);
  ListFilter f;
  if (!status.empty()) f.status = status;
  if (!type.empty()) f.type = type;
  if (customer_id > 0) f.customer_id = customer_id;
  f.allowed_stores = AllowedStores(ctx);
  Page out;
  out.page = p.page;
  out.per_page = p.per_page;
  // The count and the page are separate queries on the pool, so a row inserted between them can
  // make the total and the rows differ slightly.
  out.total = store_->Count(store_->Pool(), f);
  out.rows = store_->List(store_->Pool(), f, p.per_page, p.Offset());
  return out;
}

// An unknown code gives an empty list here, where GallonInfoOf throws ErrNotFound.
std::vector<Transaction> Service::GallonHistory(const Context& ctx, const std::string& code) const {
  return store_->TransactionsByCode(store_->Pool(), code, AllowedStores(ctx));
}

GallonInfo Service::GallonInfoOf(const Context& ctx, const std::string& code) const {
  GallonInfo info = store_->GallonInfoByCode(store_->Pool(), code, AllowedStores(ctx));
  info.code = code;
  return info;
}

InventoryStatus Service::Inventory(const Context& ctx) const {
  return store_->Inventory(store_->Pool(), AllowedStores(ctx));
}

// ---- prices and numbers ----

std::optional<Decimal> Service::ServerUnitPrice(const std::optional<PriceList>& prices,
                                                std::string_view type, std::string_view mode) {
  if (!prices) return std::nullopt;
  int64_t price = 0;
  if (type == kTypeRefill) {
    price = prices->HargaIsi;
  } else if (type == kTypeBuyGalon) {
    price = prices->HargaGalon;
  } else if (type == kTypeBuyGalonPlusContents) {
    // With a refill at 6000, a gallon at 40000 and a delivery fee of 2000, this type costs 46000
    // at pickup and 48000 delivered.
    price = prices->HargaGalon + prices->HargaIsi;
  } else if (type == kTypeBorrowGalon) {
    price = 0;
  } else {
    return std::nullopt;
  }
  // The fee becomes part of the unit price and so is multiplied by the quantity: 3 delivered
  // refills at 6000 plus 2000 come to 24000. A delivered loan costs the fee alone.
  if (mode == kDelivery) price += prices->BiayaAntar;
  return Decimal::FromInt(price);
}

std::string Service::TxCode(database::DBTX& tx) const {
  const date::year_month_day today = loc_.LocalDate(loc_.Now());
  int64_t n = 0;
  try {
    // The bucket is the first day of the business month, so the counter starts over each month.
    // Drawing it on tx ties the increment to the insert: if the creation is not committed, neither
    // is the increment.
    n = seq_("gln", timeutil::BusinessClock::MonthStart(today), &tx);
  } catch (const std::exception& e) {
    throw errors::Wrap("galon number sequence", e);
  }
  // The six digits are a minimum width: 42 prints as 000042, while a counter above 999999 makes
  // the number longer and is not cut.
  char buf[48];
  std::snprintf(buf, sizeof buf, "GLN-%04d%02u-%06lld", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()), static_cast<long long>(n));
  return buf;
}

// ---- writes ----

Transaction Service::Create(const Context& ctx, const TransactionInput& in) const {
  // Checks that need no database come first, so bad input opens no transaction and draws no
  // number.
  if (in.customer_id == 0) throw errors::Text("customer_id is required");
  if (!IsValidType(in.type)) {
    throw errors::Text("type must be refill, buy_galon, buy_galon_plus_contents or borrow_galon");
  }
  if (!IsValidFulfillment(in.fulfillment_mode)) {
    throw errors::Text("fulfillment_mode must be pickup or delivery");
  }
  if (!in.quantity.IsPositive()) throw errors::Text("quantity must be > 0");
  if (in.unit_price.IsNegative()) throw errors::Text("unit_price must be >= 0");
  if (in.deposit_amount.IsNegative()) throw errors::Text("deposit_amount must be >= 0");
  Decimal unit_price = in.unit_price;
  // With a price source the server's price replaces the request's, since the type was checked
  // above and is known to ServerUnitPrice. The deposit stays as requested in either case.
  if (prices_) {
    if (auto server = ServerUnitPrice(prices_(), in.type, in.fulfillment_mode)) {
      unit_price = *server;
    }
  }

  std::unique_ptr<database::Tx> tx = store_->Begin();
  if (!store_->CustomerExists(*tx, in.customer_id)) throw errors::Text("customer not found");
  if (in.product_id && *in.product_id > 0 && !store_->ProductExists(*tx, *in.product_id)) {
    throw errors::Text("product not found");
  }
  CreateParams p;
  p.transaction_number = TxCode(*tx);
  // Settles which store the row belongs to before the insert; a store the scope refuses is
  // answered as not found, like a hidden row.
  const auth::StoreScope::Binding bound = ctx.scope.ResolveStoreBinding(in.store_id);
  if (!bound.ok) throw errors::Error(ErrNotFound);
  p.customer_id = in.customer_id;
  p.type = in.type;
  p.fulfillment_mode = in.fulfillment_mode;
  p.product_id = in.product_id;
  p.quantity = in.quantity;
  p.unit_price = unit_price;
  p.deposit_amount = in.deposit_amount;
  p.status = std::string(kStatusPending);
  p.notes = in.notes;
  p.created_by = ActingUserID(ctx);
  p.store_id = bound.store_id;
  p.gallon_code = in.gallon_code;
  Transaction row = store_->CreateTransaction(*tx, p);
  // The insert does not carry the loan columns, so a loan needs this second statement before the
  // commit. Its result replaces the row so that the caller sees the loan fields.
  if (row.type == kTypeBorrowGalon) {
    // The loan keeps the deposit as the request gave it, unrounded.
    row = store_->SetGalonLoan(*tx, row.id, in.deposit_amount, false);
  }
  tx->Commit();
  return row;
}

// Revenue and deposit are booked as separate amounts: 3 gallons at 8000 with a deposit of 50000
// give revenue 24000 and deposit 50000.
void Service::BookSale(const Context& ctx, database::DBTX& tx, const Transaction& row,
                       const std::string& method) const {
  if (!journal_fn_) return;
  const Decimal subtotal = row.Subtotal();
  GalonJournalInput in;
  in.TransactionNumber = row.transaction_number;
  in.Type = row.type;
  // Only the exact text "qris" debits the QRIS account; any other method, an empty one included,
  // debits cash.
  in.CashAcc = method == "qris" ? (qris_account_.empty() ? std::string(kQRISAccount) : qris_account_)
                                : cash_account_;
  in.Revenue = subtotal.IsPositive() ? subtotal.ToDouble() : 0;
  in.DepositAmount = row.deposit_amount.IsPositive() ? row.deposit_amount.ToDouble() : 0;
  // A free pickup loan without a deposit has nothing to post and completes without a journal.
  if (in.Revenue <= 0 && in.DepositAmount <= 0) return;
  in.RevenueAccount = revenue_account_;
  in.DepositAccount = std::string(kDepositAccount);
  in.StoreID = JournalStore(ctx, row);
  journal_fn_(ctx, tx, in);
}

Transaction Service::Transition(const Context& ctx, int64_t id, std::string_view target,
                                const std::string& method, const std::string& reference) const {
  (void)reference;  // kept for the payment rows, which nothing writes
  {
    // The inner block destroys the transaction object before the final Get reads through the pool.
    std::unique_ptr<database::Tx> tx = store_->Begin();
    // The lock has to come before the status check. Of two simultaneous completions the second
    // waits here, then finds the row completed and throws ErrInvalidStatus, so the sale is booked
    // once.
    const Transaction row = store_->GetByIDForUpdate(*tx, id);
    if (!Visible(ctx, row)) throw errors::Error(ErrNotFound);
    if (row.status != kStatusPending) throw errors::Error(ErrInvalidStatus);
    store_->SetStatus(*tx, id, target);
    // Booked with the status change: a refused journal leaves the row pending.
    if (target == kStatusCompleted) BookSale(ctx, *tx, row, method);
    tx->Commit();
  }
  // The locked copy still holds the old status, so the row is read again after the commit.
  return Get(ctx, id);
}

Transaction Service::CompleteWithPayment(const Context& ctx, int64_t id, const std::string& method,
                                         const std::string& reference) const {
  return Transition(ctx, id, kStatusCompleted, method, reference);
}

Transaction Service::Cancel(const Context& ctx, int64_t id) const {
  return Transition(ctx, id, kStatusCancelled, "", "");
}

// Leaves the row pending; a later PaymentStatus call is what completes it.
QRISResult Service::RequestQRISCharge(const Context& ctx, int64_t id) const {
  if (!qris_) throw errors::Text("payment gateway is disabled");
  const Transaction row = Get(ctx, id);
  if (row.status != kStatusPending) throw errors::Error(ErrInvalidStatus);
  // The customer pays goods and deposit in one charge: 24000 plus 50000 asks for 74000.
  return qris_->ChargeQRIS(ctx, row.transaction_number, row.Subtotal() + row.deposit_amount);
}

// Not a pure read: a settled or failed answer from the gateway changes the row. Rows already
// completed or cancelled are answered from the database without asking the gateway.
GalonPaymentStatusResult Service::PaymentStatus(const Context& ctx, int64_t id) const {
  const Transaction row = Get(ctx, id);
  if (row.status == kStatusCompleted) return {"completed", "settled", row};
  if (row.status == kStatusCancelled) return {"cancelled", "failed", row};
  if (!qris_) return {row.status, "pending", row};
  const QRISGateway::Status st = qris_->CheckQRISStatus(ctx, row.transaction_number);
  if (st.status == "settled") {
    try {
      // The row was read without a lock, so its status may have changed while the gateway
      // answered. Transition checks it again under the lock.
      return {"completed", "settled", Transition(ctx, id, kStatusCompleted, "qris", st.reference)};
    } catch (const errors::Error& e) {
      // Only this error means that the row left pending in the meantime; a refused journal or a
      // database failure passes on untouched.
      if (!errors::Is(e, ErrInvalidStatus)) throw;
      // Money the gateway took for a row that another method completed or
      // that was cancelled meanwhile: nothing absorbs it, so it is told.
      const Transaction now = store_->GetByID(store_->Pool(), id);
      // A parallel check may have completed the row with this very payment. Its journal then
      // debited the QRIS account and no warning is due; a cash completion, a cancellation or a
      // missing journal leaves this false.
      bool paid_by_qris = false;
      if (now.status == kStatusCompleted) {
        const auto booked = store_->SaleBookingOf(store_->Pool(), now.transaction_number);
        paid_by_qris = booked && booked->cash_account == qris_account_;
      }
      if (!paid_by_qris) {
        const std::string amount = (now.Subtotal() + now.deposit_amount).Normalize().String();
        LogOf(ctx).Warn("galon_qris_settlement_unreconciled",
                        {{"transaction_number", boost::json::string_view(now.transaction_number)},
                         {"gateway_transaction_id", boost::json::string_view(st.reference)},
                         {"amount", boost::json::string_view(amount)},
                         {"status", boost::json::string_view(now.status)}});
      }
      // The error is passed on even when the payment is accounted for; the next call answers from
      // the stored status.
      throw;
    }
  }
  // A failed payment cancels the transaction for good, as Transition lets no row leave a final
  // status.
  if (st.status == "failed") {
    return {"cancelled", "failed", Transition(ctx, id, kStatusCancelled, "", "")};
  }
  // Any other gateway status counts as still waiting and changes nothing.
  return {"pending", "pending", row};
}

Transaction Service::ReturnGalon(const Context& ctx, int64_t id) const {
  std::unique_ptr<database::Tx> tx = store_->Begin();
  // Locked before loan_returned is tested, so two simultaneous returns cannot both pass the check
  // and refund the deposit twice.
  const Transaction row = store_->GetByIDForUpdate(*tx, id);
  if (!Visible(ctx, row)) throw errors::Error(ErrNotFound);
  if (row.type != kTypeBorrowGalon) {
    throw errors::Text("only borrow_galon transactions can be returned");
  }
  if (row.loan_returned) throw errors::Text("loan already returned");
  // The loan amount is written back unchanged; only the flag turns.
  Transaction updated = store_->SetGalonLoan(*tx, id, row.loan_amount, true);
  // The deposit handed back leaves the books with the gallon.
  if (refund_fn_) {
    // The refund follows what the sale journal credited, not the row's deposit. A loan without a
    // posted journal, or with no deposit in it, is marked returned with no refund entry.
    const auto booked = store_->SaleBookingOf(*tx, row.transaction_number);
    if (booked && booked->deposit.IsPositive()) {
      refund_fn_(ctx, *tx, row.transaction_number, *booked, JournalStore(ctx, row));
    }
  }
  tx->Commit();
  return updated;
}

}  // namespace galon
