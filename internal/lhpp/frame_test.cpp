// The edit frame without a database: id lists and the retry after
// serialization failures and deadlocks, with the pause injected.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "internal/lhpp/fixture_ports.hpp"
#include "internal/lhpp/service.hpp"
#include "pkg/database/pgerror.hpp"

namespace lhpp {
namespace {

using std::chrono::milliseconds;

// Builds a database error that differs between tests only in its SQLSTATE code, the part by which
// the frame decides whether to retry.
database::PgError Pg(const char* code) {
  return database::PgError({.severity = "ERROR", .code = code, .message = "boom"});
}

struct Recorded {
  std::vector<milliseconds> pauses;
};

// The pauses are noted instead of slept, so the tests can check their lengths without waiting. The
// callback keeps a reference to `r`, which must therefore outlive the service.
Service WithRecordedPauses(Recorded& r, bool go_on = true) {
  Service s(nullptr, nullptr, UnusedPorts());
  s.WithPause([&r, go_on](milliseconds d, const std::stop_token&) {
    r.pauses.push_back(d);
    return go_on;
  });
  return s;
}

// The sheets pay and read a user's own sheets through their ports: a
// service without either is refused when it is built.
TEST(Ports, WithoutThePayerOrTheEmployeeLookupTheServiceIsRefused) {
  Ports no_payer = UnusedPorts();
  no_payer.pay = nullptr;
  Ports no_lookup = UnusedPorts();
  no_lookup.employees = nullptr;
  EXPECT_THROW(Service(nullptr, nullptr, no_payer), std::invalid_argument);
  EXPECT_THROW(Service(nullptr, nullptr, no_lookup), std::invalid_argument);
}

TEST(UniqueSortedIDs, DropsZerosAndRepeatsAndSorts) {
  // Only zero counts as no id; the last case shows that a negative one is kept and sorted first.
  EXPECT_EQ(UniqueSortedIDs({7, 0, 7, 3}), (std::vector<int64_t>{3, 7}));
  EXPECT_EQ(UniqueSortedIDs({0, 0}), (std::vector<int64_t>{}));
  EXPECT_EQ(UniqueSortedIDs({5, -2, 5}), (std::vector<int64_t>{-2, 5}));
}

TEST(WithMutationRetry, RetriesSerializationFailuresAndDeadlocks) {
  for (const char* code : {"40P01", "40001"}) {
    Recorded r;
    const Service s = WithRecordedPauses(r);
    int runs = 0;
    s.WithMutationRetry({}, [&] {
      // Attempts 1 and 2 throw and the third succeeds. The wrapping checks that the code is found
      // beneath an outer error.
      if (++runs < 3) throw errors::Wrap("edit", Pg(code));
    });
    EXPECT_EQ(runs, 3) << code;
    // Three attempts have two pauses between them, the second twice the first.
    EXPECT_EQ(r.pauses, (std::vector<milliseconds>{milliseconds(25), milliseconds(50)})) << code;
  }
}

TEST(WithMutationRetry, GivesUpAfterThreeAttempts) {
  Recorded r;
  const Service s = WithRecordedPauses(r);
  int runs = 0;
  try {
    s.WithMutationRetry({}, [&] {
      ++runs;
      // The codes alternate, deadlock, serialization failure, deadlock, to show that both kinds
      // draw on one attempt limit.
      throw Pg(runs == 2 ? "40001" : "40P01");
    });
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrBusy));
    EXPECT_STREQ(e.what(), "LHPP sedang berubah; coba lagi");
  }
  EXPECT_EQ(runs, 3);
}

TEST(WithMutationRetry, OtherErrorsPassAtOnce) {
  Recorded r;
  const Service s = WithRecordedPauses(r);
  // A domain error, a unique violation (23505) and a lock that was not available (55P03): none of
  // them may be repeated or turned into ErrBusy.
  const std::function<void()> throwers[] = {
      [] { throw errors::Error(ErrGroupNotFound); },
      [] { throw Pg("23505"); },
      [] { throw Pg("55P03"); },
  };
  for (const auto& thrower : throwers) {
    int runs = 0;
    try {
      s.WithMutationRetry({}, [&] {
        ++runs;
        thrower();
      });
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_FALSE(errors::Is(e, ErrBusy)) << e.what();
    }
    EXPECT_EQ(runs, 1);
  }
  EXPECT_TRUE(r.pauses.empty());
}

TEST(WithMutationRetry, AnEndedRequestStopsDuringThePause) {
  // With the real pause: a stop requested before the pause returns at once.
  Service s(nullptr, nullptr, UnusedPorts());
  std::stop_source stop;
  int runs = 0;
  try {
    s.WithMutationRetry(stop.get_token(), [&] {
      ++runs;
      // The stop comes while the edit runs, so the pause that follows starts with the token
      // already stopped.
      stop.request_stop();
      throw Pg("40P01");
    });
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrCancelled)) << e.what();
  }
  // The edit must not run again once the request has ended.
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(SleepUnlessStopped(std::chrono::hours(1), stop.get_token()));

  // A stop from another thread ends an hour's pause.
  std::stop_source later;
  std::thread stopper([&] { later.request_stop(); });
  // The stop may arrive before or during the sleep; either way the call must return false rather
  // than wait out the hour.
  EXPECT_FALSE(SleepUnlessStopped(std::chrono::hours(1), later.get_token()));
  stopper.join();
}

TEST(ParseGroupDate, NamesTheTextItCouldNotRead) {
  EXPECT_EQ(ParseGroupDate("2026-03-31"), date::year{2026} / 3 / 31);
  // In turn: missing zero padding, a day that does not exist, no text, and the day written first.
  for (const char* bad : {"2026-3-5", "2026-02-30", "", "31-03-2026"}) {
    try {
      ParseGroupDate(bad);
      ADD_FAILURE() << bad;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrBadGroupDate));
      // rfind from position 0 only matches at the start, so this checks the prefix and leaves the
      // cause after it open.
      EXPECT_EQ(std::string(e.what()).rfind("lhpp: bad group date \"" + std::string(bad) + "\": ", 0),
                0u)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace lhpp
