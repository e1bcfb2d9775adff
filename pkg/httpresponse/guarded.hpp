#pragma once
// Handler bodies that answer any failure through the shared mapping (Respond),
// or through a responder of their own.
#include <exception>
#include <type_traits>
#include <utility>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/http.hpp"

namespace httpresponse {

// Runs action; anything it throws is answered by respond(req, res, error).
template <class Responder, class F>
requires std::is_invocable_v<Responder&, const httpserver::Request&, httpserver::Response&,
                             const std::exception&>
void Guarded(const httpserver::Request& req, httpserver::Response& res, Responder&& respond,
             F&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    respond(req, res, e);
  }
}

// Runs action; anything it throws is answered by the shared mapping (Respond),
// a failure no kind answers as `unanswered` says.
template <class F>
requires std::is_invocable_v<F&>
void Guarded(const httpserver::Request& req, httpserver::Response& res, Unanswered unanswered,
             F&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    Respond(req, res, e, unanswered);
  }
}

// The same for a request's fault: the server's own failures 500, the rest 400.
template <class F>
requires std::is_invocable_v<F&>
void Guarded(const httpserver::Request& req, httpserver::Response& res, F&& action) {
  Guarded(req, res, Unanswered::kRequestFault, std::forward<F>(action));
}

// Responder for reads whose every failure is an internal one (500).
inline void RespondInternal(const httpserver::Request& req, httpserver::Response& res,
                            const std::exception& e) {
  Internal(res, req.request_id, req.Log(), e);
}

}  // namespace httpresponse
