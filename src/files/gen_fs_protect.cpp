// Protected files (a buffer encrypted, optionally compressed first and
// gzip-compressed as a whole afterwards) and binary buffer files (a buffer
// as it is, with the "z" naming rule for its compressed variant).  Every
// write goes to a new file beside the target that replaces it only once it
// is complete and on the disk.
#include "gen/gen_compress.h"
#include "gen/gen_crypt.h"
#include "gen/gen_fs.h"
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_unix.h"
#include "files/gen_fs_internal.h"
#include "formats/gen_crypt_internal.h"
#include "os/gen_os.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Frees a tracked block when it goes out of scope, unless released.
struct Owned {
    void *p = nullptr;
    Owned() = default;
    explicit Owned(void *q) : p(q) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned()
    {
        if (p)
            GEN_FREE(p);
    }
    void *release()
    {
        void *q = p;
        p = nullptr;
        return q;
    }
    char *c() const { return static_cast<char *>(p); }
};

// The address named in the message about a failed compression.
const char *support_address()
{
    const char *a = gen__unix_getenv("OMBRA_SUPPORT_MAIL");
    return a ? a : "your support contact";
}

// Deflate shrinks at most about 1032 to 1: a recorded length far beyond
// that for the bytes at hand is damage, not data.
bool plausible_length(int64_t recorded, int64_t coded)
{
    return recorded <= coded * 1040 + 65536;
}

// Writes the gzip member of data to gz_path.  0, or the status after the
// reports.
int write_gz(const char *gz_path, const void *data, int32_t len)
{
    int64_t cap64 = (int64_t)len + (int64_t)len / 100 + 1024;
    if (!GEN_ASSERT(cap64 <= INT32_MAX))
        return GEN_FS_NOMEM;
    Owned gz(GEN_MALLOC(cap64));
    if (!GEN_ASSERT((gz.p) != GEN_NULLP))
        return GEN_FS_NOMEM;
    uint32_t gz_len = 0;
    GEN_PASS(gen__compress_write_gzbuffer(-1, data, len, (int32_t)cap64, gz.p, &gz_len));
    GEN_PASS(gen_fs_files::write_replace(gz_path, gz.p, gz_len));
    return 0;
}

// Writes data to path and has the host's gzip program compress it into
// gz_path (through a file beside it, renamed only when gzip succeeded);
// the plain file goes once gz_path is complete.  0, or the status after
// the reports (the old gz_path is then whole).
int write_gz_by_program(const char *path, const char *gz_path, const void *data, int32_t len)
{
    // The plain data goes to a name of its own beside the file, so that a
    // plain file of an earlier save stays until the new ".gz" is complete.
    char plain[1200];
    if (!GEN_ASSERT(snprintf(plain, sizeof plain, "%s.%d.plain", path, gen__unix_getpid()) < (int)sizeof plain))
        return GEN_FS_INTERNAL;
    GEN_PASS(gen_fs_files::write_replace(plain, data, len));
    unsigned char done = 0;
    int st = gen__fs_gzip_file(plain, gz_path, &done);
    if (st == 0 && !done)
        st = GEN_FS_EXIT_CODE;
    if (st != 0) {
        (void)gen_os::unlink(plain);
        GEN_TRACE();
        return st;
    }
    return 0;
}

// Reads and expands the gzip file gz_path into a new tracked block
// (*out_p, *out_len_p).  0, or the status after the reports.
int read_gz(const char *gz_path, char **out_p, int32_t *out_len_p)
{
    char *gz = nullptr;
    int gz_len = 0;
    GEN_PASS(gen__fs_file_read(gz_path, &gz, &gz_len));
    Owned gz_owned(gz);
    int gzip_member = gz_len >= 18 ? 1 : 0;
    if (!GEN_ASSERT(gzip_member))
        return GEN_COMPRESS_INTERNAL;
    uint32_t orig = 0;
    GEN_PASS(gen__compress_gzbuffer_orig_size(gz, gz_len, &orig));
    int64_t decp_alloc = (int64_t)orig + 1;
    if (!GEN_ASSERT(decp_alloc <= INT32_MAX && plausible_length(orig, gz_len)))
        return GEN_COMPRESS_INTERNAL;
    Owned out(GEN_MALLOC(decp_alloc));
    if (!GEN_ASSERT((out.p) != GEN_NULLP))
        return GEN_FS_NOMEM;
    uint32_t got = 0;
    GEN_PASS(gen__compress_read_gzbuffer(gz, gz_len, (int32_t)decp_alloc, out.p, &got));
    if (!GEN_ASSERT(got == orig))
        return GEN_COMPRESS_INTERNAL;
    *out_p = static_cast<char *>(out.release());
    *out_len_p = (int32_t)got;
    return 0;
}

