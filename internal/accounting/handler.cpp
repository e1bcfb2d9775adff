/*
 * Connects the accounting routes to Service: handler methods read path, query and body, call the
 * service and write its result. A request passes the group's middleware and the route's permission
 * check before it reaches a method. Bodies are decoded ahead of Guarded; the service is called
 * inside it, and RespondErr turns an error's kind into 404, 400, 409 or the fallback answer. Build
 * makes the handler with its service and repository, and Routes registers it, with the route
 * lambdas sharing its ownership.
 */
#include "internal/accounting/handler.hpp"

#include <charconv>

#include "internal/accounting/errors.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace accounting {
namespace {

using httpserver::Request;
using httpserver::Response;

// Absent or empty: no filter; exactly "true": active rows; anything else:
// inactive rows.
std::optional<bool> ActiveFilter(const Request& req) {
  std::string v = req.Query("active");
  if (v.empty()) return std::nullopt;
  return v == "true";
}

// Kinds answered with 400. They are listed by address because FirstOf compares pointers, which
// works since the kinds are inline const objects with one instance in the whole program.
const errors::Kind* const kBadRequest[] = {&ErrValidation, &ErrDateFormat, &ErrReferenceMissing};
// Kinds answered with 409. A new kind that is put in neither list ends in the fallback of
// RespondErr.
const errors::Kind* const kConflict[] = {
    &ErrCodeTaken,       &ErrDraftOnly,      &ErrUnbalanced,
    &ErrPostedOnly,      &ErrDepositExceeded, &ErrPeriodLocked,
    &ErrPostedImmutable, &ErrJournalIntegrity, &ErrReversalRequired};

// The first error of the chain that carries one of the kinds: its text is
// the whole message.
const errors::Error* FirstOf(const std::exception& err, const errors::Kind* const* kinds,
                             size_t n) {
  // An exception that is not an errors::Error casts to null, so the loop is skipped and nothing is
  // found.
  const auto* e = dynamic_cast<const errors::Error*>(&err);
  // Goes from the outermost error inwards through its causes, so a listed kind is found even when
  // an error of another kind wraps it.
  for (; e != nullptr; e = e->Cause().get()) {
    for (size_t i = 0; i < n; ++i) {
      if (e->KindOf() == kinds[i]) return e;
    }
  }
  return nullptr;
}

// A whole number, else 0.
int64_t WholeNumber(std::string_view s) {
  // from_chars accepts a leading minus but not a plus, so one plus is removed: "+5" reads as 5.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The test of p demands that the whole text was used: "12" gives 12, while "12abc", an empty
  // text and a number too large for int64_t give 0.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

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
  // Unlike WholeNumber, this does not ask where p stopped, so "  42abc" gives 42. A text without
  // leading digits and an overflow both set ec and give 0.
  if (ec != std::errc()) return 0;
  return v;
}

struct ReverseInput {
  std::string reason;
};
// Boost.Describe records the member names for generic code to walk. A new field has to be added
// here as well, or that code will not see it.
BOOST_DESCRIBE_STRUCT(ReverseInput, (), (reason))

struct MessageData {
  std::string message;
};
BOOST_DESCRIBE_STRUCT(MessageData, (), (message))

}  // namespace

// The order of the tests decides when a chain carries several kinds: one with both a 400 kind and
// a 409 kind is answered with 400.
void RespondErr(const Request& req, Response& res, const std::exception& err) {
  if (errors::Is(err, ErrNotFound)) {
    httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "Not found");
    return;
  }
  if (FirstOf(err, kBadRequest, std::size(kBadRequest))) {
    // The text built by Wrapf goes to the client with its detail, as in "validation error: nama
    // akun wajib diisi"; the 404 above sends a fixed text instead.
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, err.what());
    return;
  }
  if (FirstOf(err, kConflict, std::size(kConflict))) {
    httpresponse::Error(res, 409, req.request_id, httpresponse::kBusinessRuleViolation,
                        err.what());
    return;
  }
  // Takes what neither list names, for instance ErrSystemAccountMissing.
  httpresponse::RefusedValueOrInternal(res, req.request_id, req.Log(), err);
}

