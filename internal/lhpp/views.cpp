// The sheet views, folded in memory from the candidate rows on every read,
// and the payment on one delivery order of a sheet.
#include <algorithm>
#include <initializer_list>
#include <cctype>
#include <limits>
#include <map>
#include <utility>

#include "internal/finance/errors.hpp"
#include "internal/finance/model.hpp"
#include "internal/lhpp/service.hpp"
#include "pkg/httpresponse/failure.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace lhpp {
namespace {

constexpr int64_t kDefaultPerPage = 15;
// A per_page outside 1 to 100 is not cut to the limit but replaced by the default: 101 is served
// as 15.
constexpr int64_t kMaxPerPage = 100;

// A payment's deposit state.
constexpr std::string_view kDepositNotDeposited = "belum_disetor";
constexpr std::string_view kDepositPending = "pending";
constexpr std::string_view kDepositReceived = "received";

// A higher rank is worse; unknown texts rank 0.
int DepositRank(std::string_view state) {
  if (state == kDepositNotDeposited) return 3;
  if (state == kDepositPending) return 2;
  if (state == kDepositReceived) return 1;
  return 0;
}

// The first state stands; a later one replaces it only when strictly worse.
void KeepWorst(std::string& current, std::string_view next) {
  if (current.empty() || DepositRank(next) > DepositRank(current)) current = std::string(next);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative char values, which bytes above 127
  // have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

// The page and per_page as served.
struct Slice {
  int64_t page = 1;
  int64_t per_page = kDefaultPerPage;
};
// Odd input is corrected, not refused: page 0 with per_page 500 is served as page 1 with 15 rows.
Slice ServedPage(int64_t page, int64_t per_page) {
  Slice s;
  s.per_page = (per_page >= 1 && per_page <= kMaxPerPage) ? per_page : kDefaultPerPage;
  s.page = page < 1 ? 1 : page;
  return s;
}
// List answers an empty page for a text this refuses, so a new status must be added here as well,
// or filtering by it finds nothing.
bool KnownCollectionStatus(std::string_view s) {
  return s == kCollectionCancelled || s == kCollectionPaid || s == kCollectionPartial ||
         s == kCollectionUnbilled;
}

// yyyymmdd of a YYYY-MM-DD text read as a number.
int64_t DateNumber(std::string_view date) {
  // Characters other than digits are skipped, so 2024-03-05 gives 20240305. Digits after the day
  // would be read on into the number; an empty text gives 0.
  int64_t n = 0;
  for (char c : date) {
    if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// Translates finance's errors so that callers of the sheets meet lhpp kinds: an unknown invoice
// becomes ErrInvoiceUnknown, and an overpayment, an invalid method or an unpayable invoice becomes
// ErrPaymentRefused. Finance's message is kept each time. Any other error gets no kind and goes
// through errors::WithoutAnswers.
errors::Error AsSheetError(const errors::Error& e) {
  if (errors::Is(e, finance::ErrNotFound)) {
    return errors::Error(&ErrInvoiceUnknown, e.Message(), e.Clone());
  }
  for (const errors::Kind* refusal : {&finance::ErrOverpayment, &finance::ErrInvalidPaymentMethod,
                                      &finance::ErrInvoiceNotPayable}) {
    if (errors::Is(e, *refusal)) return errors::Error(&ErrPaymentRefused, e.Message(), e.Clone());
  }
  return errors::Error(nullptr, e.Message(), errors::WithoutAnswers(e));
}

// One pass over the rows builds the sheets and their items; a second adds up the amounts and picks
// the status, which needs all items to be in. Rows of different sheets may be mixed, but the first
// row of a sheet supplies its number, driver and assignee.
std::vector<GroupView> FoldCandidateRows(const std::vector<CandidateRow>& rows) {
  struct Acc {
    GroupView g;
    bool cancelled = false;
    bool collectable = false;
  };
  std::vector<Acc> out;
  // Sheet id to position in out. Positions stay valid when out grows, where pointers would not.
  std::map<int64_t, size_t> index;
  for (const CandidateRow& r : rows) {
    auto [it, fresh] = index.try_emplace(r.group_id, out.size());
    if (fresh) {
      Acc a;
      a.g.id = r.group_id;
      a.g.lhpp_number = r.lhpp_number;
      a.g.lhpp_date = r.lhpp_date;
      a.g.group_status = r.group_status;
      a.g.driver_id = r.driver_id;
      a.g.driver_name = r.driver_name;
      a.g.assigned_to = r.assigned_to;
      // Name and time count only with an assignee; without one they stay empty and are left out of
      // the answer.
      if (r.assigned_to) {
        a.g.assignee_name = r.assignee_name;
        a.g.assigned_at = r.assigned_at;
      }
      a.g.date_from = a.g.date_to = r.do_date;
      a.g.fleet_name = r.fleet_name;
      a.g.plate_number = r.plate_number;
      out.push_back(std::move(a));
    }
    // Taken only after the push_back, which may have moved the elements.
    Acc& a = out[it->second];
    // Dates written YYYY-MM-DD compare correctly as text. With orders of 2024-03-05 and
    // 2024-03-03, date_from becomes 2024-03-03 and the fleet and plate switch to that earlier
    // order's; on equal dates the first row's stay.
    if (r.do_date < a.g.date_from) {
      a.g.date_from = r.do_date;
      a.g.fleet_name = r.fleet_name;
      a.g.plate_number = r.plate_number;
    }
    if (r.do_date > a.g.date_to) a.g.date_to = r.do_date;
    Item item;
    item.do_id = r.do_id;
    item.do_number = r.do_number;
    item.customer_name = r.customer_name;
    item.shipping_address = r.customer_address;
    if (r.invoice_id) {
      item.invoice_id = r.invoice_id;
      item.invoice_number = r.invoice_number;
      // A cancelled invoice keeps its id and number on the line but brings no amounts, so
      // PayOnSheet refuses a positive payment on it as above sisa.
      if (r.invoice_status && *r.invoice_status == "cancelled") {
        a.cancelled = true;
      } else {
        a.collectable = true;
        if (r.total_amount) item.tagihan = *r.total_amount;
        if (r.paid_amount) item.terbayar = *r.paid_amount;
        if (r.remaining_amount) item.sisa = *r.remaining_amount;
      }
    } else {
      // An order not yet invoiced can still be billed, so it keeps the sheet from counting as
      // cancelled.
      a.collectable = true;
    }
    a.g.items.push_back(std::move(item));
  }
  std::vector<GroupView> groups;
  groups.reserve(out.size());
  for (Acc& a : out) {
    GroupView& g = a.g;
    g.do_count = static_cast<int64_t>(g.items.size());
    for (const Item& i : g.items) {
      g.total_tagihan += i.tagihan;
      g.total_terbayar += i.terbayar;
      g.total_sisa += i.sisa;
    }
    // The order of the tests decides. Only a sheet whose lines all carry cancelled invoices is
    // cancelled; totals of 150 billed, 100 paid and 50 left give "sebagian", and 150, 150 and 0
    // give "lunas".
    if (a.cancelled && !a.collectable) {
      g.status = kCollectionCancelled;
    } else if (g.total_tagihan.Sign() > 0 && g.total_sisa.IsZero()) {
      g.status = kCollectionPaid;
    } else if (g.total_terbayar.Sign() > 0) {
      g.status = kCollectionPartial;
    } else {
      g.status = kCollectionUnbilled;
    }
    groups.push_back(std::move(g));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const GroupView& x, const GroupView& y) {
    if (x.lhpp_date != y.lhpp_date) return x.lhpp_date > y.lhpp_date;
    return x.id > y.id;
  });
  return groups;
}

// Ids without candidate rows simply yield no sheet; Get relies on that to fall back to the stored
// one.
std::vector<GroupView> Service::BuildGroups(const std::vector<int64_t>& group_ids) const {
  Queries q(repo_->Pool());
  return FoldCandidateRows(q.CandidateRows(group_ids));
}

// Works in three steps: collect the invoice ids of all sheets, find the worst deposit state of
// each invoice from its payments, then write the states to items and sheets. Without a lookup,
// invoices or payments the views keep their empty deposit_status.
void Service::EnrichDeposits(std::vector<GroupView>& groups) const {
  if (!deposits_) return;
  std::vector<int64_t> invoice_ids;
  for (const GroupView& g : groups) {
    for (const Item& i : g.items) {
      if (i.invoice_id) invoice_ids.push_back(*i.invoice_id);
    }
  }
  if (invoice_ids.empty()) return;
  // A failed read fails the view: a sheet without its deposit state, or with
  // every deposit pending, would read as money not yet handed in.
  Queries q(repo_->Pool());
  const std::vector<CashGiroPayment> payments =
      q.CashGiroPaymentsForInvoices(UniqueSortedIDs(std::move(invoice_ids)));
  if (payments.empty()) return;
  std::vector<int64_t> deposit_ids;
  for (const CashGiroPayment& p : payments) {
    if (p.deposit_id) deposit_ids.push_back(*p.deposit_id);
  }
  std::map<int64_t, std::string> known;  // deposit id -> its state
  if (!deposit_ids.empty()) known = deposits_(UniqueSortedIDs(std::move(deposit_ids)));
  std::map<int64_t, std::string> by_invoice;
  for (const CashGiroPayment& p : payments) {
    std::string_view state = kDepositNotDeposited;
    if (p.deposit_id) {
      // An id missing from the answer, or a state other than "received", counts as pending, so
      // only a confirmed deposit shows as received.
      const auto it = known.find(*p.deposit_id);
      state = (it != known.end() && it->second == kDepositReceived) ? kDepositReceived
                                                                    : kDepositPending;
    }
    // One payment in a received deposit and one in none make the invoice "belum_disetor";
    // operator[] starts each invoice with the empty text KeepWorst expects.
    KeepWorst(by_invoice[p.invoice_id], state);
  }
  for (GroupView& g : groups) {
    g.deposit_status.clear();
    for (Item& i : g.items) {
      if (!i.invoice_id) continue;
      const auto it = by_invoice.find(*i.invoice_id);
      if (it == by_invoice.end()) continue;
      i.deposit_status = it->second;
      KeepWorst(g.deposit_status, i.deposit_status);
    }
  }
}

ListPage Service::List(int64_t page, int64_t per_page, std::string_view search,
                       std::string_view status) const {
  const Slice served = ServedPage(page, per_page);
  ListPage out;
  out.page = served.page;
  out.per_page = served.per_page;
  // No sheet folds to any other status.
  if (!status.empty() && !KnownCollectionStatus(status)) return out;
  // Cut before multiplying so that a huge page cannot overflow.
  const int64_t skipped_pages =
      std::min(served.page - 1, std::numeric_limits<int64_t>::max() / served.per_page);
  Queries q(repo_->Pool());
  const SheetPage ids = q.SheetPageIDs(Lower(Trim(search)), status, served.per_page,
                                       skipped_pages * served.per_page);
  out.total = ids.total;
  if (ids.ids.empty()) return out;
  std::vector<GroupView> groups = FoldCandidateRows(q.CandidateRows(ids.ids));
  EnrichDeposits(groups);
  for (GroupView& g : groups) {
    // Dropped only now, since EnrichDeposits reads the invoice ids from the items.
    g.items.clear();
    out.rows.push_back(std::move(g));
  }
  return out;
}

GroupView Service::Get(int64_t id) const {
  std::vector<GroupView> shown = BuildGroups({id});
  if (!shown.empty()) {
    EnrichDeposits(shown);
    return std::move(shown.front());
  }
  // A failed read is thrown as what it is, never as a sheet that is not there.
  Queries q(repo_->Pool());
  const std::optional<Group> stored = q.GetGroup(id);
  if (!stored) throw errors::Error(ErrViewNotFound);
  GroupView g;
  g.id = stored->id;
  g.lhpp_number = stored->lhpp_number;
  g.lhpp_date = g.date_from = g.date_to = stored->lhpp_date;
  g.driver_id = stored->driver_id;
  g.group_status = stored->status;
  // The bare sheet has no lines, hence no amounts, which is what the fold also calls unbilled.
  g.status = kCollectionUnbilled;
  return g;
}

void Service::PayOnSheet(int64_t invoice_id, const Decimal& amount, const Decimal& sisa,
                         std::string_view method, const std::optional<std::string>& notes,
                         const std::string& number, std::string_view line) const {
  if (amount.Sign() <= 0) throw errors::Error(ErrBadAmount);
  // Paying exactly the sisa is allowed: with 60 left, 60 passes and 60.01 is refused. Sisa comes
  // from a read without locks, so finance may still refuse the payment, which AsSheetError turns
  // into ErrPaymentRefused.
  if (amount > sisa) throw errors::Error(ErrAboveSisa);
  finance::PaymentInput pay;
  pay.amount = amount;
  pay.payment_method = method.empty() ? "cash" : std::string(method);
  pay.reference_number = number;
  pay.notes = (notes && !notes->empty()) ? *notes
                                         : "LHPP " + number + " \u2014 " + std::string(line);
  try {
    pay_(invoice_id, pay);
  } catch (const errors::Error& e) {
    throw AsSheetError(e);
  }
}

GroupView Service::RecordPayment(int64_t group_id, const PaymentInput& in) const {
  // A bare sheet has no items, so a payment on it ends in ErrDONotInGroup.
  const GroupView g = Get(group_id);
  const auto item = std::find_if(g.items.begin(), g.items.end(),
                                 [&](const Item& i) { return i.do_id == in.do_id; });
  if (item == g.items.end()) throw errors::Error(ErrDONotInGroup);
  if (!item->invoice_id) throw errors::Error(ErrNoInvoice);
  PayOnSheet(*item->invoice_id, in.amount, item->sisa, in.payment_method, in.notes,
             g.lhpp_number, item->do_number);
  // Read anew, because g still holds the amounts from before the payment.
  return Get(group_id);
}

// ---- billing-visit sheets ----

int64_t EncodeSalesGroupID(int64_t sales_id, std::string_view date) {
  // Sales id 42 on 2024-03-05 gives 20240305000042. The last six digits hold the sales id only
  // while it is below 1,000,000; 1,000,042 on 2024-03-04 gives the same number.
  return sales_id + DateNumber(date) * 1'000'000;
}

int64_t LegacySalesGroupID(int64_t sales_id, std::string_view date) {
  // Sales id 42 on 2024-03-05 gives 20240305000000042 here.
  return DateNumber(date) * 1'000'000'000 + sales_id;
}

std::string SalesGroupNumber(int64_t sales_id, std::string_view date) {
  std::string id = std::to_string(sales_id);
  // Padded, never cut: 42 becomes 042 and 12345 stays as it is.
  if (id.size() < 3) id.insert(0, 3 - id.size(), '0');
  return "LHPP-SLS-" + std::to_string(DateNumber(date)) + "-" + id;
}

// Makes the same tests as FoldCandidateRows, without the cancelled case. The totals have to be in
// before the call, since nothing else is looked at.
void SetSalesStatus(SalesGroup& g) {
  if (g.total_tagihan.Sign() > 0 && g.total_sisa.IsZero()) {
    g.status = kCollectionPaid;
  } else if (g.total_terbayar.Sign() > 0) {
    g.status = kCollectionPartial;
  } else {
    g.status = kCollectionUnbilled;
  }
}

std::vector<SalesGroup> FoldSalesCandidateRows(const std::vector<SalesCandidateRow>& rows) {
  std::vector<SalesGroup> out;
  std::map<std::pair<int64_t, std::string>, size_t> index;
  for (const SalesCandidateRow& r : rows) {
    // Keyed by person and date, so two visits on one day share a sheet.
    auto [it, fresh] = index.try_emplace({r.sales_id, r.visit_date}, out.size());
    if (fresh) {
      SalesGroup g;
      g.sales_id = r.sales_id;
      g.sales_name = r.sales_name;
      g.lhpp_date = r.visit_date;
      g.id = EncodeSalesGroupID(r.sales_id, r.visit_date);
      g.lhpp_number = SalesGroupNumber(r.sales_id, r.visit_date);
      out.push_back(std::move(g));
    }
    SalesItem item;
    item.visit_id = r.visit_id;
    item.customer_id = r.customer_id;
    item.customer_name = r.customer_name;
    item.shipping_address = r.customer_address;
    item.purpose = r.purpose;
    if (r.invoice_id) {
      item.invoice_id = r.invoice_id;
      item.invoice_number = r.invoice_number;
      if (r.total_amount) item.tagihan = *r.total_amount;
      if (r.paid_amount) item.terbayar = *r.paid_amount;
      if (r.remaining_amount) item.sisa = *r.remaining_amount;
    }
    out[it->second].items.push_back(std::move(item));
  }
  for (SalesGroup& g : out) {
    g.visit_count = static_cast<int64_t>(g.items.size());
    for (const SalesItem& i : g.items) {
      g.total_tagihan += i.tagihan;
      g.total_terbayar += i.terbayar;
      g.total_sisa += i.sisa;
    }
    SetSalesStatus(g);
  }
  std::stable_sort(out.begin(), out.end(), [](const SalesGroup& x, const SalesGroup& y) {
    if (x.lhpp_date != y.lhpp_date) return x.lhpp_date > y.lhpp_date;
    return x.id > y.id;
  });
  return out;
}

SalesPage Service::ListSales(int64_t page, int64_t per_page, std::string_view search,
                             std::string_view status, std::optional<int64_t> sales_id) const {
  const Slice served = ServedPage(page, per_page);
  SalesPage out;
  out.page = served.page;
  out.per_page = served.per_page;
  // No sheet folds to any other status.
  if (!status.empty() && status != kCollectionPaid && status != kCollectionPartial &&
      status != kCollectionUnbilled) {
    return out;
  }
  // Cut before multiplying so that a huge page cannot overflow.
  const int64_t skipped_pages =
      std::min(served.page - 1, std::numeric_limits<int64_t>::max() / served.per_page);
  // A status is judged from every sheet's totals, so that read goes through
  // the transaction meant for whole reads.
  std::unique_ptr<database::Tx> whole;
  if (!status.empty()) whole = repo_->BeginWholeRead();
  // q only refers to the handle, so whole has to live until the query is done, and q must not be
  // used after the reset below.
  Queries q(whole ? static_cast<database::DBTX&>(*whole) : repo_->Pool());
  SalesSheets sheets = q.SalesSheetPage(Lower(Trim(search)), status, sales_id, served.per_page,
                                        skipped_pages * served.per_page);
  whole.reset();  // read only: rolled back
  out.total = sheets.total;
  for (SalesGroup& g : sheets.rows) {
    // Id, number and status come from the same functions as in FoldSalesCandidateRows, so a listed
    // sheet looks the same when GetSales opens it.
    g.id = EncodeSalesGroupID(g.sales_id, g.lhpp_date);
    g.lhpp_number = SalesGroupNumber(g.sales_id, g.lhpp_date);
    SetSalesStatus(g);
    out.rows.push_back(std::move(g));
  }
  return out;
}

SalesPage Service::MySalesGroups(int64_t user_id, int64_t page, int64_t per_page,
                                 std::string_view search, std::string_view status) const {
  int64_t employee = 0;
  try {
    employee = employees_(user_id);
  } catch (const std::exception& e) {
    // No employee of the user's; a failed read is thrown as what it is.
    if (httpresponse::IsDatabaseFailure(e)) throw;
    throw errors::Error(ErrEmployeeRequired);
  }
  // The employee id becomes the sales filter, so the page holds no one else's sheets.
  return ListSales(page, per_page, search, status, employee);
}

SalesGroup Service::GetSales(int64_t id) const {
  // The sheets that may answer to the id: for sales ids below 1,000,000 the
  // current id names one day and person, and an older id within 16 at most
  // two days and a short run of persons; larger sales ids the query tests
  // one by one.
  std::vector<SalesKeyRange> ranges;
  // Turns a number such as 20240305 into its date text, or nothing when it is no calendar date:
  // 20240230 is refused by ok().
  const auto day = [](int64_t d) -> std::optional<std::string> {
    if (d <= 0) return std::nullopt;
    const date::year_month_day ymd{date::year(static_cast<int>(d / 10000)),
                                   date::month(static_cast<unsigned>(d / 100 % 100)),
                                   date::day(static_cast<unsigned>(d % 100))};
    // The year is tested on the number itself, since date::year keeps only a short and a huge
    // value could wrap into a valid year.
    if (d / 10000 < 1 || d / 10000 > 9999 || !ymd.ok()) return std::nullopt;
    return timeutil::BusinessClock::FormatDate(ymd);
  };
  if (id > 0) {
    // 20240305000042 splits into day 20240305 and sales id 42.
    if (auto d = day(id / 1'000'000)) ranges.push_back({*d, id % 1'000'000, id % 1'000'000});
    constexpr int64_t kLegacy = 1'000'000'000;
    // An id near a multiple of 10^9 can belong to the day on either side, so the quotient's day
    // and both neighbours are tried.
    const int64_t top = id / kLegacy + 1;
    for (int64_t d = top; d >= top - 2 && d > 0; --d) {
      const auto text = day(d);
      if (!text) continue;
      // Sales ids s with |d x 10^9 + s - id| <= 16, cut to those below 10^9.
      const int64_t base = d * kLegacy;
      if (base > id + 16) continue;
      // For id 20240305000000042 and its own day this gives 26 to 58. The day after is skipped
      // above, and for the day before lo passes hi, so one range is left.
      const int64_t lo = std::max<int64_t>(id - 16 - base, 1);
      const int64_t hi = std::min<int64_t>(id + 16 - base, kLegacy - 1);
      if (lo <= hi) ranges.push_back({*text, lo, hi});
    }
  }
  Queries q(repo_->Pool());
  std::vector<SalesSheetKey> keys = q.SalesSheetKeys(ranges, id);
  // In sheet order: date, then id, descending.
  std::sort(keys.begin(), keys.end(), [](const SalesSheetKey& x, const SalesSheetKey& y) {
    if (x.visit_date != y.visit_date) return x.visit_date > y.visit_date;
    return EncodeSalesGroupID(x.sales_id, x.visit_date) >
           EncodeSalesGroupID(y.sales_id, y.visit_date);
  });
  // Ids collide once sales ids reach 1,000,000; a shared id answers neither sheet.
  const SalesSheetKey* found = nullptr;
  // The whole list is walked even after a match, since a second match has to be noticed.
  for (const SalesSheetKey& k : keys) {
    if (EncodeSalesGroupID(k.sales_id, k.visit_date) != id) continue;
    if (found) throw errors::Error(ErrViewNotFound);
    found = &k;
  }
  // The older form is tried only when no current id matches, so a current id wins.
  if (!found) {
    for (const SalesSheetKey& k : keys) {
      const int64_t legacy = LegacySalesGroupID(k.sales_id, k.visit_date);
      if (id >= legacy - 16 && id <= legacy + 16) {
        found = &k;
        break;
      }
    }
  }
  if (!found) throw errors::Error(ErrViewNotFound);
  std::vector<SalesGroup> sheet =
      FoldSalesCandidateRows(q.SalesSheetRows(found->sales_id, found->visit_date));
  // No rows come back if the sheet's visits are gone since the keys were read.
  if (sheet.size() != 1) throw errors::Error(ErrViewNotFound);
  return std::move(sheet.front());
}

SalesGroup Service::RecordSalesPayment(int64_t id, const SalesPaymentInput& in) const {
  const SalesGroup g = GetSales(id);
  const auto item = std::find_if(g.items.begin(), g.items.end(), [&](const SalesItem& i) {
    return i.invoice_id && *i.invoice_id == in.invoice_id;
  });
  if (item == g.items.end()) throw errors::Error(ErrInvoiceNotInSheet);
  PayOnSheet(in.invoice_id, in.amount, item->sisa, in.payment_method, in.notes, g.lhpp_number,
             item->customer_name);
  return GetSales(id);
}

}  // namespace lhpp
