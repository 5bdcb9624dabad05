/*
 * gen_mem.h - the tracked allocator.
 *
 * Every block of the library and of its hosts carries guard words before and
 * after the caller's bytes and is registered in one process-wide allocation
 * table with the allocating source file and line, its holder (link) count,
 * serial number and move count.  The module owns that table, the statistics
 * record, the failure code, the settings of the heap and the replaceable
 * manager table through which the four allocation operations and the two
 * link operations dispatch.
 *
 * Block layout (a request of n bytes takes (n rounded up to 4) +
 * GEN_MEM_OVERHEAD = 28 bytes):
 *   offset 0        start guard  (32 bits, 0x23242526)
 *   offset 4        pad word     (32 bits, 0)
 *   offset 8        block size   (64 bits, signed, the whole block)
 *   offset 16       caller's bytes (the address handed out)
 *   size - 12       table index  (64 bits, signed, -1 while unregistered)
 *   size - 4        end guard    (32 bits, 0x23242526)
 * The block itself is 16-byte aligned and so is the caller's pointer
 * (GEN_MEM_ALIGN, alignof(max_align_t)): blocks may hold pointers, 8-byte
 * numbers and any other type at their start.
 *
 * The allocation table grows by 100,000 entries at a time and never shrinks.
 * Free entries form a list: a new stretch is chained in ascending order, a
 * released entry is pushed at the head (the most recently released entry is
 * reused first).  The first block of the process gets index 0.
 *
 * A single request may not exceed GEN_MEM_LIMIT bytes.
 *
 * Thread safety: allocation, reallocation, release and the link operations
 * may run on any thread.  The table's shared parts (growth, the free list,
 * the statistics) are guarded by one process-wide lock; each thread keeps a
 * small cache of free entries and its share of the statistics, so that most
 * registrations and releases do not take the lock.  gen__mem_get_info sums
 * the statistics under the lock.  Holders of one block on several threads
 * may release it concurrently; adding links to a block while another thread
 * gives up its last holder is the callers' race.  The failure code and the
 * settings are plain process-wide values; set the settings and the external
 * manager before other threads allocate.
 *
 * Fork: the allocator holds its lock across fork(), so a child forked while
 * other threads allocate starts with a working allocator.  Blocks that the
 * other threads held stay registered in the child (and count in its
 * statistics); the free table entries those threads kept for themselves (at
 * most 64 each) are not used again in the child.
 */
#ifndef GEN_MEM_H
#define GEN_MEM_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

#define GEN_MEM_GUARD       0x23242526      /* start and end guard word */
#define GEN_MEM_OVERHEAD    28              /* bytes a block adds to the rounded request */
#define GEN_MEM_ALIGN       16              /* alignment of every caller's pointer */
#define GEN_MEM_LIMIT       17179869176LL   /* 2^34 - 8: the largest single request */

/* Statistics of the built-in manager. */
typedef struct gen_mem_info {
    int64_t  alloc_num;     /* registered blocks now */
    int64_t  alloc_size;    /* sum of their block sizes, overhead included */
    uint64_t high_address;  /* highest block end address ever registered */
    int64_t  table_size;    /* entries of the table at the last registration */
    uint32_t serial;        /* serial numbers handed out so far */
    int32_t  lfh_flag;      /* value given to gen__mem_set_lfh_flag (0 when never set) */
} gen_mem_info;

/* The six operations of a memory manager, in this order.  kind, file and
 * line are those given to the exported operations, unchanged. */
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

/* Allocates size bytes (kind is passed to the manager; the built-in one
 * registers every block whatever its value).  Returns the caller's bytes,
 * released by the caller with gen__mem_free; null after its reports (a size
 * above GEN_MEM_LIMIT, a negative size, a refusal of the heap) with the
 * failure code set to 1 when recording is on.  Size 0 is reported and still
 * gives a usable (empty) block.  Thread-safe. */
