/*
 * gen/gen_base.h - the calling convention every module of libgen shares.
 *
 * Owns:
 *   - the export marker (GEN_API) and the printf-format attribute,
 *   - the status codes of every module (0 is success, each module has a block
 *     of its own; base + 1 is the module's internal error),
 *   - the pointer-validity rule (a pointer is valid when its value, read as an
 *     unsigned 64-bit number, is greater than 1000),
 *   - the argument-check, invariant, system-error and status-trace helpers
 *     and the report functions behind them (implemented by the log),
 *   - the message-key helper.
 *
 * gen.h includes it first; every module header includes it.  Plain C.
 */
#ifndef GEN_BASE_H
#define GEN_BASE_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* The version of this interface; gen__ver_library_version() tells the
 * version of the library a host runs with. */
#define GEN_VERSION_MAJOR 1
#define GEN_VERSION_MINOR 1
#define GEN_VERSION_PATCH 0
#define GEN_VERSION_STRING "1.1.0"

/* GEN_API marks an exported operation: exported while the library builds
 * (GEN_BUILDING_LIBRARY), imported by hosts. */
#if defined(_WIN32)
#  if defined(GEN_BUILDING_LIBRARY)
#    define GEN_API __declspec(dllexport)
#  else
#    define GEN_API __declspec(dllimport)
#  endif
#elif defined(GEN_BUILDING_LIBRARY)
#  define GEN_API __attribute__((visibility("default")))
#else
#  define GEN_API
#endif

/* printf-like operations: the compiler checks the arguments against the
 * format (argument fmt_index, first variable argument first_arg). */
#if defined(__GNUC__) || defined(__clang__)
#  define GEN_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#  define GEN_PRINTF(fmt_index, first_arg)
#endif

#ifdef __cplusplus
#  define GEN_EXTERN_C_BEGIN extern "C" {
#  define GEN_EXTERN_C_END }
#else
#  define GEN_EXTERN_C_BEGIN
#  define GEN_EXTERN_C_END
#endif

/* The unsigned 64-bit type of the pointer rule.  Reports quote it as
 * "ullong", the name the check convention writes. */
typedef unsigned long long gen_ullong;

/* ------------------------------------------------------------------------
 * Status codes.  A status is a signed 32-bit integer; 0 is success.  A
 * status is passed up unchanged, so a caller may return a code of another
 * module's block.
 * ------------------------------------------------------------------------ */
#define GEN_OK 0

/* gen_str */
#define GEN_STR_INTERNAL          1     /* failed check or internal error */
#define GEN_STR_NOMEM             2     /* memory could not be obtained */
#define GEN_STR_FAILED            3     /* the operation's own failure */

/* gen_mem */
#define GEN_MEM_INTERNAL          1001  /* failed check or internal error */
#define GEN_MEM_BAD_BLOCK         1002  /* pointer fails the check in free/realloc, or damaged guard */
#define GEN_MEM_NOT_FOUND         1003  /* pointer not found in the allocation table */

/* gen_ver (shares 1001 with gen_mem) */
#define GEN_VER_INTERNAL          1001

/* gen_fs */
#define GEN_FS_INTERNAL           2001  /* failed check, bad argument, failed system call */
#define GEN_FS_NO_SIZE            2003  /* size cannot be determined / not found / missing program */
#define GEN_FS_NO_STAT            2004  /* path cannot be examined */
#define GEN_FS_NO_MKDIR           2005  /* directory cannot be created */
#define GEN_FS_NO_LIST            2006  /* directory cannot be listed */
#define GEN_FS_NO_READ_OPEN       2007  /* file cannot be opened for reading or does not exist */
#define GEN_FS_NO_WRITE_OPEN      2008  /* file cannot be created or opened for writing */
#define GEN_FS_READ               2009  /* read failure */
#define GEN_FS_WRITE              2010  /* write failure / temporary directory not usable */
#define GEN_FS_RENAME             2011  /* rename failure */
#define GEN_FS_NO_DELETE          2012  /* file cannot be deleted */
#define GEN_FS_NO_RMDIR           2013  /* directory cannot be removed */
#define GEN_FS_NO_CREATE_FINAL    2014  /* final file of a created path cannot be created */
#define GEN_FS_EXIT_CODE          2015  /* external compressor ended with an unaccepted exit code */
#define GEN_FS_NOT_OPENED         2016  /* stream not in the open-file table */
#define GEN_FS_NOT_DIR            2017  /* not a directory */
#define GEN_FS_NOMEM              2019  /* memory could not be obtained */
#define GEN_FS_NOT_FILE           2020  /* no stream given, or not a regular file */
#define GEN_FS_OTHER_PARAM_SET    2022  /* protected file written with another parameter set */
#define GEN_FS_IS_DIR             2023  /* target exists as a directory */
#define GEN_FS_IS_FILE            2024  /* target exists as a file */

