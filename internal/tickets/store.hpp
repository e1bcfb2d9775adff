#pragma once
// The ticket service's data access; every method runs on the pool, one
// statement at a time. Database errors come wrapped with the statement's
// prefix ("insert ticket: ...").
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "internal/tickets/model.hpp"

namespace database {
class DBTX;
}

namespace tickets {

class Store {
 public:
  virtual ~Store() = default;
  // Numbers the ticket "TKT-<UTC+7 day>-<counter>" and stores it; fills
  // number, id and both times.
  virtual Ticket CreateTicket(Ticket t) = 0;
  // ErrNotFound when no ticket has the id.
  virtual Ticket GetTicketByID(int64_t id) = 0;
  // The page and the total of every matching ticket.
  virtual std::vector<Ticket> ListTickets(const ListTicketsFilter& f, int64_t& total) = 0;
  // Values already normalised; ErrNotFound when no row changed. The ticket as read back.
  virtual Ticket UpdateTicket(int64_t id, const UpdateTicketRequest& u) = 0;
  // Fills id and creation time; moves the ticket's updated_at.
  virtual TicketComment CreateComment(TicketComment c) = 0;
  // Oldest first; internal ones only when asked.
  virtual std::vector<TicketComment> ListCommentsByTicketID(int64_t ticket_id,
                                                            bool include_internal) = 0;
};

class Repository : public Store {
 public:
  // now: the clock of the day in ticket numbers.
  Repository(std::shared_ptr<database::DBTX> pool,
             std::function<timeutil::TimePoint()> now = nullptr);

  Ticket CreateTicket(Ticket t) override;
  Ticket GetTicketByID(int64_t id) override;
  std::vector<Ticket> ListTickets(const ListTicketsFilter& f, int64_t& total) override;
  Ticket UpdateTicket(int64_t id, const UpdateTicketRequest& u) override;
  TicketComment CreateComment(TicketComment c) override;
  std::vector<TicketComment> ListCommentsByTicketID(int64_t ticket_id,
                                                    bool include_internal) override;

 private:
  std::shared_ptr<database::DBTX> pool_;
  std::function<timeutil::TimePoint()> now_;
};

// "TKT-YYYYMMDD-" of the day seven hours ahead of UTC at that time.
std::string NumberPrefix(timeutil::TimePoint at);

}  // namespace tickets