GEN_API void *gen__mem_malloc(int64_t size, int kind, const char *file, int line);
/* As gen__mem_malloc for count * elsize bytes, all zero. */
GEN_API void *gen__mem_calloc(int64_t count, int64_t elsize, int kind, const char *file, int line);
/* Resizes the block behind p (null p: a new block).  When other holders
 * share the block, they keep the old block and the caller gets a copy.  On
 * failure null is returned, the caller's holding of p is given up and p
 * must not be used again.  Thread-safe. */
GEN_API void *gen__mem_realloc(void *p, int64_t size, int kind, const char *file, int line);
/* Gives up one holder; the block goes back to the heap with its last
 * holder.  Always returns 0; failures (bad pointer, damaged guard, unknown
 * block) are reported in the log and the failure code, and a damaged or
 * unknown block is left alone.  Thread-safe. */
GEN_API int   gen__mem_free(void *p, int kind, const char *file, int line);
/* Adds one holder: 0, 1002 (bad block address or damaged guard), 1003 (the
 * table does not know the block).  Callers that share one block between
 * threads serialise their link calls on it. */
GEN_API int   gen__mem_link_add(void *p);
/* Stores the holder count in *link_count (0 for a null p): 0, 1001 (p of 1
 * to 1000 or a bad link_count pointer), 1002, 1003; *link_count is untouched
 * on failure. */
GEN_API int   gen__mem_link_get(void *p, uint32_t *link_count);
/* True when the block behind p (p > 1000) is damaged (guard word, size) or
 * its table index is out of range; false for p <= 1000 and sound blocks.
 * Reads only the block.  Thread-safe. */
GEN_API int   gen__mem_pointer_ok(void *p);

/* Sets the recording switch of the failure code and resets the code to 0. */
GEN_API void  gen__mem_set_failure_code(unsigned char on);
/* Stores the failure code (0 none, 1 failed allocation, reallocation or
 * release, 2 damaged guard) in *code and returns 0; with recording off it
 * first reports "set_gmf_code".  1001 (nothing stored) for a bad pointer. */
GEN_API int   gen__mem_get_failure_code(int *code);
/* Copies the statistics to *mem_info_p and returns 0; 1001 (nothing
 * stored) when the pointer fails the check. */
GEN_API int   gen__mem_get_info(gen_mem_info *mem_info_p);

/* Copies the six operations of *mgr into the manager table, which then
 * replaces the built-in one (the statistics, validation and pointer checks
 * keep working on the built-in structures).  Returns 0; 1001 when mgr or one
 * of its operations fails the pointer check (the table is left as it was).
 * Call it before other threads allocate. */
GEN_API int   gen__mem_set_external_manager(const gen_mem_manager *mgr);
/* The built-in manager's table (static, never freed): an external manager
 * may forward to it, and installing it again restores the built-in
 * behaviour. */
GEN_API const gen_mem_manager *gen__mem_get_builtin_manager(void);
/* Reads a number of megabytes from the text (as atoi), clamps it to 1..1000,
 * stores it as the heap's initial size and returns it; read only when the
 * heap is created (first allocation).  A text that fails the pointer check
 * is reported and the stored value (0 when never set) is returned. */
GEN_API int   gen__mem_set_heap_size(const char *megabytes);
/* Stores the switch: non-zero keeps the heap out of low-fragmentation mode
 * (read only when the heap is created). */
GEN_API void  gen__mem_set_lfh_flag(int flag);

/* Copy size bytes; null at once for size 0, null after a report for a bad
 * pointer or a negative size.  memmove tolerates overlap. */
GEN_API void *gen__mem_memcpy(void *dest, const void *src, int64_t size);
GEN_API void *gen__mem_memmove(void *dest, const void *src, int64_t size);
/* Moves size bytes with overlap allowed: 0 (also for size 0), 1001 after a
 * report for a bad pointer or a negative size. */
GEN_API int   gen__mem_move(void *dest, const void *src, int size);

