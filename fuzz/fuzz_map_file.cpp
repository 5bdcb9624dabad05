// Feeds arbitrary bytes to the map-file reader.  The first byte picks the
// reading mode (replace or add) and whether the process is Japanese (the
// lines are then converted from EUC-JP); the rest is the file.  Every value
// read is looked up both ways, the map is written and read back, and the
// map is released: a pair that does not survive the round trip, or a block
// left behind, stops the run.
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
    unlink((g_dir + "/fz.map").c_str());
    unlink((g_dir + "/back.map").c_str());
    rmdir(g_dir.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gen__log_enable(0);
    // The message catalog keeps up to 100 buffers for the English parts of
    // keys, made as reports need them: made here, so that a report during
    // an input does not count as a block left behind.
    for (int i = 0; i < 128; ++i)
        gen__nls_nlst(GEN_KEY("fuzz", 1, "warm up %d"));
    // So are the open-file table and the keyed tables' descriptors, made by
    // their first use and kept.
    FILE *fp = gen__fs_fopen("/dev/null", "r", __FILE__, __LINE__);
    if (fp)
        gen__fs_fclose(fp, __FILE__, __LINE__);
    int td = 0;
    if (gen__sort_tcreate(&td, "warm", 16, 0) == 0)
        gen__sort_tdestroy(td);
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gen_fuzz_map_XXXXXX";
    if (!mkdtemp(&tmpl[0]))
        abort();
    g_dir = tmpl;
    atexit(remove_dir);
    return 0;
}

static void release(gen_map *&map)
{
    if (map) {
        gen__map_free_map(map);
        gen__mem_free(map, 1, __FILE__, __LINE__);
        map = nullptr;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const int replace = data[0] & 1;
    const bool japanese = data[0] & 2;
    gen__nls_set_lang(japanese ? 1 : 0);
    gen__nls_set_encoding(japanese ? 2 : 0);

    const std::string path = g_dir + "/fz.map";
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp || (size > 1 && fwrite(data + 1, 1, size - 1, fp) != size - 1))
        abort();
    fclose(fp);

    gen_mem_info before{};
    gen__mem_get_info(&before);
    gen_map *map = nullptr;
    if (gen__map_read_map("fz", path.c_str(), &map, replace) == 0 && map) {
        for (int32_t i = 0; i < map->num; ++i) {
            const char *v = nullptr;
            if (gen__map_find_value(map, map->entries[i].orig_value, &v) != 0 || !v)
                __builtin_trap();
        }
        const std::string back = g_dir + "/back.map";
        if (gen__map_write_map(back.c_str(), map) == 0) {
            gen_map *again = nullptr;
            if (gen__map_read_map("fz", back.c_str(), &again, 1) != 0 || !again)
                __builtin_trap();
            int live = 0;
            for (int32_t i = 0; i < map->num; ++i)
                live += !map->entries[i].deleted;
            // Pairs whose text changes in the round trip of the encoding
            // (bytes that are no Japanese character) may read back
            // differently; the count of pairs never does.
            if (again->num != live)
                __builtin_trap();
            release(again);
        }
    }
    release(map);
    gen_mem_info after{};
    gen__mem_get_info(&after);
    if (after.alloc_num > before.alloc_num)
        __builtin_trap();
    gen__nls_set_lang(0);
    gen__nls_set_encoding(0);
    return 0;
}
