/*
 * gen/gen_ver.h - the version record of the host application.
 *
 * The host registers its version once at start-up: five texts (major,
 * minor, build number, build date in the form DDMonYY, build time hhmmss),
 * each at most 19 characters, empty until set.  The module also owns the
 * patch identifier of this build (" Update 2") and the capability word that
 * tells whether the application runs as a view-only station.  The texts of
 * the version (short version, build line, product line, titles, about box)
 * are composed by app_ver (include/app/app_ver.h).
 *
 * Thread safety: none.  The host sets the record before other threads use
 * the library; texts returned by pointer belong to the module and stay
 * valid until the record is set again.
 */
#ifndef GEN_VER_H
#define GEN_VER_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* Capability bits. */
#define GEN_VER_VIEW_ONLY      2u   /* view-only station */
#define GEN_VER_DIRECT_ACCESS  4u
#define GEN_VER_NORMAL         8u

/* Stores the five texts (null stores ""); a text longer than 19 characters
 * is reported ("((asc_ver_major)?(int)strlen(asc_ver_major):0) <=
 * (sizeof(app_ver_major)-1)" and its siblings) and stored cut to 19.
 * Returns 0. */
GEN_API int gen__ver_set_version(const char *asc_ver_major, const char *asc_ver_minor,
                                 const char *asc_ver_local, const char *asc_ver_date,
                                 const char *asc_ver_time);

/* Each non-null out-parameter receives: the five texts (owned by the
 * module), then the integers read from the major, minor and build texts.
 * An integer whose text holds no number, or a number outside the 32-bit
 * range, is left unchanged.  Returns 0. */
GEN_API int gen__ver_get_version(const char **major_p, const char **minor_p, const char **local_p,
                                 const char **date_p, const char **time_p, int *major_n,
                                 int *minor_n, int *local_n);

/* *patch_p receives the patch identifier " Update 2" (with its leading
 * blank; static).  1001 for a bad out-pointer. */
GEN_API int gen__ver_get_patch_id(const char **patch_p);

/* The capability word: set replaces it, add ORs the mask in, remove clears
 * the mask's bits, get returns it.  Bits other than GEN_VER_* are kept as
 * given. */
GEN_API void gen__ver_set_capability(uint32_t mask);
GEN_API void gen__ver_add_capability(uint32_t mask);
GEN_API void gen__ver_remove_capability(uint32_t mask);
GEN_API uint32_t gen__ver_get_capability(void);

/* The build date and time split: the day's two characters and the
 * three-letter month (texts of the module, shorter or "" when the date is),
 * the year widened from two digits (below 90 -> 20xx, else 19xx), hours,
 * minutes, seconds.  Numbers that an unset or short date or time does not
 * give are 0.  Null out-parameters are skipped.  Returns 0. */
GEN_API int gen__ver_get_build_date(const char **day, const char **month, int *year, int *hours,
                                    int *minutes, int *seconds);

/* The version of the library running (GEN_VERSION_STRING of its build),
 * for a host to compare with the header it compiled against.  Static text;
 * thread-safe. */
GEN_API const char *gen__ver_library_version(void);

/* The directory of the data installed with the library (errors files under
 * "errs"): "<prefix>/share/gen" beside the library's own file, so a moved
 * installation still finds it, else the directory it was built for.
 * Static text; thread-safe. */
GEN_API const char *gen__ver_data_dir(void);

GEN_EXTERN_C_END

#endif