// The shared reader.  *found_p tells whether the file counts as found; the
// status is that of the first failure (0 also for "not found").
int read_protected(int32_t param_set, bool check, const char *file_name, void **buf_p, uint32_t *len_p,
                   bool *found_p)
{
    char comp_path[513];
    if (!GEN_FITS(file_name, comp_path))
        return GEN_FS_INTERNAL;
    memcpy(comp_path, file_name, strlen(file_name) + 1);

    char *encr = nullptr;
    int32_t size = 0;
    if (gen__fs_file_size(file_name) < 0) {
        // Only the gzip-compressed file may be there.
        char gz_path[513];
        size_t n = strlen(file_name);
        if (!GEN_ASSERT(n + 3 <= sizeof(gz_path) - 1))
            return GEN_FS_INTERNAL;
        memcpy(gz_path, file_name, n);
        memcpy(gz_path + n, ".gz", 4);
        if (gen__fs_access_lwr_modify(gz_path) != 0)
            return 0;   // not found
        gen__log_write_severity(2, "read file - %s\n", gz_path);
        GEN_PASS(read_gz(gz_path, &encr, &size));
    } else {
        int isize = 0;
        int st = gen__fs_file_read(file_name, &encr, &isize);
        if (st != 0) {
            if (st == GEN_FS_READ)
                gen__log_write("ERROR", GEN_KEY("gen_fs", 4966, "error while reading %s file\n"), file_name);
            GEN_TRACE();
            return st;
        }
        gen__log_write_severity(2, "read file - %s\n", file_name);
        size = isize;
    }
    Owned encr_owned(encr);
    *found_p = true;
    if (size < 1)
        return 0;   // found, no buffer
    uint8_t method_ok = 0;
    if (size >= 4)
        gen_crypt_probe_method(encr, &method_ok);
    if (!method_ok) {
        *found_p = false;   // not a protected file
        return 0;
    }
    if (check && gen__crypt_check_method(param_set, encr) != 0) {
        *found_p = false;
        return GEN_FS_OTHER_PARAM_SET;
    }
    // Room for the decrypted bytes, a zero after them, and the 23 bytes the
    // compressed-buffer test reads.
    int64_t decr_buffer_alloc = (int64_t)size + 10;
    if (decr_buffer_alloc < 80)
        decr_buffer_alloc = 80;
    if (decr_buffer_alloc > INT32_MAX)
        decr_buffer_alloc = -1;
    if (!GEN_ASSERT(decr_buffer_alloc > 0))
        return GEN_FS_INTERNAL;
    Owned decr(GEN_MALLOC(decr_buffer_alloc));
    if (!GEN_ASSERT((decr.p) != GEN_NULLP))
        return GEN_FS_INTERNAL;
    uint32_t decr_len = 0;
    GEN_PASS(gen__crypt_decrypt_buffer(0, encr, size, (int32_t)decr_buffer_alloc - 1, decr.p, &decr_len));
    // Zeros after the bytes: the terminator, and what the header test reads.
    memset(decr.c() + decr_len, 0, (size_t)(decr_buffer_alloc - (int64_t)decr_len));
    GEN_FREE(encr_owned.release());

    unsigned char is_compressed = 0;
    uint32_t orig_len = 0;
    GEN_PASS(gen__compress_test_buffer(decr.p, &is_compressed, &orig_len));
    if (!is_compressed) {
        *buf_p = decr.release();
        *len_p = decr_len;
        return 0;
    }
    // The recorded length comes from the file: it is trusted only as far
    // as the bytes at hand can hold it.
    int64_t orig_buffer_alloc = (int64_t)orig_len + 2048;
    if (orig_buffer_alloc > INT32_MAX || !plausible_length(orig_len, decr_len))
        orig_buffer_alloc = -1;
    if (!GEN_ASSERT(orig_buffer_alloc > 0))
        return GEN_FS_NOMEM;
    Owned orig(GEN_MALLOC(orig_buffer_alloc));
    if (!GEN_ASSERT((orig.p) != GEN_NULLP))
        return GEN_FS_NOMEM;
    uint32_t got = 0;
    GEN_PASS(gen__compress_gunzip_buffer(decr.p, (int32_t)decr_len, (int32_t)orig_buffer_alloc - 1, orig.p, &got));
    // A stream that decodes to another length than its header records is
    // damaged.
    if (!GEN_ASSERT(got == orig_len))
        return GEN_COMPRESS_INTERNAL;
    orig.c()[got] = '\0';
    *buf_p = orig.release();
    *len_p = got;
    return 0;
}

