// File-system utilities.  For now the least the log needs: plain streams and
// a whole-file copy.
#include <gen.h>

#include <cstdio>

extern "C" {

GEN_API FILE *gen__fs_fopen(const char *path, const char *mode, const char *file, int line)
{
    (void)file;
    (void)line;
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(mode), nullptr);
    return fopen(path, mode);
}

GEN_API int gen__fs_fclose(FILE *fp, const char *file, int line)
{
    (void)file;
    (void)line;
    if (!fp)
        return GEN_FS_NOT_FILE;
    fclose(fp);
    return 0;
}

GEN_API int gen__fs_copy_file(const char *src, const char *dst)
{
    GEN_CHECK(GEN_PTR_OK(src) && GEN_PTR_OK(dst), GEN_FS_INTERNAL);
    FILE *in = fopen(src, "rb");
    if (!in)
        return GEN_FS_NO_READ_OPEN;
    FILE *out = fopen(dst, "wb");
    if (!out) {
        fclose(in);
        return GEN_FS_NO_WRITE_OPEN;
    }
    char buf[65536];
    size_t n;
    int st = 0;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, out) != n) {
            st = GEN_FS_WRITE;
            break;
        }
    if (ferror(in))
        st = GEN_FS_READ;
    fclose(in);
    if (fclose(out) != 0 && st == 0)
        st = GEN_FS_WRITE;
    return st;
}

}
