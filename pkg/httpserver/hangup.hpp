#pragma once
// Whether the client of a request has hung up while the request is still
// being served, for handlers that wait on an outside service and should stop
// waiting for nobody.
#include <functional>
#include <memory>

namespace httpserver {

class Request;

// The probe the server attached to the request; empty where nobody can tell
// (requests built in-process).
std::function<bool()> HangUpProbe(const Request& req);
void SetHangUpProbe(Request& req, std::function<bool()> probe);
// The same probe shared by the requests of one connection.
void SetHangUpProbe(Request& req, std::shared_ptr<std::function<bool()>> probe);

}  // namespace httpserver
