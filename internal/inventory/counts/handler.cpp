/*
 * Turns the HTTP requests of stock counts into service calls and wires the routes. Each handler
 * decodes its body before it calls the service, and runs the service inside Guarded, which turns a
 * thrown error into the answer. Reads that follow a successful step use RespondInternal instead,
 * so their failure is not blamed on the caller. Finalizing is the longest path: it may first store
 * counts from the body, then closes the sheet and reads it again for the answer.
 */
#include "internal/inventory/counts/handler.hpp"

#include "internal/auth/middleware.hpp"
#include "internal/inventory/errors.hpp"
#include "internal/inventory/http_support.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"

namespace inventory {
namespace {

using httpserver::Request;
using httpserver::Response;

// A decimal integer without sign prefix; 0 (no sheet, no filter) for anything
// else, out-of-range text included.
int64_t ParseID(std::string_view s) { return ParseIntText(s, {}); }

}  // namespace

OpnameHandler::OpnameHandler(std::shared_ptr<const OpnameService> service)
    : service_(std::move(service)) {}

void OpnameHandler::ListOpnames(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    OpnameFilter f;
    f.page = ParseID(req.Query("page"));
    f.per_page = ParseID(req.Query("per_page"));
    f.status = req.Query("status");
    f.warehouse_id = ParseID(req.Query("warehouse_id"));
    ListResult<Opname> page = service_->ListOpnames(ContextFrom(req), f);
    // The answer carries the page values of the result, not those asked for, as the service may
    // change them.
    httpresponse::OKPaginated(res, 200, req.request_id, page.items, page.page, page.per_page,
                              page.total);
  });
}

void OpnameHandler::CreateOpname(Request& req, Response& res) const {
  OpnameInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    Opname o = service_->OpnameCreate(ContextFrom(req), in);
    httpresponse::OK(res, 201, req.request_id, o);
  });
}

void OpnameHandler::GetOpname(Request& req, Response& res) const {
  const Context ctx = ContextFrom(req);
  const int64_t id = ParseID(req.PathParam("id"));
  httpresponse::Guarded(req, res, [&] {
    Opname o = service_->OpnameByID(ctx, id);
    // The sheet is there: a failed read of its lines is the server's.
    httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
      o.items = service_->OpnameItems(ctx, id);
      // Called on each line before the answer is written, here and after finalizing.
      for (auto& i : o.items) i.ShowDifference();
      httpresponse::OK(res, 200, req.request_id, o);
    });
  });
}

void OpnameHandler::UpdateOpnamePhysical(Request& req, Response& res) const {
  std::vector<OpnameFinalizeEntry> entries;
  // Entries are read inside the callback, so a body of the wrong shape fails as part of decoding
  // and the service is not reached.
  if (!httpresponse::DecodeJSON(req, res, [&](const boost::json::value& v) {
        entries = jsonx::Read<OpnameEntries>(v).items;
      })) {
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    const Context ctx = ContextFrom(req);
    const int64_t id = ParseID(req.PathParam("id"));
    std::vector<OpnameItemInput> inputs;
    inputs.reserve(entries.size());
    for (const auto& e : entries) inputs.push_back(e.Input());
    service_->OpnameSetPhysical(ctx, id, inputs);
    // Answers the sheet without loading its lines, unlike GetOpname.
    httpresponse::OK(res, 200, req.request_id, service_->OpnameByID(ctx, id));
  });
}

void OpnameHandler::FinalizeOpname(Request& req, Response& res) const {
  const Context ctx = ContextFrom(req);
  const int64_t id = ParseID(req.PathParam("id"));
  std::vector<OpnameFinalizeEntry> entries;
  // A missing length still counts as declared, so the body itself then decides. With a length of 0
  // or an empty body the sheet is finalized on the counts it already holds.
  const bool declared = !(req.content_length && *req.content_length == 0);
  if (declared && !req.body.empty()) {
    if (!httpresponse::DecodeJSON(req, res, [&](const boost::json::value& v) {
          entries = jsonx::Read<OpnameEntries>(v).items;
        })) {
      return;
    }
  }
  // Guarded answers errors itself and returns normally, so this flag is the way to tell that
  // finalizing succeeded. Without it a failed request would go on to a second answer.
  bool finalized = false;
  httpresponse::Guarded(req, res, [&] {
    if (!entries.empty()) {
      // Only this sheet's lines are searched, so a line id of another sheet finds no match.
      std::vector<OpnameItem> lines = service_->OpnameItems(ctx, id);
      std::vector<OpnameItemInput> inputs;
      inputs.reserve(entries.size());
      for (const auto& e : entries) {
        const OpnameItem* match = nullptr;
        for (const auto& l : lines) {
          // An id of 0 means the entry names no line. The line id is tried first, and the product
          // id only when that finds nothing.
          if (e.stock_opname_item_id != 0 && l.id == e.stock_opname_item_id) match = &l;
        }
        if (!match && e.product_id > 0) {
          for (const auto& l : lines) {
            if (l.product_id == e.product_id) match = &l;
          }
        }
        // Thrown while the inputs are still being gathered, so one unmatched entry keeps all
        // counts of the request from being stored.
        if (!match) throw errors::New(ErrNotFound);
        OpnameItemInput in = e.Input();
        in.product_id = match->product_id;
        inputs.push_back(std::move(in));
      }
      service_->OpnameSetPhysical(ctx, id, inputs);
    }
    service_->OpnameFinalize(ctx, id, &req.Log());
    finalized = true;
  });
  if (!finalized) return;
  // The count is done: a failed read of it is the server's.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    Opname o = service_->OpnameByID(ctx, id);
    o.items = service_->OpnameItems(ctx, id);
    for (auto& i : o.items) i.ShowDifference();
    httpresponse::OK(res, 200, req.request_id, o);
  });
}

void MountOpnames(httpserver::Group& api, const OpnameRouteDeps& d) {
  auto& g = api.Sub("/inventory/opnames", Present({d.auth, d.activity_log}));
  g.Get("/", Bind(d.handler, &OpnameHandler::ListOpnames),
        {auth::RequirePermission("inventory.opnames.view")});
  g.Post("/", Bind(d.handler, &OpnameHandler::CreateOpname),
         {auth::RequirePermission("inventory.opnames.create")});
  g.Get("/{id}", Bind(d.handler, &OpnameHandler::GetOpname),
        {auth::RequirePermission("inventory.opnames.view")});
  g.Put("/{id}", Bind(d.handler, &OpnameHandler::UpdateOpnamePhysical),
        {auth::RequirePermission("inventory.opnames.update")});
  // The permission is checked before the idempotency guard, so a caller without it is refused
  // before a key matters.
  g.Post("/{id}/finalize", Bind(d.handler, &OpnameHandler::FinalizeOpname),
         Present({auth::RequirePermission("inventory.opnames.finalize"), d.idempotency}));
}

BuiltOpnames BuildOpnames(std::shared_ptr<database::Pool> pool,
                          std::shared_ptr<const StockWriter> ledger, std::shared_ptr<Store> stock,
                          Seq seq, timeutil::BusinessClock clock) {
  BuiltOpnames b;
  // The handler shares this service object, so a hook set on the returned service later also takes
  // effect for the routes.
  b.service = std::make_shared<OpnameService>(std::make_shared<OpnameRepository>(std::move(pool)),
                                              std::move(stock), std::move(ledger), std::move(seq),
                                              std::move(clock));
  b.handler = std::make_shared<OpnameHandler>(b.service);
  return b;
}

}  // namespace inventory
