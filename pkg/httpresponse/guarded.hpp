#pragma once
// Handler bodies that answer any failure through their package's error mapper.
#include <exception>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/http.hpp"

namespace httpresponse {

// Runs action; anything it throws is answered by respond(req, res, error).
template <class Respond, class F>
void Guarded(const httpserver::Request& req, httpserver::Response& res, Respond&& respond,
             F&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    respond(req, res, e);
  }
}

// Responder for reads whose every failure is an internal one (500).
inline void RespondInternal(const httpserver::Request& req, httpserver::Response& res,
                            const std::exception& e) {
  Internal(res, req.request_id, req.Log(), e);
}

}  // namespace httpresponse
