// Feeds arbitrary bytes to the errors-file reader.  The first byte picks
// the kind of file (a module file or the combined "ALL_ERRS"); the rest is
// written to that file in a private directory and read into the catalog,
// whose texts are then looked up and formatted.  The catalog is released
// after each input, so anything it keeps by mistake shows as a leak.
#include <gen.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static std::string g_dir;

static void remove_dir()
{
    unlink((g_dir + "/fz.err").c_str());
    unlink((g_dir + "/ALL_ERRS").c_str());
    rmdir(g_dir.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gen__log_enable(0);    // the reports of bad input would flood the output
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gen_fuzz_err_XXXXXX";
    if (!mkdtemp(&tmpl[0]))
        abort();
    g_dir = tmpl;
    atexit(remove_dir);
    return 0;
}

static void write_all(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp)
        abort();
    if (size > 0 && fwrite(data, 1, size, fp) != size)
        abort();
    fclose(fp);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const bool combined = data[0] & 1;
    const std::string module_file = g_dir + "/fz.err";
    const std::string all_file = g_dir + "/ALL_ERRS";
    unlink(module_file.c_str());
    unlink(all_file.c_str());
    write_all(combined ? all_file : module_file, data + 1, size - 1);

    if (gen__err_read(g_dir.c_str(), "*.err") == 0) {
        static const int codes[] = {0, 1, 12, 13, 14, -1, 2007, 2147483647, -2147483647 - 1};
        char mess[GEN_ERR_MESS_SIZE];
        for (int code : codes) {
            const char *module = nullptr;
            const char *text = gen__err_get(code, &module);
            if (text && strlen(text) > GEN_ERR_TEXT_MAX)
                __builtin_trap();
            if (module && strlen(module) > 99)
                __builtin_trap();
            if (gen__err_mess(code, mess) >= GEN_ERR_MESS_SIZE)
                __builtin_trap();
        }
    }
    gen__err_free();
    return 0;
}
