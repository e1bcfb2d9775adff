#pragma once
// Support tickets as the composition root builds them: the repository, the
// service with the shared mailer, the support mailbox and its notices queued
// on a small bounded pool of their own, and the handler.
#include <memory>

#include "internal/tickets/handler.hpp"
#include "pkg/config/config.hpp"

namespace database {
class Pool;
}
namespace mailer {
class Mailer;
}
namespace logger {
class Logger;
}

namespace app {

std::shared_ptr<const tickets::Handler> BuildTickets(const config::Config& cfg,
                                                     std::shared_ptr<database::Pool> pool,
                                                     std::shared_ptr<const mailer::Mailer> mail,
                                                     std::shared_ptr<const logger::Logger> log);

}  // namespace app
