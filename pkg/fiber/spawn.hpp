#pragma once
// Starting coroutines; only the event loops' owner (the HTTP server) needs it.
#include <boost/asio/any_io_executor.hpp>
#include <functional>

#include "pkg/fiber/fiber.hpp"

namespace fiber {

// Runs fn as a coroutine on the executor, with the request deadline that
// Deadline() answers inside it. fn must not throw.
void Spawn(const boost::asio::any_io_executor& ex, std::function<void()> fn,
           Clock::time_point deadline = Clock::time_point::max());

// Inside a catch (...): rethrows the exception being handled when it is a
// coroutine's forced unwind (its loop dropped it while it waited), which no
// catch may end and no other coroutine may rethrow; returns otherwise.
void RethrowIfUnwinding();

}  // namespace fiber
