// HTTP side of the journals.
#include "internal/accounting/journals/handler.hpp"

#include <charconv>

#include "internal/accounting/errors.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace accounting {
namespace {

using httpserver::Request;
using httpserver::Response;

// Leading blanks, an optional sign, then the digits up to the first other
// character; 0 when no number begins the text or it does not fit.
int64_t LeadingNumber(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
                        s.front() == '\r' || s.front() == '\f' || s.front() == '\v')) {
    s.remove_prefix(1);
  }
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end position is not compared, unlike in WholeNumber, so "12abc" gives 12 here and 0 there.
  // A value beyond 64 bits sets ec and ends as 0.
  if (ec != std::errc()) return 0;
  return v;
}

struct ReverseInput {
  std::string reason;
};
// Boost.Describe exposes just the members listed here, so a new field has to be added to this list
// before code working from the description can see it.
BOOST_DESCRIBE_STRUCT(ReverseInput, (), (reason))

struct MessageData {
  std::string message;
};
BOOST_DESCRIBE_STRUCT(MessageData, (), (message))

}  // namespace

// Text filters are passed on exactly as they arrive; dates and status are not checked here. For
// the numbers, page=2x and page=0 both read as 0.
JournalFilter JournalFilterFromQuery(const Request& req) {
  JournalFilter f;
  f.Page = WholeNumber(req.Query("page"));
  f.PerPage = WholeNumber(req.Query("per_page"));
  f.Search = req.Query("search");
  f.Status = req.Query("status");
  f.JournalType = req.Query("journal_type");
  f.DateFrom = req.Query("date_from");
  f.DateTo = req.Query("date_to");
  f.StoreID = WholeNumber(req.Query("store_id"));
  return f;
}

JournalHandler::JournalHandler(std::shared_ptr<const JournalService> svc)
    : svc_(std::move(svc)) {}

void JournalHandler::ListJournals(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    JournalFilter f = JournalFilterFromQuery(req);
    auto [rows, total] = svc_->ListJournals(ContextFrom(req), f);
    // The block shows the page and size as the service normalised them.
    const int64_t page = f.Page <= 0 ? 1 : f.Page;
    // Must follow the same rule as the service, or the block would describe a different page than
    // the rows. An oversized value falls back to the default instead of being capped: per_page=150
    // shows 20, not 100.
    const int64_t per_page = (f.PerPage < 1 || f.PerPage > 100) ? 20 : f.PerPage;
    httpresponse::OKPaginated(res, 200, req.request_id, rows, page, per_page, total);
  });
}

void JournalHandler::JournalBySource(Request& req, Response& res) const {
  const std::string source_type = req.Query("source_type");
  const int64_t source_id = LeadingNumber(req.Query("source_id"));
  // LeadingNumber gives 0 for text without a number, so source_id=abc is refused the same way as
  // source_id=0. The answer is written before the service is involved.
  if (source_type.empty() || source_id == 0) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        "source_type dan source_id wajib diisi");
    return;
  }
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->JournalBySource(ContextFrom(req), source_type, source_id));
  });
}

void JournalHandler::GetJournal(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    // An id that does not parse becomes 0 and still goes through the service, so it takes the same
    // path as an id without a row.
    httpresponse::OK(res, 200, req.request_id, svc_->GetJournal(ContextFrom(req), PathID(req)));
  });
}

// The body is read before the guarded call. When DecodeJSON returns false, the handler just
// returns and leaves the answer to it, as it holds res. The caller's id travels separately from
// the context, as the journal's creator.
void JournalHandler::CreateJournal(Request& req, Response& res) const {
  JournalInput in;
  if (!httpresponse::DecodeJSON(req, res,
                                [&](const boost::json::value& v) { in = ReadJournalInput(v); })) {
    return;
  }
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->CreateJournal(ContextFrom(req), CallerID(req), in.journal_type,
                                         in.entry_date, in.reference, in.description,
                                         in.store_id, in.source_type, in.source_id, in.lines));
  });
}

