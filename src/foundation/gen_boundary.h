// gen_boundary.h - what an exported operation does with a C++ exception
// caught at its boundary (not installed).
#pragma once

#include "gen/gen_base.h"

#include <new>

namespace gen_boundary {

// Turns the exception being handled into the module's status, so that no
// C++ exception leaves the library: memory that runs out inside the standard
// library becomes nomem_status, anything else (a failure of a thread or lock
// primitive) internal_status.  The report names the condition that failed
// ("memory_available" or "no_exception") at file and line, the place in the
// calling module.  Call only from inside a catch handler.
inline int exception_status(int nomem_status, int internal_status, const char *file, int line) noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
        gen__log_report_check("memory_available", file, line);
        return nomem_status;
    } catch (...) {
        gen__log_report_check("no_exception", file, line);
        return internal_status;
    }
}

}  // namespace gen_boundary