int read_protected_api(int32_t param_set, bool check, const char *file_name, void **buf_p, uint32_t *len_p,
                       unsigned char *flag_p)
{
    GEN_CHECK(GEN_PTR_OK(file_name) && GEN_PTR_OK(buf_p) && GEN_PTR_OK(len_p) && GEN_PTR_OK(flag_p),
              GEN_FS_INTERNAL);
    *buf_p = nullptr;
    *len_p = 0;
    *flag_p = 0;
    bool found = false;
    int st = gen_fs_files::no_throw([&] { return read_protected(param_set, check, file_name, buf_p, len_p, &found); });
    if (st != 0) {
        GEN_TRACE();
        if (*buf_p)
            GEN_FREE(*buf_p);
        *buf_p = nullptr;
        *len_p = 0;
        return check && st == GEN_FS_OTHER_PARAM_SET ? st : 0;
    }
    *flag_p = found ? 1 : 0;
    return 0;
}

// Whether the name has an extension: a "." at position 1 or later, found
// scanning back from the end before any "/" or backslash.
bool has_extension(const char *name)
{
    size_t n = strlen(name);
    if (n <= 1)
        return false;
    for (size_t i = n; i-- > 1;) {
        if (name[i] == '/' || name[i] == '\\')
            return false;
        if (name[i] == '.')
            return true;
    }
    return false;
}

// Whether data begins with the header of a compressed buffer.
bool looks_compressed(const void *data, int32_t length)
{
    char head[96] = {0};
    memcpy(head, data, (size_t)(length < 80 ? length : 80));
    unsigned char is_compressed = 0;
    uint32_t orig = 0;
    (void)gen__compress_test_buffer(head, &is_compressed, &orig);
    return is_compressed != 0;
}

bool ends_in_z(const char *name)
{
    size_t n = strlen(name);
    return n > 0 && (name[n - 1] == 'z' || name[n - 1] == 'Z');
}

}  // namespace

