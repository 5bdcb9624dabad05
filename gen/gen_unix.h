/*
 * gen_unix.h - thin wrappers of operating-system calls and paths.
 */
#ifndef GEN_UNIX_H
#define GEN_UNIX_H

#include "gen.h"

GEN_EXTERN_C_BEGIN

#include <sys/types.h>
GEN_API int gen__unix_open(const char *path, int flags);
GEN_API int gen__unix_open_mode(const char *path, int flags, int mode);
GEN_API int gen__unix_close(int fd);
GEN_API int64_t gen__unix_read(int fd, void *buf, int64_t count);
GEN_API int64_t gen__unix_write(int fd, const void *buf, int64_t count);
GEN_API int64_t gen__unix_lseek(int fd, int64_t offset, int origin);
GEN_API int gen__unix_unlink(const char *path);
/* Value of name, or null when name is null/empty, unset, or the value is empty. */
GEN_API const char *gen__unix_getenv(const char *name);
GEN_API int gen__unix_getpid(void);

GEN_EXTERN_C_END

#endif
