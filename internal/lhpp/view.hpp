/*
 * Carries data between the sheet queries, the folds and the JSON bodies. Candidate rows are folded
 * into a GroupView with Items or a SalesGroup with SalesItems, which are then answered; the Input
 * structs travel the other way. BOOST_DESCRIBE_STRUCT lists the members of a struct for
 * reflection, and the JSONRules overloads, chosen by a pointer to the type, add rules for single
 * fields by name. A new field therefore has to be added to the description too, and the name in a
 * rule has to match the member's spelling.
 */
#pragma once
// What the sheet views show and what the sheet routes take: the candidate rows
// of the views, a sheet with its per-delivery-order amounts, the payment body,
// the edit bodies and the history entry as answered.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"

namespace lhpp {

using decimal::Decimal;

// Collection statuses.
inline constexpr std::string_view kCollectionCancelled = "dibatalkan";
// Needs something billed: tagihan 100 with sisa 0 is paid, while a sheet with tagihan 0 is not.
inline constexpr std::string_view kCollectionPaid = "lunas";
// Tagihan 100 with terbayar 40 and sisa 60, for example.
inline constexpr std::string_view kCollectionPartial = "sebagian";
// The fallback, which also covers a sheet without any invoice.
inline constexpr std::string_view kCollectionUnbilled = "belum_ditagih";

// One filed delivery order whose latest dispatch with a driver is dispatched.
struct CandidateRow {
  // Each row becomes one Item, so a repeated do_id would count its amounts twice.
  int64_t do_id = 0;
  std::string do_number;
  std::string do_date;
  // The key of the fold; number, sheet date, driver and assignee are taken from the first row with
  // this id.
  int64_t group_id = 0;
  std::string lhpp_number;
  std::string lhpp_date;
  std::string group_status;
  int64_t driver_id = 0;
  std::string driver_name;
  std::optional<int64_t> assigned_to;
  std::string assigned_at;
  std::string assignee_name;
  int64_t fleet_id = 0;
  // The view shows the fleet and plate of the row with the earliest do_date.
  std::string fleet_name;
  std::string plate_number;
  int64_t sales_order_id = 0;
  int64_t customer_id = 0;
  std::string customer_name;
  std::string customer_address;
  // Without an invoice the fields below are ignored, and the line keeps zero amounts.
  std::optional<int64_t> invoice_id;
  std::optional<std::string> invoice_number;
  std::optional<Decimal> total_amount;
  std::optional<Decimal> paid_amount;
  std::optional<Decimal> remaining_amount;
  // Only the value "cancelled" is told apart: the amounts of such an invoice are then left out of
  // the sheet.
  std::optional<std::string> invoice_status;
};
BOOST_DESCRIBE_STRUCT(CandidateRow, (),
                      (do_id, do_number, do_date, group_id, lhpp_number, lhpp_date, group_status,
                       driver_id, driver_name, assigned_to, assigned_at, assignee_name, fleet_id,
                       fleet_name, plate_number, sales_order_id, customer_id, customer_name,
                       customer_address, invoice_id, invoice_number, total_amount, paid_amount,
                       remaining_amount, invoice_status))

// A cash or giro payment of an invoice and the deposit that carries it.
struct CashGiroPayment {
  int64_t invoice_id = 0;
  int64_t payment_id = 0;
  // None means the money is not yet in a deposit, which ranks worse than a pending one.
  std::optional<int64_t> deposit_id;
};
BOOST_DESCRIBE_STRUCT(CashGiroPayment, (), (invoice_id, payment_id, deposit_id))

struct Item {
  int64_t do_id = 0;
  std::string do_number;
  std::string customer_name;
  std::string shipping_address;
  std::optional<int64_t> invoice_id;
  std::optional<std::string> invoice_number;
  Decimal tagihan;
  Decimal terbayar;
  // Copied from the invoice's remaining amount, not computed from the two above; a payment may not
  // exceed it.
  Decimal sisa;
  // The worst state among the invoice's cash and giro payments; empty when it has none, or when no
  // deposit lookup was given.
  std::string deposit_status;
};
BOOST_DESCRIBE_STRUCT(Item, (),
                      (do_id, do_number, customer_name, shipping_address, invoice_id,
                       invoice_number, tagihan, terbayar, sisa, deposit_status))
constexpr auto JSONRules(const Item*) { return std::array{jsonx::OmitEmpty("deposit_status")}; }

// One sheet as the views show it.
struct GroupView {
  int64_t id = 0;
  std::string lhpp_number;
  std::string lhpp_date;
  std::string date_from;
  std::string date_to;
  int64_t driver_id = 0;
  std::string driver_name;
  std::string fleet_name;
  std::string plate_number;
  // Set from items when folding, so the count outlives the items that List clears.
  int64_t do_count = 0;
  Decimal total_tagihan;
  Decimal total_terbayar;
  Decimal total_sisa;
  // The collection status, worked out from the amounts on each read; group_status is the stored
  // one.
  std::string status;
  std::string group_status;
  std::vector<Item> items;
  std::optional<int64_t> assigned_to;
  std::string assignee_name;
  std::string assigned_at;
  std::string deposit_status;
};
BOOST_DESCRIBE_STRUCT(GroupView, (),
                      (id, lhpp_number, lhpp_date, date_from, date_to, driver_id, driver_name,
                       fleet_name, plate_number, do_count, total_tagihan, total_terbayar,
                       total_sisa, status, group_status, items, assigned_to, assignee_name,
                       assigned_at, deposit_status))
constexpr auto JSONRules(const GroupView*) {
  return std::array{jsonx::OmitEmpty("items"), jsonx::OmitEmpty("assigned_to"),
                    jsonx::OmitEmpty("assignee_name"), jsonx::OmitEmpty("assigned_at"),
                    jsonx::OmitEmpty("deposit_status")};
}

// The body of a payment on one delivery order of a sheet.
struct PaymentInput {
  int64_t do_id = 0;
  // Has to be above zero and at most the line's sisa.
  Decimal amount;
  // Empty is taken as "cash".
  std::string payment_method;
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(PaymentInput, (), (do_id, amount, payment_method, notes))
constexpr auto JSONRules(const PaymentInput*) {
  return std::array{jsonx::FreeText("notes"), jsonx::Money("amount")};
}

struct MergeInput {
  std::vector<int64_t> group_ids;
  int64_t target_group_id = 0;
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(MergeInput, (), (group_ids, target_group_id, reason))
constexpr auto JSONRules(const MergeInput*) { return std::array{jsonx::FreeText("reason")}; }

struct SplitInput {
  std::vector<int64_t> do_ids;
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(SplitInput, (), (do_ids, reason))
constexpr auto JSONRules(const SplitInput*) { return std::array{jsonx::FreeText("reason")}; }

struct VoidInput {
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(VoidInput, (), (reason))
constexpr auto JSONRules(const VoidInput*) { return std::array{jsonx::FreeText("reason")}; }

struct UpdateGroupInput {
  int64_t driver_id = 0;
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(UpdateGroupInput, (), (driver_id, reason))
constexpr auto JSONRules(const UpdateGroupInput*) {
  return std::array{jsonx::FreeText("reason")};
}

struct AssignInput {
  // None asks to take the sheet back from its assignee.
  std::optional<int64_t> assignee_id;
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(AssignInput, (), (assignee_id, reason))
constexpr auto JSONRules(const AssignInput*) { return std::array{jsonx::FreeText("reason")}; }

// One billing visit of a sales person, with one open (or sheet-paid) invoice
// of the visited customer, or none.
struct SalesCandidateRow {
  // Repeats over several rows when the visited customer has several invoices.
  int64_t visit_id = 0;
  int64_t sales_id = 0;
  std::string sales_name;
  // Together with sales_id the key of a sheet.
  std::string visit_date;
  std::string purpose;
  int64_t customer_id = 0;
  std::string customer_name;
  std::string customer_address;
  std::optional<int64_t> invoice_id;
  std::optional<std::string> invoice_number;
  std::optional<Decimal> total_amount;
  std::optional<Decimal> paid_amount;
  std::optional<Decimal> remaining_amount;
  std::optional<std::string> invoice_status;
};
BOOST_DESCRIBE_STRUCT(SalesCandidateRow, (),
                      (visit_id, sales_id, sales_name, visit_date, purpose, customer_id,
                       customer_name, customer_address, invoice_id, invoice_number, total_amount,
                       paid_amount, remaining_amount, invoice_status))

// One line of a billing-visit sheet.
struct SalesItem {
  int64_t visit_id = 0;
  int64_t customer_id = 0;
  std::string customer_name;
  std::string shipping_address;
  std::string purpose;
  std::optional<int64_t> invoice_id;
  std::optional<std::string> invoice_number;
  Decimal tagihan;
  Decimal terbayar;
  Decimal sisa;
};
BOOST_DESCRIBE_STRUCT(SalesItem, (),
                      (visit_id, customer_id, customer_name, shipping_address, purpose,
                       invoice_id, invoice_number, tagihan, terbayar, sisa))

// One billing-visit sheet: a sales person's billing visits of one day.
struct SalesGroup {
  // Computed from sales_id and lhpp_date on each read: sales id 42 on 2024-03-05 gives
  // 20240305000042.
  int64_t id = 0;
  std::string lhpp_number;
  std::string lhpp_date;
  int64_t sales_id = 0;
  std::string sales_name;
  // Counts lines: a visit with two invoices adds 2.
  int64_t visit_count = 0;
  Decimal total_tagihan;
  Decimal total_terbayar;
  Decimal total_sisa;
  // One of three statuses; SetSalesStatus does not yield "dibatalkan".
  std::string status;
  std::vector<SalesItem> items;
};
BOOST_DESCRIBE_STRUCT(SalesGroup, (),
                      (id, lhpp_number, lhpp_date, sales_id, sales_name, visit_count,
                       total_tagihan, total_terbayar, total_sisa, status, items))
constexpr auto JSONRules(const SalesGroup*) { return std::array{jsonx::OmitEmpty("items")}; }

// The body of a payment on one invoice of a billing-visit sheet.
struct SalesPaymentInput {
  // Has to be on a line of the sheet, which also gives the sisa the amount is checked against.
  int64_t invoice_id = 0;
  Decimal amount;
  std::string payment_method;
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(SalesPaymentInput, (), (invoice_id, amount, payment_method, notes))
constexpr auto JSONRules(const SalesPaymentInput*) {
  return std::array{jsonx::FreeText("notes"), jsonx::Money("amount")};
}

// The answer of a void.
struct Voided {
  bool voided = true;
};
BOOST_DESCRIBE_STRUCT(Voided, (), (voided))

}  // namespace lhpp
