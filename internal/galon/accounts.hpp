#pragma once
// The accounts the depot's journals post to, checked at start.
namespace database {
class DBTX;
}
namespace logger {
class Logger;
}

namespace galon {

// An error is logged for each account that is missing or not postable, since
// every completion would be refused; a failed read is logged too.
void CheckGalonAccounts(database::DBTX& db, const logger::Logger& log);

}  // namespace galon