/* gen_log */
#define GEN_LOG_INTERNAL          4001
#define GEN_LOG_NO_OPEN           4004  /* log file cannot be opened or examined */

/* gen_com */
#define GEN_COM_INTERNAL          5001
#define GEN_COM_NO_CONFIGURE      5003  /* an accepted connection cannot be configured */
#define GEN_COM_NO_PORT           5004  /* no port of the range is free */
#define GEN_COM_RECEIVE           5005  /* receiving failed */
#define GEN_COM_SEND              5008  /* sending failed */
#define GEN_COM_NO_CONNECT        5009  /* no connection could be made */
#define GEN_COM_CLOSED            5010  /* peer closed, or no data within the short delay */
#define GEN_COM_WOULD_BLOCK       5011  /* sending would block */

/* gen_nls */
#define GEN_NLS_INTERNAL          7001
#define GEN_NLS_NOMEM             7002

/* gen_sort */
#define GEN_SORT_INTERNAL         12001
#define GEN_SORT_NOMEM            12002

/* gen_ombra */
#define GEN_OMBRA_INTERNAL        12501
#define GEN_OMBRA_ILLEGAL_NAME    12504 /* entity name is not legal */

/* gen_regexp */
#define GEN_REGEXP_INTERNAL       13001
#define GEN_REGEXP_NO_COMPILE     13002 /* expression does not compile */
#define GEN_REGEXP_BAD_PROGRAM    13003 /* program handed to substitution is damaged */
#define GEN_REGEXP_BAD_MATCH      13004 /* matched text is damaged */

/* gen_windows */
#define GEN_WINDOWS_INTERNAL      13501
#define GEN_WINDOWS_NO_PROGRAM    13502 /* no program is associated with the file type */
#define GEN_WINDOWS_NO_SHARED     13504 /* shared file cannot be opened, mapped or released */

/* gen_unix */
#define GEN_UNIX_INTERNAL         14501 /* failed check or failed system call */
#define GEN_UNIX_WALK_STAT        14502 /* an entry found during a walk cannot be examined */
#define GEN_UNIX_NO_HOSTNAME      14503 /* the machine's host name cannot be obtained */

/* app_ver */
#define GEN_APP_VER_INTERNAL      99001

/* gen_cfg */
#define GEN_CFG_INTERNAL          172001
#define GEN_CFG_NOMEM             172002
#define GEN_CFG_UNKNOWN           172003 /* no parameter has that name */
#define GEN_CFG_DUPLICATE         172004 /* a parameter is registered twice */
#define GEN_CFG_BAD_INT           172005 /* illegal or out-of-bounds integer value */
#define GEN_CFG_BAD_FLOAT         172006 /* illegal or out-of-bounds float value */
#define GEN_CFG_BAD_BOOL          172007 /* illegal boolean value */
#define GEN_CFG_BAD_TEXT          172008 /* text of illegal length/characters, or refused */
#define GEN_CFG_BAD_MODE          172009 /* mode not allowed by the parameter's mask */

/* gen_map (248001 is also returned by gen_nls for attribute-name mapping) */
#define GEN_MAP_INTERNAL          248001
#define GEN_MAP_NOMEM             248002
#define GEN_MAP_BAD_LINE          248003 /* map line with a wrong number of values */

/* gen_crypt */
#define GEN_CRYPT_INTERNAL        801001
#define GEN_CRYPT_NOMEM           801002

/* gen_compress */
#define GEN_COMPRESS_INTERNAL     802001
#define GEN_COMPRESS_NOMEM        802002

/* gen_err */
#define GEN_ERR_FAILED            (-1)

/* ------------------------------------------------------------------------
 * Pointer validity and the check helpers.
 *
 * The report of a failed check quotes the condition's source text after
 * macro expansion, so write conditions with the helpers below:
 *   GEN_PTR_OK(fmt)         reports "((ullong)(fmt) > 1000)"
 *   GEN_NONEMPTY(name)      reports "!((name) ? (name)[0]=='\0' : 1)"
 *   p == GEN_NULLP          reports "p == ((void *)0)"
 * ------------------------------------------------------------------------ */
#define GEN_PTR_OK(p)        ((gen_ullong)(p) > 1000)
#define GEN_OPT_PTR_OK(p)    ((p) == GEN_NULLP || (gen_ullong)(p) > 1000)
#define GEN_NONEMPTY(s)      !((s) ? (s)[0]=='\0' : 1)
#define GEN_NULLP            ((void *)0)
/* Length test before a bounded copy of text s into the char array field. */
#define GEN_LEN_FITS(s, field) ((s)?(int)strlen(s):0) <= (sizeof(field)-1)

