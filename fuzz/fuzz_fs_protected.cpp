// Fuzzes the protected-file reader, gen__fs_read_protected_file and
// gen__fs_read_and_check_protected_file, on a file in memory (tmpfs).
//
// First byte odd: the rest is the file as it is; bit 1 stores it as the
// gzip-compressed "name.gz" form instead, bits 2-4 choose the expected
// parameter set.  First byte even: bytes 1-4 choose the method, a damage
// offset and value; the rest is written as a protected file (compressed
// for bit 1 of byte 1), damaged at that offset, and read back.  A file
// read as found must give its bytes followed by a zero byte, and the
// unchanged file must give back exactly what was written.
#include <gen.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static std::string g_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gen__log_enable(0);  // the reports of damaged input are expected
    char dir[] = "/dev/shm/fuzz_fs_protected.XXXXXX";
    char alt[] = "/tmp/fuzz_fs_protected.XXXXXX";
    const char *d = mkdtemp(dir);
    if (!d)
        d = mkdtemp(alt);
    if (!d)
        abort();
    g_path = std::string(d) + "/job";
    return 0;
}

static void put(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp)
        abort();
    if (size && fwrite(data, 1, size, fp) != size)
        abort();
    fclose(fp);
}

static void read_back(uint32_t set, bool check, const uint8_t *want, size_t want_len, bool must_match)
{
    void *buf = nullptr;
    uint32_t len = 0;
    unsigned char flag = 0;
    int st = check ? gen__fs_read_and_check_protected_file(set, 0, 0, g_path.c_str(), &buf, &len, &flag)
                   : gen__fs_read_protected_file(set, 0, 0, g_path.c_str(), &buf, &len, &flag);
    if (st != 0 && st != GEN_FS_OTHER_PARAM_SET)
        abort();
    if (!flag && (buf || len))
        abort();
    if (buf) {
        if (static_cast<char *>(buf)[len] != '\0')
            abort();
        if (must_match && (len != want_len || memcmp(buf, want, want_len) != 0))
            abort();
        gen__mem_free(buf, 1, __FILE__, __LINE__);
    } else if (must_match && (want_len != 0 || !flag)) {
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    srand((unsigned)size);
    unlink(g_path.c_str());
    unlink((g_path + ".gz").c_str());
    if (data[0] & 1) {
        put((data[0] & 2) ? g_path + ".gz" : g_path, data + 1, size - 1);
        uint32_t set = (data[0] >> 2) & 7;
        read_back(set, false, nullptr, 0, false);
        read_back(set, true, nullptr, 0, false);
        return 0;
    }
    if (size < 5)
        return 0;
    uint32_t set = data[1] & 7;
    uint32_t comp = (data[1] & 8) ? 0x2000 : 0;
    uint32_t format = ((data[1] & 16) ? 0x100 : 0) | ((data[1] & 32) ? 0x1000 : 0);
    unsigned char gz = (data[1] & 64) ? 1 : 0;
    size_t at = (size_t)data[2] << 8 | data[3];
    const uint8_t *body = data + 5;
    size_t body_len = size - 5;
    if (gen__fs_write_protected_file(set, comp, format, body, (int32_t)body_len, g_path.c_str(), gz) != 0)
        abort();
    read_back(set, true, body, body_len, true);
    // Damage one byte of what is on disk.
    std::string on_disk = gz && body_len > 0 ? g_path + ".gz" : g_path;
    FILE *fp = fopen(on_disk.c_str(), "r+b");
    if (!fp)
        abort();
    fseek(fp, 0, SEEK_END);
    long n = ftell(fp);
    if (n > 0) {
        fseek(fp, (long)(at % (size_t)n), SEEK_SET);
        fputc(data[4], fp);
    }
    fclose(fp);
    read_back(set, false, body, body_len, false);
    return 0;
}
