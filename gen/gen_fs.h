/*
 * gen_fs.h - the file-system utilities and the open-file table.
 */
#ifndef GEN_FS_H
#define GEN_FS_H

#include "gen.h"

GEN_EXTERN_C_BEGIN

/* Opens a stream registered with the opener's file and line; null on failure.
 * Close it with gen__fs_fclose. */
GEN_API FILE *gen__fs_fopen(const char *path, const char *mode, const char *file, int line);
/* 0; 2020 for a null stream; 2016 for a stream not in the table. */
GEN_API int gen__fs_fclose(FILE *fp, const char *file, int line);
/* Copies a file; returns a gen_fs status. */
GEN_API int gen__fs_copy_file(const char *src, const char *dst);

GEN_EXTERN_C_END

#endif
