#pragma once
// For test helpers only: the library that defines ERP_TEST_SUPPORT is linked
// by tests alone, so server code cannot take the allowance below.
#if !defined(ERP_TEST_SUPPORT) && !defined(ERP_DATABASE_SOURCE)
#error "the nested-acquire allowance is for test helpers only"
#endif

namespace database {

// While alive, the coroutine (the thread outside one) that made it may hold a
// pooled connection and ask the same pool for another although
// ERP_DB_REFUSE_NESTED_ACQUIRE=1 refuses that: a test that holds a row in its
// own transaction and looks at the database while a request waits for it.
class NestedAcquireAllowance {
 public:
  NestedAcquireAllowance();
  ~NestedAcquireAllowance();
  NestedAcquireAllowance(const NestedAcquireAllowance&) = delete;
  NestedAcquireAllowance& operator=(const NestedAcquireAllowance&) = delete;

 private:
  const void* self_;
};

}  // namespace database
