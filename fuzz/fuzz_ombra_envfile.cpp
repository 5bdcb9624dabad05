// Feeds arbitrary bytes to the env-file reader: the input is written to a
// file in a private directory, named by OMBRA_ENV_FILE and applied.  Every
// variable that changed must be named in the input (or be the PERIDOT_
// mirror of an OMBRA_ name that is); the environment is then restored to
// what it was before the input, and the tracked allocator must hold as many
// blocks as before.
#include <gen.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

extern char **environ;

namespace {

std::string g_dir;
std::string g_file;

void remove_dir()
{
    unlink(g_file.c_str());
    rmdir(g_dir.c_str());
}

std::map<std::string, std::string> env_now()
{
    std::map<std::string, std::string> m;
    for (char **e = environ; *e; ++e) {
        const char *eq = strchr(*e, '=');
        if (eq)
            m[std::string(*e, (size_t)(eq - *e))] = eq + 1;
    }
    return m;
}

bool named_in(const std::string &input, const std::string &name)
{
    if (input.find(name) != std::string::npos)
        return true;
    return name.compare(0, 8, "PERIDOT_") == 0 &&
           input.find("OMBRA_" + name.substr(8)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gen__log_enable(0);   // the reports of bad input would flood the output
    // The reader prints refused lines to standard output.
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, 1);
        close(null_fd);
    }
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gen_fuzz_env_XXXXXX";
    if (!mkdtemp(&tmpl[0]))
        abort();
    g_dir = tmpl;
    g_file = g_dir + "/env_file";
    atexit(remove_dir);
    // One application first, so that the tables the file layer creates on
    // first use are there before the blocks are counted.
    FILE *fp = fopen(g_file.c_str(), "wb");
    if (!fp)
        abort();
    fputs("GEN_FUZZ_WARM=1\nGEN_FUZZ_WARM=\nX=%Y\n", fp);
    fclose(fp);
    setenv("OMBRA_ENV_FILE", g_file.c_str(), 1);
    gen__ombra_init_env_vars();
    unsetenv("OMBRA_ENV_FILE");
    // The message catalog hands out the English part of a key in one of 100
    // buffers used in turn: let them all exist.
    for (int i = 0; i < 128; ++i)
        gen__nls_nlst(GEN_KEY("gen_ombra", 1, "warm-up"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    FILE *fp = fopen(g_file.c_str(), "wb");
    if (!fp)
        abort();
    if (size > 0 && fwrite(data, 1, size, fp) != size)
        abort();
    fclose(fp);

    const std::string input((const char *)data, size);
    setenv("OMBRA_ENV_FILE", g_file.c_str(), 1);
    const auto before = env_now();
    gen_mem_info mem_before{};
    gen__mem_get_info(&mem_before);

    gen__ombra_init_env_vars();

    gen_mem_info mem_after{};
    gen__mem_get_info(&mem_after);
    if (mem_after.alloc_num != mem_before.alloc_num)
        __builtin_trap();
    const auto after = env_now();
    for (const auto &[name, value] : after) {
        auto it = before.find(name);
        if (it == before.end() || it->second != value) {
            if (!named_in(input, name)) {
                fprintf(stderr, "changed without being named: %s\n", name.c_str());
                __builtin_trap();
            }
        }
    }
    for (const auto &[name, value] : before)
        if (!after.count(name) && !named_in(input, name))
            __builtin_trap();

    // Restore the environment.
    for (const auto &[name, value] : after)
        if (!before.count(name))
            unsetenv(name.c_str());
    for (const auto &[name, value] : before) {
        auto it = after.find(name);
        if (it == after.end() || it->second != value)
            setenv(name.c_str(), value.c_str(), 1);
    }
    unsetenv("OMBRA_ENV_FILE");
    return 0;
}