int64_t PathID(const Request& req) {
  std::string_view s = req.PathParam("id");
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // An unusable path id becomes 0 and not an error, so the caller goes on with id 0: "17" gives
  // 17, "17x" gives 0.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

std::optional<int64_t> CallerID(const Request& req) {
  const auth::User* u = auth::UserFrom(req);
  // Without a user on the request the result is nullopt, which callers pass on to the service.
  if (!u) return std::nullopt;
  return u->id;
}

Context ContextFrom(const Request& req) {
  Context ctx;
  ctx.user = auth::SharedUserFrom(req);
  ctx.token_id = auth::TokenIDFrom(req);
  ctx.scope = auth::StoreScopeFrom(req);
  return ctx;
}

JournalFilter JournalFilterFromQuery(const Request& req) {
  JournalFilter f;
  // Missing or malformed numbers become 0, which ListJournals shows as page 1 and size 20. Status,
  // type and dates go on as raw text, with no check at this point.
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

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

void Handler::ListAccounts(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->ListAccounts(ActiveFilter(req), req.Query("search")));
  });
}

void Handler::CreateAccount(Request& req, Response& res) const {
  AccountInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateAccount(in));
  });
}

void Handler::UpdateAccount(Request& req, Response& res) const {
  AccountInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateAccount(PathID(req), in));
  });
}

void Handler::ListDepartments(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->ListDepartments(ActiveFilter(req), req.Query("search")));
  });
}

void Handler::CreateDepartment(Request& req, Response& res) const {
  DepartmentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateDepartment(in));
  });
}

void Handler::UpdateDepartment(Request& req, Response& res) const {
  DepartmentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateDepartment(PathID(req), in));
  });
}

void Handler::ListJournals(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, RespondErr, [&] {
    JournalFilter f = JournalFilterFromQuery(req);
    auto [rows, total] = svc_->ListJournals(ContextFrom(req), f);
    // The block shows the page and size as the service normalised them.
    const int64_t page = f.Page <= 0 ? 1 : f.Page;
    // 100 stays 100, while 101 and 0 both show 20. These limits must match the ones the service
    // pages by, or the block would describe a different page from the rows beside it.
    const int64_t per_page = (f.PerPage < 1 || f.PerPage > 100) ? 20 : f.PerPage;
    httpresponse::OKPaginated(res, 200, req.request_id, rows, page, per_page, total);
  });
}

void Handler::JournalBySource(Request& req, Response& res) const {
  const std::string source_type = req.Query("source_type");
  // LeadingNumber is laxer than PathID: source_id=15abc looks up 15. Because 0 stands for no
  // number, a source_id of 0 is refused like a missing one.
  const int64_t source_id = LeadingNumber(req.Query("source_id"));
  if (source_type.empty() || source_id == 0) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        "source_type dan source_id wajib diisi");
    return;
  }
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->JournalBySource(ContextFrom(req), source_type, source_id));
  });
}

void Handler::GetJournal(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->GetJournal(ContextFrom(req), PathID(req)));
  });
}

void Handler::CreateJournal(Request& req, Response& res) const {
  JournalInput in;
  // Journals are read by ReadJournalInput from the parsed JSON, not through described members. The
  // lambda fills in by reference, so it may be used only after DecodeJSON has returned true.
  if (!httpresponse::DecodeJSON(req, res,
                                [&](const boost::json::value& v) { in = ReadJournalInput(v); })) {
    return;
  }
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->CreateJournal(ContextFrom(req), CallerID(req), in.journal_type,
                                         in.entry_date, in.reference, in.description,
                                         in.store_id, in.source_type, in.source_id, in.lines));
  });
}

void Handler::UpdateJournal(Request& req, Response& res) const {
  JournalInput in;
  if (!httpresponse::DecodeJSON(req, res,
                                [&](const boost::json::value& v) { in = ReadJournalInput(v); })) {
    return;
  }
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->UpdateJournal(ContextFrom(req), PathID(req), in.journal_type,
                                         in.entry_date, in.reference, in.description,
                                         in.store_id, in.source_type, in.source_id, in.lines));
  });
}

void Handler::DeleteJournal(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, RespondErr, [&] {
    // Returns no value, so a fixed message forms the answer. If the call throws, the success
    // message is not reached.
    svc_->DeleteJournal(ContextFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, MessageData{"Jurnal draft berhasil dihapus"});
  });
}

void Handler::PostJournal(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, RespondErr, [&] {
    // No body is read: the journal comes from the path and the poster from CallerID, which may be
    // nullopt.
    httpresponse::OK(res, 200, req.request_id,
                     svc_->PostJournal(ContextFrom(req), PathID(req), CallerID(req)));
  });
}

