// Fuzzes the string-file reader: the input is written as an English header
// string file and as its translation, loaded into the catalog, looked up
// and released.  Every load must leave no tracked block behind.
#include <gen.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Dirs {
    std::string root, eng, tr;
    Dirs()
    {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_nls_XXXXXX";
        if (!mkdtemp(templ.data()))
            abort();
        root = templ;
        eng = root + "/C";
        tr = root + "/fr";
        if (mkdir(eng.c_str(), 0700) != 0 || mkdir(tr.c_str(), 0700) != 0)
            abort();
        gen__log_enable(0);
        gen__nls_set_lang(6);
        // Let what lives on between loads grow first: the part buffers, the
        // quote-escaping buffer, the open-file and hash-table descriptors.
        std::string entry = "$@1,GENERAL,\"x\"";
        gen__fs_file_write((eng + "/m.h.str").c_str(), entry.data(), (int)entry.size());
        if (gen__nls_load_catalog(eng.c_str(), tr.c_str()) != 0)
            abort();
        std::string wide(4096, '"');
        std::string key = GEN_KEY_MARK + wide + GEN_KEY_MARK + wide + GEN_KEY_MARK + "1" GEN_KEY_MARK + wide;
        for (int i = 0; i < 100; ++i)
            gen__nls_nlst(key.c_str());
        gen__nls_free_catalog();
    }
};

int64_t blocks()
{
    gen_mem_info info{};
    gen__mem_get_info(&info);
    return info.alloc_num;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Dirs dirs;
    if (size > (1u << 16))
        return 0;
    int64_t before = blocks();
    if (gen__fs_file_write((dirs.eng + "/m.h.str").c_str(), data, (int)size) != 0 ||
        gen__fs_file_write((dirs.tr + "/m.h.str").c_str(), data, (int)size) != 0)
        abort();
    int st = gen__nls_load_catalog(dirs.eng.c_str(), dirs.tr.c_str());
    if (st != 0 && st != GEN_NLS_INTERNAL && st != GEN_NLS_NOMEM)
        abort();
    // Look up a key made of the first bytes, and the input as a plain text.
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    if (text.size() > 200)
        text.resize(200);
    std::string key = GEN_KEY_MARK "m.h" GEN_KEY_MARK "GENERAL" GEN_KEY_MARK "1" GEN_KEY_MARK + text;
    const char *r = gen__nls_nlst(key.c_str());
    if (!r)
        abort();
    (void)gen__nls_native2eng(text.c_str());
    (void)gen__nls_nlst_jdb(text.c_str());
    (void)gen__nls_is_new("m.h", "GENERAL", text.c_str());
    gen__nls_free_catalog();
    if (blocks() != before)
        abort();
    return 0;
}