/* Allocation with the caller's place, as the library's own code calls it. */
#define GEN_MALLOC(n)      gen__mem_malloc((int64_t)(n), 1, GEN_FILE, __LINE__)
#define GEN_CALLOC(c, s)   gen__mem_calloc((int64_t)(c), (int64_t)(s), 1, GEN_FILE, __LINE__)
#define GEN_REALLOC(p, n)  gen__mem_realloc((p), (int64_t)(n), 1, GEN_FILE, __LINE__)
#define GEN_FREE(p)        gen__mem_free((p), 1, GEN_FILE, __LINE__)

/* ------------------------------------------------------------------------
 * Memory reports, marks and validation.  These read the allocation table
 * under the manager's lock; entries that other threads fill or clear at the
 * same moment may show either way, so hosts run them while no other thread
 * allocates.  Output goes to standard output (summary, marks) or to the log
 * at level 0 (validation: shown with LOG_SEVERITY=DEBUG).
 * ------------------------------------------------------------------------ */

/* Writes the memory file: one line per live, unmarked block ("%7lld Mem
 * %7d: r=%3d s=%6lld %s - %d": table index, serial, moves, block size with
 * overhead, source file and line), then "Number of slots in buffer : %lld"
 * and the summary line; logs "Memory file written to: %s" under "MEMORY"
 * and unmarks every block.  A null or empty path makes a temporary file
 * "mem-peridot..." in the installation's temporary directory.  Returns 0;
 * 1001 when the file cannot be opened ("fp != ((void *)0)") or written; the
 * temporary-name status. */
GEN_API int gen__mem_report(const char *path);
/* gen__mem_report to a new temporary file. */
GEN_API int gen__mem_log(void);

/* Writes "%6lld Segs - %10lld bytes - %10lld highest\n" (blocks, bytes,
 * highest block end address) into dst (at least 200 bytes); returns the
 * characters written (0 for a bad dst). */
GEN_API int mem_log_summary(char *dst);
/* Prints the summary line on standard output and flushes it. */
GEN_API void gen__mem_print_info(void);

/* Counts taken for gen__mem_print_info2. */
typedef struct gen_mem_snapshot {
    int64_t alloc_num;
    int64_t alloc_size;
} gen_mem_snapshot;
/* With the debug topic "gen_mem" on: prints "%ld (%ld) allocations of %ld
 * (%ld) bytes" (blocks and bytes since the snapshot and now), or the
 * summary without a snapshot.  Nothing otherwise. */
GEN_API void gen__mem_print_info2(const gen_mem_snapshot *snapshot);

/* Unmarks every block; with flag set then marks them all, so the next
 * memory file lists only blocks allocated afterwards, and prints the counts
 * of live blocks by the digits of their size and "%lld Segs (%d
 * allocations) will not be listed in the next memory report". */
GEN_API void gen__mem_mark(unsigned char flag);

/* Checks every registered block (guards, table index, size) and writes,
 * at level 0, a line per failure with a detail section per damaged block
 * and the totals.  Returns the number of damaged blocks.  A block larger
 * than 10,000,000 bytes counts as damaged only when its size is beyond the
 * manager's own limit. */
GEN_API int gen__mem_validate(void);

/* Gives the allocation table back to the heap at the end of the process;
 * blocks registered before can no longer be released.  Returns 0. */
GEN_API int gen__mem_free_malloc_buf(void);
/* Returns unused heap memory to the system (malloc_trim) and gives the
 * heap's free bytes (mallinfo2's fordblks: an approximation of the largest
 * free block). */
GEN_API int64_t gen__mem_heap_compact(void);

/* One of 32 pool records, handed out in order and never taken back. */
typedef struct gen_mem_pool_rec {
    void *p;
    int32_t a;
    int32_t b;
} gen_mem_pool_rec;
/* *pool_p receives the next pool record, cleared.  Returns 0; 1001 after
 * the report "pools_inited < 32" when all are taken, or for a bad
 * pointer. */
GEN_API int gen__mem_pool_add_type(gen_mem_pool_rec **pool_p);

GEN_EXTERN_C_END

#endif
