#pragma once
// The requisition rules over the Store: create with its item checks and store
// scope, the list, the detail, and the one-time review. The service keeps
// nothing between requests; failures are thrown as errors::Error (the
// package's kinds, plain texts, database errors unchanged).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/scope.hpp"
#include "internal/requisitions/errors.hpp"
#include "internal/requisitions/model.hpp"
#include "internal/requisitions/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace requisitions {

// Begins the transaction of a create; it rolls back when dropped uncommitted.
using TxOpener = std::function<std::unique_ptr<database::Tx>()>;

// The acting user as the request carries it: no id when nobody signed in.
struct Actor {
  std::optional<int64_t> user_id;
  auth::StoreScope scope;
};

struct Page {
  std::vector<ListRow> rows;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

class Service {
public:
  // `begin` opens the transaction of a create; required
  // (std::invalid_argument without it), so a server wired without it never
  // starts.
  Service(std::shared_ptr<Store> store, timeutil::BusinessClock loc,
          TxOpener begin);

  Requisition Create(const Actor &actor, int64_t store_id, int64_t warehouse_id,
                     const std::vector<RequisitionItemInput> &items) const;
  // Status, sort key and direction as received; each counts only when not
  // blank. Store and requester ids of 0 or less do not filter.
  Page List(int64_t page, int64_t per_page, const std::string &status,
            int64_t store_id, int64_t requested_by, const std::string &sort_by,
            const std::string &sort_dir) const;
  Detail Get(int64_t id) const;
  Requisition Review(int64_t id, std::string_view action, int64_t po_id,
                     std::string_view note, int64_t reviewer_id) const;

  // "REQ-<business date as YYYYMMDD>-<nanoseconds of the reading mod 10^6>".
  std::string Number(timeutil::TimePoint now) const;

private:
  std::shared_ptr<Store> store_;
  timeutil::BusinessClock loc_;
  TxOpener begin_;
};

// Surrounding ASCII white space removed.
std::string Trim(std::string_view s);

} // namespace requisitions
