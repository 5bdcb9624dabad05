// Allocation-failure injection for tests.
//
// gentest::MemFail installs an external memory manager (through
// gen__mem_set_external_manager) that forwards every operation to the
// built-in manager and makes chosen allocation calls fail, so that a test can
// drive the allocation-failure path of any operation:
//
//   gentest::MemFail fail(3);          // the 3rd allocation call from now fails
//   EXPECT_EQ(gen__xxx_do(...), GEN_XXX_NOMEM);
//   EXPECT_EQ(fail.failed(), 1);
//
// Allocation calls are gen__mem_malloc, gen__mem_calloc and gen__mem_realloc
// (counted together, from 1).  A failed call returns null and makes no report
// of its own.  A failed realloc of a non-null pointer gives up the caller's
// holding of that pointer (as the built-in manager does when it fails after
// taking the caller's holding), so the caller must not use it again.
//
// Only one MemFail may be alive at a time; the destructor puts the built-in
// manager back.  The counters are atomic, so the manager may be called from
// several threads.
#pragma once

#include <gen.h>

namespace gentest {

class MemFail {
public:
    // fail_at 0 fails nothing (the manager only counts); with every_after set,
    // every allocation call from the fail_at-th on fails.
    explicit MemFail(int fail_at = 0, bool every_after = false);
    ~MemFail();
    MemFail(const MemFail &) = delete;
    MemFail &operator=(const MemFail &) = delete;

    // Restarts the counters and chooses the next call to fail (counted from
    // this call on).
    void fail_at(int n, bool every_after = false);

    int allocs() const;   // allocation calls seen (failed ones included)
    int frees() const;    // gen__mem_free calls seen
    int failed() const;   // allocation calls made to fail
};

}  // namespace gentest