// Ends in a 409 through kConflict, without calling the service or looking at the id, so an unknown
// journal gets the same answer.
void Handler::VoidJournal(Request& req, Response& res) const {
  // Voiding does not exist: a posted journal is corrected by its reversal.
  RespondErr(req, res, errors::Error(ErrReversalRequired));
}

void Handler::ReverseJournal(Request& req, Response& res) const {
  ReverseInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, RespondErr, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->ReverseJournal(ContextFrom(req), PathID(req), in.reason,
                                          auth::SharedUserFrom(req)));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  // Auth stands first, ahead of the activity log and of the permission checks added per route.
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  // Bound by reference so that the routes below are added to the group itself and not to a copy.
  auto& g = api.Sub("/accounting", std::move(mws));
  auto h = d.handler;
  using auth::RequirePermission;
  g.Get("/accounts", [h](Request& q, Response& r) { h->ListAccounts(q, r); },
        {RequirePermission("accounting.accounts.view")});
  g.Post("/accounts", [h](Request& q, Response& r) { h->CreateAccount(q, r); },
         {RequirePermission("accounting.accounts.create")});
  g.Put("/accounts/{id}", [h](Request& q, Response& r) { h->UpdateAccount(q, r); },
        {RequirePermission("accounting.accounts.update")});
  g.Get("/departments", [h](Request& q, Response& r) { h->ListDepartments(q, r); },
        {RequirePermission("accounting.departments.view")});
  g.Post("/departments", [h](Request& q, Response& r) { h->CreateDepartment(q, r); },
         {RequirePermission("accounting.departments.create")});
  g.Put("/departments/{id}", [h](Request& q, Response& r) { h->UpdateDepartment(q, r); },
        {RequirePermission("accounting.departments.update")});

  // The guard claims the key before the permission check, so a refusal replays too.
  auto guarded = [&d](std::string permission) {
    // With d.idempotency set the chain is that guard and then the permission; without it, the
    // permission alone.
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency) chain.push_back(d.idempotency);
    chain.push_back(RequirePermission(std::move(permission)));
    return chain;
  };
  auto& j = g.Sub("/journals");
  j.Get("/", [h](Request& q, Response& r) { h->ListJournals(q, r); },
        {RequirePermission("accounting.journals.view")});
  j.Get("/by-source", [h](Request& q, Response& r) { h->JournalBySource(q, r); },
        {RequirePermission("accounting.journals.view")});
  j.Post("/", [h](Request& q, Response& r) { h->CreateJournal(q, r); },
         guarded("accounting.journals.create"));
  j.Get("/{id}", [h](Request& q, Response& r) { h->GetJournal(q, r); },
        {RequirePermission("accounting.journals.view")});
  j.Put("/{id}", [h](Request& q, Response& r) { h->UpdateJournal(q, r); },
        guarded("accounting.journals.update"));
  // Takes the permission alone, outside the idempotency guard, as the GET routes do.
  j.Delete("/{id}", [h](Request& q, Response& r) { h->DeleteJournal(q, r); },
           {RequirePermission("accounting.journals.delete")});
  j.Post("/{id}/post", [h](Request& q, Response& r) { h->PostJournal(q, r); },
         guarded("accounting.journals.post"));
  j.Post("/{id}/void", [h](Request& q, Response& r) { h->VoidJournal(q, r); },
         guarded("accounting.journals.void"));
  j.Post("/{id}/reverse", [h](Request& q, Response& r) { h->ReverseJournal(q, r); },
         guarded("accounting.journals.reverse"));

  // guarded holds d by reference, so AdvanceRoutes must use it before Routes returns and not keep
  // it for later.
  AdvanceRoutes(g, h, guarded);
  // Optional hook: when set, it receives the /accounting group, so routes it adds there come under
  // the same middleware.
  if (d.periods) d.periods(g);

  g.Get("/ledger", [h](Request& q, Response& r) { h->Ledger(q, r); },
        {RequirePermission("accounting.ledger.view")});
}

std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool, Seq seq,
                                     timeutil::BusinessClock loc) {
  // Ownership runs one way: the handler holds the service, which is given the repository, which is
  // given the pool. The caller needs to keep just the returned handler.
  auto svc = std::make_shared<const Service>(std::make_shared<Repository>(std::move(pool)),
                                             std::move(seq), std::move(loc));
  return std::make_shared<const Handler>(std::move(svc));
}

}  // namespace accounting
