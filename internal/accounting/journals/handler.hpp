#pragma once
// HTTP side of the journals: the handlers and the /journals routes.
#include <memory>

#include "internal/accounting/http.hpp"
#include "internal/accounting/journals/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace accounting {

class JournalHandler {
 public:
  explicit JournalHandler(std::shared_ptr<const JournalService> svc);

  void ListJournals(httpserver::Request& req, httpserver::Response& res) const;
  void JournalBySource(httpserver::Request& req, httpserver::Response& res) const;
  void GetJournal(httpserver::Request& req, httpserver::Response& res) const;
  void CreateJournal(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateJournal(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteJournal(httpserver::Request& req, httpserver::Response& res) const;
  void PostJournal(httpserver::Request& req, httpserver::Response& res) const;
  void VoidJournal(httpserver::Request& req, httpserver::Response& res) const;
  void ReverseJournal(httpserver::Request& req, httpserver::Response& res) const;

  const std::shared_ptr<const JournalService>& service() const { return svc_; }

 private:
  std::shared_ptr<const JournalService> svc_;
};

// The list filter from the query string; numbers that do not read count as 0.
JournalFilter JournalFilterFromQuery(const httpserver::Request& req);

// /journals inside the /accounting group, each route behind its permission;
// the writes but delete go through `guarded`.
void JournalRoutes(httpserver::Group& accounting, const std::shared_ptr<const JournalHandler>& h,
                   const GuardChain& guarded);

}  // namespace accounting