#define GEN_STRINGIFY_(x)    #x
#define GEN_XSTR(x)          GEN_STRINGIFY_(x)

/* The source name used in reports: the file's base name. */
#if defined(__FILE_NAME__)
#  define GEN_FILE __FILE_NAME__
#else
#  define GEN_FILE __FILE__
#endif

/* Report flags for gen__log_report_check_ex. */
#define GEN_REPORT_NO_SOUND  1   /* do not sound the error signal */
#define GEN_REPORT_NO_ECHO   2   /* write with the echo to standard output off */

/* Argument check: when cond is false, report it and return ret. */
#define GEN_CHECK(cond, ret) \
    do { if (!(cond)) { gen__log_report_check(GEN_XSTR(cond), GEN_FILE, __LINE__); return (ret); } } while (0)

/* Argument check for operations returning nothing. */
#define GEN_CHECK_VOID(cond) \
    do { if (!(cond)) { gen__log_report_check(GEN_XSTR(cond), GEN_FILE, __LINE__); return; } } while (0)

/* Invariant: an expression that is 1 when cond holds; when it does not, the
 * report is made and the expression is 0. */
#define GEN_ASSERT(cond) \
    ((cond) ? 1 : (gen__log_report_check(GEN_XSTR(cond), GEN_FILE, __LINE__), 0))

/* The same with report flags (GEN_REPORT_*). */
#define GEN_ASSERT_EX(cond, flags) \
    ((cond) ? 1 : (gen__log_report_check_ex(GEN_XSTR(cond), GEN_FILE, __LINE__, (flags)), 0))

/* Length test before a bounded copy: 1 when text s (null counts as "")
 * fits the char array field; otherwise the report quotes
 * "((s)?(int)strlen(s):0) <= (sizeof(field)-1)" and the value is 0. */
#define GEN_FITS(s, field) \
    gen__log_check_fits((s), sizeof(field), GEN_XSTR(GEN_LEN_FITS(s, field)), GEN_FILE, __LINE__)

/* Bounded copy of caller text src into the char array field: reports when
 * src is too long, then copies at most the capacity (null copies as ""). */
#define GEN_COPY_FIELD(field, src) \
    do { (void)GEN_FITS(src, field); \
         gen__log_copy_field((field), sizeof(field), (src)); } while (0)

/* Failed system call: "System %s call error : %s at %s %d". */
#define GEN_SYSERR(callname) gen__log_report_syserr((callname), GEN_FILE, __LINE__)

/* Status trace of a caller that passes a callee's status up. */
#define GEN_TRACE() gen__log_status_check(GEN_FILE, __LINE__)

/* Pass a non-zero status up with one trace line. */
#define GEN_PASS(expr) \
    do { int gen_pass_st_ = (expr); if (gen_pass_st_ != 0) { GEN_TRACE(); return gen_pass_st_; } } while (0)

/* ------------------------------------------------------------------------
 * Message keys: "@$@#" module "@$@#" category "@$@#" number "@$@#" English.
 * GEN_KEY("gen_fs", 277, "File %s does not exist") builds a GENERAL key.
 * ------------------------------------------------------------------------ */
#define GEN_KEY_MARK "@$@#"
#define GEN_KEY(module, num, text) \
    GEN_KEY_MARK module GEN_KEY_MARK "GENERAL" GEN_KEY_MARK GEN_XSTR(num) GEN_KEY_MARK text

GEN_EXTERN_C_BEGIN

/* ------------------------------------------------------------------------
 * The reports behind the check helpers (implemented by the log; thread
 * safety as the log's).
 *
 * gen__log_status_check writes the status trace of GEN_TRACE.
 * gen__log_report_check writes the "INTERNAL" report of a failed check
 * ("(%s) at %s %d\n"), sounds the error signal, and keeps errno;
 * gen__log_report_check_ex takes GEN_REPORT_* flags.
 * gen__log_report_syserr writes "System %s call error : %s at %s %d" with
 * the text of the current errno.
 * gen__log_check_fits returns 1 when src (null counts as "") fits a field of
 * cap bytes with its terminator, else reports cond and returns 0.
 * gen__log_copy_field copies at most cap - 1 bytes of src and terminates.
 * ------------------------------------------------------------------------ */
GEN_API void gen__log_status_check(const char *file, int line);
GEN_API void gen__log_report_check(const char *cond, const char *file, int line);
GEN_API void gen__log_report_check_ex(const char *cond, const char *file, int line, int flags);
GEN_API void gen__log_report_syserr(const char *call, const char *file, int line);
GEN_API int gen__log_check_fits(const char *src, size_t cap, const char *cond, const char *file,
                                int line);
GEN_API void gen__log_copy_field(char *dst, size_t cap, const char *src);
GEN_EXTERN_C_END

#endif /* GEN_BASE_H */