extern "C" {

GEN_API int gen__fs_write_protected_file(uint32_t param_set, uint32_t comp_option, uint32_t format_bits,
                                         const void *buffer, int32_t length, const char *file_name,
                                         unsigned char gzip)
{
    GEN_CHECK(GEN_PTR_OK(file_name), GEN_FS_INTERNAL);
    GEN_CHECK(length >= 0 && (length == 0 || GEN_PTR_OK(buffer)), GEN_FS_INTERNAL);
    char comp_path[513];
    if (!GEN_FITS(file_name, comp_path))
        return GEN_FS_INTERNAL;
    size_t name_len = strlen(file_name);
    if (gzip && !GEN_ASSERT(name_len + 3 <= sizeof(comp_path) - 1))
        return GEN_FS_INTERNAL;
    memcpy(comp_path, file_name, name_len);
    memcpy(comp_path + name_len, ".gz", 4);

    return gen_fs_files::no_throw([&]() -> int {
        if (length == 0) {
            gen__log_write_severity(2, "write file - %s\n", file_name);
            int st = gen_fs_files::write_replace(file_name, nullptr, 0);
            if (st != 0) {
                GEN_TRACE();
                return GEN_FS_INTERNAL;
            }
            return 0;
        }
        uint32_t method = param_set | format_bits;
        const void *plain = buffer;
        int32_t plain_len = length;
        Owned comp;
        // The reader knows compressed data by its header: data that itself
        // begins like a compressed buffer is stored compressed, so that it
        // reads back as it was.
        if (comp_option || looks_compressed(buffer, length)) {
            int64_t comp_alloc = (int64_t)length * 6 / 5;
            if (comp_alloc < 2048)
                comp_alloc = 2048;
            if (comp_alloc <= INT32_MAX)
                comp.p = GEN_MALLOC(comp_alloc);
            if (!GEN_ASSERT((comp.p) != GEN_NULLP))
                return GEN_FS_NOMEM;
            uint32_t comp_len = 0;
            if (gen__compress_gzip_buffer(-1, 1, buffer, length, (int32_t)comp_alloc, comp.p, &comp_len) == 0) {
                method |= comp_option;
                plain = comp.p;
                plain_len = (int32_t)comp_len;
            } else {
                GEN_FREE(comp.release());
                gen__log_write("ERROR",
                               GEN_KEY("gen_fs", 4778,
                                       "JDB++ job disk capacity is larger than usual due to compression\n"
                                       "error occured during the 'save job' operation.\n"
                                       "Please send the JDB++ job to ") "%s.",
                               support_address());
            }
        }
        int32_t encr_buffer_max_len = 0;
        if (gen__crypt_encrypt_max_len(method, plain_len, &encr_buffer_max_len) != 0)
            encr_buffer_max_len = 0;
        if (!GEN_ASSERT(encr_buffer_max_len > 0))
            return GEN_FS_INTERNAL;
        Owned encr_buffer(GEN_CALLOC(encr_buffer_max_len, 1));
        if (!GEN_ASSERT((encr_buffer.p) != GEN_NULLP))
            return GEN_FS_INTERNAL;
        uint32_t encr_len = 0;
        GEN_PASS(gen__crypt_encrypt_buffer(method, plain, plain_len, encr_buffer_max_len, encr_buffer.p, &encr_len));
        if (comp.p)
            GEN_FREE(comp.release());

        if (!gzip) {
            gen__log_write_severity(2, "write file - %s\n", file_name);
            if (gen_fs_files::write_replace(file_name, encr_buffer.p, encr_len) != 0) {
                gen__log_write("ERROR", GEN_KEY("gen_fs", 4830, "error while writing to %s file\n"), file_name);
                GEN_TRACE();
                return GEN_FS_INTERNAL;
            }
            return 0;
        }
        // The whole file gzip-compressed: the ".gz" file is written, and a
        // plain file of an earlier save, which readers would take first,
        // is removed.
        gen__log_write_severity(2, "compressing file - %s", file_name);
        int st = gen_fs_files::gzip_program_set() ? write_gz_by_program(file_name, comp_path, encr_buffer.p, (int32_t)encr_len)
                                    : write_gz(comp_path, encr_buffer.p, (int32_t)encr_len);
        if (st != 0) {
            gen__log_write("ERROR", GEN_KEY("gen_fs", 4830, "error while writing to %s file\n"), comp_path);
            GEN_TRACE();
            return st;
        }
        gen_os::FileStat old;
        if (gen_os::stat(file_name, &old, false) && !gen_os::unlink(file_name)) {
            int err = errno;
            int status = -1;
            (void)GEN_ASSERT(status == 0);
            GEN_FS_SYSERR("unlink", err);
            return GEN_FS_INTERNAL;
        }
        return 0;
    });
}

GEN_API int gen__fs_read_protected_file(uint32_t param_set, uint32_t comp_option, uint32_t format_bits,
                                        const char *file_name, void **buf_p, uint32_t *len_p,
                                        unsigned char *flag_p)
{
    (void)comp_option;
    (void)format_bits;
    (void)read_protected_api((int32_t)param_set, false, file_name, buf_p, len_p, flag_p);
    return 0;
}

GEN_API int gen__fs_read_and_check_protected_file(uint32_t param_set, uint32_t comp_option, uint32_t format_bits,
                                                  const char *file_name, void **buf_p, uint32_t *len_p,
                                                  unsigned char *flag_p)
{
    (void)comp_option;
    (void)format_bits;
    return read_protected_api((int32_t)param_set, true, file_name, buf_p, len_p, flag_p) ==
                   GEN_FS_OTHER_PARAM_SET
               ? GEN_FS_OTHER_PARAM_SET
               : 0;
}

GEN_API int gen__fs_write_binary_buffer(const char *file_name, const void *out_str, int32_t length,
                                        unsigned char compressed)
{
    GEN_CHECK(GEN_PTR_OK(file_name) && GEN_PTR_OK(out_str), GEN_FS_INTERNAL);
    GEN_CHECK(length >= 0, GEN_FS_INTERNAL);
    char file_path[514];
    if (!GEN_FITS(file_name, file_path))
        return GEN_FS_INTERNAL;
    size_t n = strlen(file_name);
    memcpy(file_path, file_name, n + 1);
    bool variant = compressed && has_extension(file_name) && !ends_in_z(file_name);
    if (variant) {
        if (!GEN_ASSERT(n + 1 <= sizeof(file_path) - 1))
            return GEN_FS_INTERNAL;
        file_path[n] = 'z';
        file_path[n + 1] = '\0';
    }
    gen__log_write_severity(2, "write file - %s\n", file_path);
    int st = gen_fs_files::no_throw([&] { return gen_fs_files::write_replace(file_path, out_str, length); });
    if (st != 0) {
        gen__log_write("ERROR", GEN_KEY("gen_fs", 5168, "error while writing to %s file\n"), file_path);
        GEN_TRACE();
        return GEN_FS_INTERNAL;
    }
    if (variant) {
        char plain[514];
        memcpy(plain, file_name, n + 1);
        gen_os::FileStat old;
        if (gen_os::stat(plain, &old, false) &&
            (gen__fs_deldir_silent(plain, 0) != 0 || gen_os::stat(plain, &old, false)))
            gen__log_write("ERROR", GEN_KEY("gen_fs", 5182, "error while deleting obsolete file %s\n"), file_name);
    }
    return 0;
}

GEN_API int gen__fs_read_binary_file(const char *file_name, void **inp_str, uint32_t *inp_str_len)
{
    GEN_CHECK(GEN_PTR_OK(file_name) && GEN_PTR_OK(inp_str) && GEN_PTR_OK(inp_str_len), GEN_FS_INTERNAL);
    *inp_str = nullptr;
    *inp_str_len = 0;
    char file_path[514];
    if (!GEN_FITS(file_name, file_path))
        return GEN_FS_INTERNAL;
    size_t n = strlen(file_name);
    memcpy(file_path, file_name, n + 1);
    int size = gen__fs_file_size(file_path);
    if (size < 0 && has_extension(file_name)) {
        if (ends_in_z(file_name)) {
            file_path[n - 1] = '\0';
        } else if (n + 1 <= sizeof(file_path) - 1) {
            file_path[n] = 'z';
            file_path[n + 1] = '\0';
        }
        size = gen__fs_file_size(file_path);
    }
    if (size < 1)
        return 0;
    int fd = gen_os::open(file_path, gen_os::kRead);
    if (fd < 0) {
        int err = errno;
        GEN_FS_SYSERR("open", err);
        gen_fs_files::file_error(err, file_path);
        return GEN_FS_INTERNAL;
    }
    gen__log_write_severity(2, "read file - %s\n", file_name);
    int64_t file_size = size;
    if (!GEN_ASSERT(file_size+10 > 0)) {
        gen_os::close(fd);
        return GEN_FS_INTERNAL;
    }
    Owned buffer(GEN_CALLOC(file_size + 10, 1));
    if (!GEN_ASSERT((buffer.p) != GEN_NULLP)) {
        gen_os::close(fd);
        return GEN_FS_INTERNAL;
    }
    int64_t got = gen_os::read_full(fd, buffer.p, file_size);
    gen_os::close(fd);
    if (got != file_size) {
        gen__log_write("ERROR", GEN_KEY("gen_fs", 5250, "error while reading %s file\n"), file_name);
        return GEN_FS_READ;
    }
    *inp_str = buffer.release();
    *inp_str_len = (uint32_t)size;
    return 0;
}

}  // extern "C"