// Takes the same body as create, with the journal chosen by the path id. No caller id is handed
// over, and success is 200 because nothing new is created.
void JournalHandler::UpdateJournal(Request& req, Response& res) const {
  JournalInput in;
  if (!httpresponse::DecodeJSON(req, res,
                                [&](const boost::json::value& v) { in = ReadJournalInput(v); })) {
    return;
  }
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->UpdateJournal(ContextFrom(req), PathID(req), in.journal_type,
                                         in.entry_date, in.reference, in.description,
                                         in.store_id, in.source_type, in.source_id, in.lines));
  });
}

void JournalHandler::DeleteJournal(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    svc_->DeleteJournal(ContextFrom(req), PathID(req));
    // No journal is left to return after the delete, so the body carries a message instead.
    httpresponse::OK(res, 200, req.request_id, MessageData{"Jurnal draft berhasil dihapus"});
  });
}

// Reads no body: the path names the journal and the signed-in user is passed along as the one
// posting it.
void JournalHandler::PostJournal(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->PostJournal(ContextFrom(req), PathID(req), CallerID(req)));
  });
}

// Gives the same refusal for whatever id, without calling the service or looking the journal up.
// The error is handed to the shared mapping directly, so no throw or Guarded is needed.
void JournalHandler::VoidJournal(Request& req, Response& res) const {
  // Voiding does not exist: a posted journal is corrected by its reversal.
  httpresponse::Respond(req, res, errors::Error(ErrReversalRequired), kUnanswered);
}

void JournalHandler::ReverseJournal(Request& req, Response& res) const {
  ReverseInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    // Passes the whole user rather than just the id that create and post hand over.
    httpresponse::OK(res, 200, req.request_id,
                     svc_->ReverseJournal(ContextFrom(req), PathID(req), in.reason,
                                          auth::SharedUserFrom(req)));
  });
}

// Each lambda captures the shared pointer by value, so the handler lives as long as the routes
// that call it. Reads and delete carry a bare permission check; the other writes take their whole
// chain from guarded, which puts the permission check after the idempotency guard.
void JournalRoutes(httpserver::Group& g, const std::shared_ptr<const JournalHandler>& h,
                   const GuardChain& guarded) {
  using auth::RequirePermission;
  auto& j = g.Sub("/journals");
  j.Get("/", [h](Request& q, Response& r) { h->ListJournals(q, r); },
        {RequirePermission("accounting.journals.view")});
  // Registered ahead of /{id}, whose pattern also fits this path; taken as an id, "by-source"
  // would read as 0.
  j.Get("/by-source", [h](Request& q, Response& r) { h->JournalBySource(q, r); },
        {RequirePermission("accounting.journals.view")});
  j.Post("/", [h](Request& q, Response& r) { h->CreateJournal(q, r); },
         guarded("accounting.journals.create"));
  j.Get("/{id}", [h](Request& q, Response& r) { h->GetJournal(q, r); },
        {RequirePermission("accounting.journals.view")});
  j.Put("/{id}", [h](Request& q, Response& r) { h->UpdateJournal(q, r); },
        guarded("accounting.journals.update"));
  // Delete does not go through guarded, so it claims no idempotency key and a repeated request
  // reaches the service again.
  j.Delete("/{id}", [h](Request& q, Response& r) { h->DeleteJournal(q, r); },
           {RequirePermission("accounting.journals.delete")});
  j.Post("/{id}/post", [h](Request& q, Response& r) { h->PostJournal(q, r); },
         guarded("accounting.journals.post"));
  // Although the handler only refuses, the route has its own permission and passes the same guard
  // chain as the other writes.
  j.Post("/{id}/void", [h](Request& q, Response& r) { h->VoidJournal(q, r); },
         guarded("accounting.journals.void"));
  j.Post("/{id}/reverse", [h](Request& q, Response& r) { h->ReverseJournal(q, r); },
         guarded("accounting.journals.reverse"));
}

}  // namespace accounting
