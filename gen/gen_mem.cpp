// Placeholder allocator: the C runtime heap.  Replaced by the tracked allocator.
#include <gen.h>

#include <cstdlib>

extern "C" {
GEN_API void *gen__mem_malloc(int64_t size, int, const char *, int) { return malloc(size ? size : 1); }
GEN_API void *gen__mem_calloc(int64_t c, int64_t s, int, const char *, int) { return calloc(c ? c : 1, s ? s : 1); }
GEN_API void *gen__mem_realloc(void *p, int64_t size, int, const char *, int) { return realloc(p, size ? size : 1); }
GEN_API int gen__mem_free(void *p, int, const char *, int) { free(p); return 0; }
}
