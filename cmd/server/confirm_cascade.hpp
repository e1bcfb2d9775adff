#pragma once
// The confirm cascade lives in sales; the composition root installs its ports
// and starts its replay beside the server.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "cmd/server/background.hpp"
#include "internal/sales/confirm_cascade.hpp"

namespace app {

using sales::CascadeDeps;
using sales::CreateDeliveryOrderPort;
using sales::CreateInvoicePort;
using sales::DeliveryLine;
using sales::DeliveryOrderRequest;
using sales::MembershipPort;
using sales::MembershipView;
using sales::NoPointsOnConfirm;
using sales::OrderConfirmCascade;
using sales::ReplayConfirmCascade;

// Starts the replay as a background task once `wait` returns true (false: a
// stop came first, and nothing runs).
using BackfillWait = std::function<bool(const std::stop_token&)>;
void StartConfirmCascadeBackfill(BackgroundTasks& tasks, std::shared_ptr<database::Pool> pool,
                                 sales::ConfirmHook hook, BackfillWait wait);
// The wait used at start-up: the delay, cut short by a stop.
BackfillWait SleepFor(std::chrono::milliseconds delay);

}  // namespace app
