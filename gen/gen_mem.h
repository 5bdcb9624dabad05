/*
 * gen_mem.h - the tracked allocator.
 *
 * Every block of the library and of its hosts carries guard words before and
 * after the caller's bytes and is registered in one process-wide allocation
 * table with the allocating source file and line, its holder (link) count,
 * serial number and move count.  The module owns that table, the statistics
 * record, the failure code and the replaceable manager table.
 *
 * Block layout: start guard (32 bits, 0x23242526), block size (64 bits),
 * caller's bytes (request rounded up to 4), table index (64 bits), end guard.
 * The caller's pointer is 12 bytes past the 16-byte-aligned block.
 *
 * Thread safety: allocation, reallocation and release may run on any thread
 * (registration runs under one process-wide lock).  Link add, link get, the
 * failure code and the settings are not locked.
 */
#ifndef GEN_MEM_H
#define GEN_MEM_H

#include "gen.h"

GEN_EXTERN_C_BEGIN

#define GEN_MEM_GUARD       0x23242526u
#define GEN_MEM_LIMIT       17179869176LL   /* 2^34 - 8: the largest single request */

typedef struct gen_mem_info {
    int64_t  alloc_num;     /* registered blocks now */
    int64_t  alloc_size;    /* sum of their block sizes, overhead included */
    uint64_t high_address;  /* highest block end address ever registered */
    int64_t  table_size;    /* entries of the table at the last registration */
    uint32_t serial;        /* serial numbers handed out so far */
    int32_t  lfh_flag;      /* low-fragmentation switch (see gen__mem_set_lfh_flag) */
} gen_mem_info;

/* The six operations of a memory manager, in this order. */
typedef void *(*gen_mem_malloc_fn)(int64_t size, int kind, const char *file, int line);
typedef void *(*gen_mem_calloc_fn)(int64_t count, int64_t elsize, int kind, const char *file, int line);
typedef void *(*gen_mem_realloc_fn)(void *p, int64_t size, int kind, const char *file, int line);
typedef int   (*gen_mem_free_fn)(void *p, int kind, const char *file, int line);
typedef int   (*gen_mem_link_add_fn)(void *p);
typedef int   (*gen_mem_link_get_fn)(void *p, uint32_t *link_count);

typedef struct gen_mem_manager {
    gen_mem_malloc_fn   malloc_fn;
    gen_mem_calloc_fn   calloc_fn;
    gen_mem_realloc_fn  realloc_fn;
    gen_mem_free_fn     free_fn;
    gen_mem_link_add_fn link_add_fn;
    gen_mem_link_get_fn link_get_fn;
} gen_mem_manager;

/* Allocation returns the caller's bytes, or null after its reports (see
 * the failure code).  The caller releases with gen__mem_free. */
GEN_API void *gen__mem_malloc(int64_t size, int kind, const char *file, int line);
GEN_API void *gen__mem_calloc(int64_t count, int64_t elsize, int kind, const char *file, int line);
/* p may be null.  On failure null is returned and p must not be used again. */
GEN_API void *gen__mem_realloc(void *p, int64_t size, int kind, const char *file, int line);
/* Gives up one holder; the block is released with its last holder.
 * Always returns 0; failures are reported in the log and the failure code. */
GEN_API int   gen__mem_free(void *p, int kind, const char *file, int line);
/* Adds one holder: 0, 1002 (bad block or guard), 1003 (not in the table). */
GEN_API int   gen__mem_link_add(void *p);
/* Stores the holder count (0 for a null pointer): 0, 1001, 1002, 1003;
 * *link_count is untouched on failure. */
GEN_API int   gen__mem_link_get(void *p, uint32_t *link_count);
/* True when the block behind p is damaged or its table index is out of range. */
GEN_API int   gen__mem_pointer_ok(void *p);

/* Sets the recording switch and resets the failure code to 0. */
GEN_API void  gen__mem_set_failure_code(unsigned char on);
/* Stores the failure code (0 none, 1 failed allocation/release, 2 damaged guard). */
GEN_API int   gen__mem_get_failure_code(int *code);
/* Copies the statistics; 1001 (out untouched) when the pointer fails the check. */
GEN_API int   gen__mem_get_info(gen_mem_info *info);

/* Replaces the manager for the rest of the process (the table is copied). */
GEN_API int   gen__mem_set_external_manager(const gen_mem_manager *mgr);
GEN_API int   gen__mem_set_heap_size(const char *megabytes);
GEN_API void  gen__mem_set_lfh_flag(int flag);

GEN_API void *gen__mem_memcpy(void *dest, const void *src, int64_t size);
GEN_API void *gen__mem_memmove(void *dest, const void *src, int64_t size);
GEN_API int   gen__mem_move(void *dest, const void *src, int size);

/* Allocation with the caller's place, as the library's own code calls it. */
#define GEN_MALLOC(n)      gen__mem_malloc((int64_t)(n), 1, GEN_FILE, __LINE__)
#define GEN_CALLOC(c, s)   gen__mem_calloc((int64_t)(c), (int64_t)(s), 1, GEN_FILE, __LINE__)
#define GEN_REALLOC(p, n)  gen__mem_realloc((p), (int64_t)(n), 1, GEN_FILE, __LINE__)
#define GEN_FREE(p)        gen__mem_free((p), 1, GEN_FILE, __LINE__)

GEN_EXTERN_C_END

#endif
