#pragma once
// The depot's journals in accounting: the sale journal of a completion and
// the refund of a booked deposit when the lent gallon comes back. Both are
// created and posted on the operation's own transaction, as the "system" copy
// of the acting user, so a refusal rolls the operation back with them. The
// galon package declares the port; the composition root hands in an adapter
// over the accounting service.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/galon/model.hpp"

namespace database {
class DBTX;
}

namespace galon {

struct JournalLine {
  std::string account_code;
  std::string department_code;
  Decimal debit;
  Decimal credit;
  std::string description;
};

struct JournalRequest {
  std::string journal_type;
  std::string reference;
  std::string description;
  std::optional<int64_t> store_id;  // none: bound by the caller's store scope
  std::string source_type;
  std::vector<JournalLine> lines;
};

// Creates and posts the journal on tx under the context's user (entry date:
// accounting's today), with the acting user as creator and poster; its number.
using JournalPoster = std::function<std::string(
    const Context& ctx, database::DBTX& tx, std::optional<int64_t> acting_user,
    const JournalRequest& req)>;

struct GalonJournalInput {
  std::string TransactionNumber;
  std::string Type;
  std::string CashAcc;
  double Revenue = 0;
  double DepositAmount = 0;
  std::string RevenueAccount;
  std::string DepositAccount;
  std::optional<int64_t> StoreID;  // set only for callers of several stores
};

// The sale journal hook; "" when there is nothing to book.
using GalonJournalFn =
    std::function<std::string(const Context& ctx, database::DBTX& tx, const GalonJournalInput&)>;

// The refund of a booked deposit; its journal number.
using DepositRefundFn = std::function<std::string(
    const Context& ctx, database::DBTX& tx, const std::string& number,
    const SaleBooking& booked, std::optional<int64_t> store_id)>;

// The signed-in user's id; none without a user or for id 0.
std::optional<int64_t> ActingUserID(const Context& ctx);
// The user copied with the role "system"; token and store scope unchanged.
Context AsSystem(const Context& ctx);

// The cash-receipt journal of a completed sale, at most three lines in
// "KANTOR PUSAT": the debit of the cash account for the exact sum of the
// credits, the revenue and the deposit (each only above 0, as the shortest
// decimal that reads back as the same double). None when nothing is above 0.
std::optional<JournalRequest> SaleJournal(const GalonJournalInput& in);
// The reversing general journal of a deposit handed back.
JournalRequest DepositRefundJournal(const std::string& number, const SaleBooking& booked,
                                    std::optional<int64_t> store_id);

GalonJournalFn PostGalonSaleJournal(JournalPoster poster);
DepositRefundFn PostDepositRefundJournal(JournalPoster poster);

}  // namespace galon
