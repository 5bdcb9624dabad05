/*
 * app/app_ver.h - the texts that describe the running build.
 *
 * Composes, from the version record of gen_ver (include/gen/gen_ver.h):
 * the short version ("11.0 Update 2"), the build line, a configurable
 * one-line product description, the two-line full version title and the
 * contents of the about box, which it hands to a dialog callback of the
 * host.  It keeps the copyright extension (a second line of the about box's
 * copyright text), the cached operating-system description, the product
 * line's buffer and the host's title provider, maker line and about-box
 * picture.  The app__ver_ version operations forward to gen_ver.
 *
 * Destinations without a size are at least 512 bytes (GEN_APP_VER_TEXT);
 * no operation writes past that: a longer text is cut at a character
 * boundary after a report.
 *
 * Thread safety: none (module state of the thread that uses the library);
 * texts returned by pointer belong to the module.
 */
#ifndef APP_VER_H
#define APP_VER_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

#define GEN_APP_VER_TEXT 512   /* size of every destination of this module */

/* Forwarders of gen__ver_set_version, gen__ver_get_version and
 * gen__ver_get_patch_id (99001 instead of 1001 for a bad out-pointer). */
GEN_API int app__ver_set_version(const char *asc_ver_major, const char *asc_ver_minor,
                                 const char *asc_ver_local, const char *asc_ver_date,
                                 const char *asc_ver_time);
GEN_API int app__ver_get_version(const char **major_p, const char **minor_p, const char **local_p,
                                 const char **date_p, const char **time_p, int *major_n,
                                 int *minor_n, int *local_n);
GEN_API int app__ver_get_patch_id(const char **patch_p);

/* Stores the copyright extension (null or "" removes it); a text over 500
 * characters is reported and stored cut.  Returns 0. */
GEN_API int app__ver_set_copyrights_extension(const char *text);

/* *name_p receives the operating system's name (gen__unix_get_os_name). */
GEN_API int app__ver_get_os_name(const char **name_p);
/* As app__ver_get_os_name; 99001 for a bad out-pointer, otherwise its
 * status (traced). */
GEN_API int app__ver_get_os(const char **name_p);
/* *name_p receives the detailed name (kernel release and word size), built
 * once and cached.  99001 for a bad out-pointer; 14501 when it cannot be
 * built (the next call tries again). */
GEN_API int app__ver_get_os_info(const char **name_p);

/* The host's product: title_of(kind) gives the application title of a kind
 * (kind 2 is the one the about box and product line show; null or a null
 * result gives "Ombra"), maker is the maker line and picture the about
 * box's background picture name (null keeps the present value; defaults
 * "Ombra" and "").  The texts are copied (511 characters).  Returns 0. */
typedef const char *(*app_ver_title_fn)(int kind);
GEN_API int app__ver_set_product_info(app_ver_title_fn title_of, const char *maker,
                                      const char *picture);

/* The application title of a kind (owned by the host's provider, or the
 * module's default). */
GEN_API const char *app__ver_get_title(int kind);

/* Fills the about information, each null destination skipped, each at
 * least 512 bytes: title (title_override printed with "%s" when given,
 * else the title of kind 2), *major_n (the major number), version
 * ("%d.%d%s": "11.0 Update 2"), build ("Build %s,  %2s %3s %4d, %s" with
 * the build number, day, month, year and "64bit enabled"), os (the
 * operating-system name) and maker.  *further is set to null.  Returns 0. */
GEN_API int app__ver_get_about_info(int *major_n, char *version, char *os, char *build, char *title,
                                    char *maker, const char *title_override, void **further);

/* The host's about dialog: receives the picture name, the title line, the
 * version text, the copyright text and the details paragraph
 * ("<p>%s %s<br>%s<br></p>"); returns a status. */
typedef int (*app_ver_dialog_fn)(const char *picture, const char *title, const char *version,
                                 const char *copyright, const char *details);
/* Composes the about box and calls dialog with it.  Returns the dialog's
 * status (traced when non-zero), or 99001 when dialog fails the pointer
 * check. */
GEN_API int app__ver_show_about_dialog(const char *title_override, app_ver_dialog_fn dialog);

/* The product line, selected by mask (negative means 9): the title of kind
 * 2, then with bit 1 " major.minor", bit 2 the patch text, bit 4
 * " dd/Mon/yyyy at hh:mm:ss", bit 8 " <operating system>".  Static text,
 * overwritten by the next call. */
GEN_API const char *app__ver_get_product(int mask);

/* Writes into dst (at least 512 bytes) the two-line title "Ombra <product>
 * System Version <major>.<minor><patch> for <os>\nBuild number <n> was
 * created on dd Mon yyyy at hh:mm:ss\n", the product being the message key
 * or text name resolved to the current language (on a view-only station the
 * viewer's name).  Returns 0; 99001 for a bad dst. */
GEN_API int app__ver_get_full_version_title(const char *name, char *dst);

/* Capability bits (GEN_VER_VIEW_ONLY, GEN_VER_DIRECT_ACCESS, GEN_VER_NORMAL). */
GEN_API int app__ver_is_view_only(void);
GEN_API int app__ver_is_direct_access(void);
GEN_API int app__ver_is_normal_version(void);
GEN_API void app__ver_set_capability_version(uint32_t mask);
GEN_API void app__ver_add_capability_version(uint32_t mask);
GEN_API void app__ver_remove_capability_version(uint32_t mask);
GEN_API uint32_t app__ver_get_capability_version(void);

GEN_EXTERN_C_END

#endif
