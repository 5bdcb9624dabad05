// Feeds arbitrary bytes to the layer-file reader: the input is written to a
// file that serves as the layer files, and read as one layer, as all four,
// or as the defaults file, chosen by the first byte, which also decides
// whether the ready lock callbacks are installed.  Some inputs are then
// followed by an update, which rewrites the user file.  The parameters are
// declared afresh for every input and released after it, so that any
// tracked block the reader keeps shows up as a leak (the tracked allocator's
// count of live blocks must be the same after the input as before it).
#include <gen.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string dir;
std::string layer;

int check_no_x(const char *, const char *value)
{
    return value && value[0] == 'x' ? 77 : 0;
}

int post(const char *, const char *)
{
    return 0;
}

gen_cfg_prm prm(int type, const char *name, const char *def, uint32_t loc)
{
    gen_cfg_prm p{};
    p.type = type;
    p.name = name;
    p.def_val = def;
    p.loc_mask = loc;
    p.min_val = -100;
    p.max_val = 100;
    p.max_len = 50;
    return p;
}

void declare()
{
    gen_cfg_prm list[] = {
        prm(GEN_CFG_TYPE_INT, "int_p", "1", 15),
        prm(GEN_CFG_TYPE_FLOAT, "float_p", "0.5", 15),
        prm(GEN_CFG_TYPE_BOOL, "bool_p", "no", 15),
        prm(GEN_CFG_TYPE_TEXT, "text_p", "abc", 15),
        prm(GEN_CFG_TYPE_TEXT, "legal_p", "ab", 12),
        prm(GEN_CFG_TYPE_TEXT, "lyr", "sig", 31),
        prm(GEN_CFG_TYPE_TEXT, "any", "", 1),
    };
    list[3].check_func = check_no_x;
    list[3].post_change_func = post;
    list[3].pre_change_func = post;
    list[4].legal_chars = "abc=#";
    list[5].check_func = gen__cfg_validate_ref_lyrtype;
    list[6].max_len = 1000;
    if (gen__cfg_add_prms(list, (int)(sizeof list / sizeof list[0])) != 0)
        abort();
}

void cleanup()
{
    remove(layer.c_str());
    remove((layer + ".BAK").c_str());
    remove((layer + ".lock").c_str());
    remove(dir.c_str());
}

int64_t blocks()
{
    gen_mem_info info{};
    gen__mem_get_info(&info);
    return info.alloc_num;
}

void run_one(const uint8_t *data, size_t size)
{
    FILE *fp = fopen(layer.c_str(), "wb");
    if (!fp)
        abort();
    fwrite(data + 1, 1, size - 1, fp);
    fclose(fp);
    const char *f = layer.c_str();
    // Every other round of the five cases runs under the ready lock callbacks.
    bool locks = (data[0] / 5) % 2 == 1;
    gen__cfg_init(f, f, f, f, locks ? gen__cfg_lock_file : nullptr, locks ? gen__cfg_unlock_file : nullptr);
    declare();
    switch (data[0] % 5) {
    case 0:
        (void)gen__cfg_read(GEN_CFG_USER);
        break;
    case 1:
        (void)gen__cfg_read(15);
        break;
    case 2:
        (void)gen__cfg_read_default(f);
        break;
    case 3:
        (void)gen__cfg_read(GEN_CFG_ROV_USER);
        break;
    default:
        (void)gen__cfg_update("any", "written", GEN_CFG_USER);
        (void)gen__cfg_read(GEN_CFG_USER);
        break;
    }
    const char *text = nullptr;
    (void)gen__cfg_get("text_p", &text, nullptr);
    gen__cfg_free();
    gen__err_ext_reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gen__log_enable(0);    // the reports of bad input would flood the output
    char tmpl[] = "/tmp/fuzz_cfg_layer.XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    dir = tmpl;
    layer = dir + "/layer.cfg";
    atexit(cleanup);
    // Warm-up: the state other modules keep for the process (extended error
    // text, open-file table, the rotating buffers of the message lookup) is
    // allocated once, before any count is taken.
    static const char warm[] = "int_p=x\nfloat_p=y\nbool_p=z\ntext_p=xx\nlyr=q\nany=1\nlegal_p=z\n";
    std::string in(1, '\0');
    in += warm;
    for (int round = 0; round < 50; ++round)
        for (char mode = 0; mode < 10; ++mode) {
            in[0] = mode;
            run_one(reinterpret_cast<const uint8_t *>(in.data()), in.size());
        }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    int64_t before = blocks();
    run_one(data, size);
    if (blocks() != before)
        __builtin_trap();
    return 0;
}
