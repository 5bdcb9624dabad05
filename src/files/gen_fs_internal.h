// gen_fs_internal.h - helpers shared by the gen_fs sources for copying,
// deleting, protected files, temporary names and inspection (not
// installed).
#pragma once

#include "gen/gen_base.h"
#include "gen/gen_log.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace gen_fs_files {

// The file error report: the operating system's last error number and the
// path that caused it.  errno is left as err, so that a system-call report
// may follow.
inline void file_error(int err, const char *path)
{
    gen__log_write("INTERNAL", GEN_KEY("gen_fs", 4303, "file/dir causing error #%d : %s"), err,
                   path ? path : "");
    errno = err;
}

// The system-call report for a call that failed with err.
#define GEN_FS_SYSERR(call, err) (errno = (err), GEN_SYSERR(call))

// The report of memory that the C++ runtime could not give, in the words of
// the growth checks.
inline void report_no_memory()
{
    const void *_new_buf = nullptr;
    (void)GEN_ASSERT(GEN_PTR_OK(_new_buf));
}

// Runs body (returning a status) so that no C++ exception leaves it.
template <typename F>
int no_throw(F &&body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    report_no_memory();
    return GEN_FS_NOMEM;
}

// Writes len bytes of data to path so that the old file stays whole until
// the new one is complete: the bytes go to a new file beside path (created
// exclusively, never through a link), are flushed to the disk, and the new
// file is renamed over path only then; it takes the old file's permission
// bits (a new file gets 0666 less the umask).  Any failure removes the new
// file and leaves path as it was.  0, 2008 (cannot create / put in place),
// 2010 (write, sync or close failed), after the reports.  Defined in
// gen_fs_copy.cpp.
int write_replace(const char *path, const void *data, int64_t len);

// The copy behind gen__fs_copy_file; with move the target takes the
// source's permission bits and its name is always replaced (never written
// through a link); in_tree makes a missing target at its name at once,
// unsynced (the tree copy syncs the file system at its end).  Defined in
// gen_fs_copy.cpp.
int copy_file(const char *src, const char *dst, bool move, bool in_tree = false);

}  // namespace gen_fs_files

namespace gen_fs_files {

// True when the host has given the gzip program's path (gen__fs_set_vars).
bool gzip_program_set();

}  // namespace gen_fs_files
