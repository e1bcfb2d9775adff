#include "cmd/server/tickets_wiring.hpp"

#include <functional>

#include "pkg/database/database.hpp"
#include "pkg/httpserver/workerpool.hpp"

namespace app {

namespace {
// Notices wait on the mail server for up to 15 seconds each; a few threads
// and a bounded queue keep a burst from holding more than that.
constexpr int kMailThreads = 4;
constexpr size_t kMailQueue = 1000;
}  // namespace

std::shared_ptr<const tickets::Handler> BuildTickets(const config::Config& cfg,
                                                     std::shared_ptr<database::Pool> pool,
                                                     std::shared_ptr<const mailer::Mailer> mail,
                                                     std::shared_ptr<const logger::Logger> log) {
  // Lives as long as the process: notices still queued at shut-down are lost.
  static auto* mail_pool = [] {
    auto* p = new httpserver::WorkerPool(kMailThreads, kMailQueue);
    p->Expose("mail");
    return p;
  }();
  tickets::NoticeOptions notices;
  notices.mailer = std::move(mail);
  notices.support_email = cfg.SupportEmail;
  notices.run_async = [](std::function<void()> job) { return mail_pool->TryPost(std::move(job)); };
  notices.log = std::move(log);
  return std::make_shared<const tickets::Handler>(std::make_shared<const tickets::Service>(
      std::make_shared<tickets::Repository>(std::move(pool)), std::move(notices)));
}

}  // namespace app
