// OS call wrappers.  For now the descriptor, environment and process-id
// calls the log needs.
#include <gen.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern "C" {

// Flags that create a file, such as O_CREAT, need gen__unix_open_mode, since open then reads a
// third argument.
GEN_API int gen__unix_open(const char *path, int flags) { return open(path, flags); }
GEN_API int gen__unix_open_mode(const char *path, int flags, int mode) { return open(path, flags, mode); }
// A negative descriptor, as a failed open returns, yields 0 without a system call.
GEN_API int gen__unix_close(int fd) { return fd < 0 ? 0 : close(fd); }
GEN_API int64_t gen__unix_read(int fd, void *buf, int64_t count) { return read(fd, buf, (size_t)count); }
// May write fewer than count bytes; there is no retry loop, so the caller must continue.
GEN_API int64_t gen__unix_write(int fd, const void *buf, int64_t count) { return write(fd, buf, (size_t)count); }
GEN_API int64_t gen__unix_lseek(int fd, int64_t offset, int origin) { return lseek(fd, offset, origin); }
GEN_API int gen__unix_unlink(const char *path) { return unlink(path); }
GEN_API int gen__unix_getpid(void) { return (int)getpid(); }

GEN_API const char *gen__unix_getenv(const char *name)
{
    if (!name || !*name)
        return nullptr;
    const char *v = getenv(name);
    // Points into the environment itself, not a copy; a later setenv or putenv may invalidate it.
    return v && *v ? v : nullptr;
}

}
