// gen_demo: a small host of libgen.  It opens a log in a fresh temporary
// directory, writes a message of each severity, reads the library's errors
// files and shows a few status texts, compresses and encrypts a buffer of
// CAM-like text and restores it, allocates and releases through the tracked
// allocator, shows the allocator's summary and tells where the log file is.
#include <gen.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static void show_memory(const char *when)
{
    gen_mem_info info{};
    if (gen__mem_get_info(&info) == 0)
        printf("memory %-18s blocks %lld, bytes %lld, serials %u\n", when,
               (long long)info.alloc_num, (long long)info.alloc_size, info.serial);
}

int main()
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/gen_demo_XXXXXX";
    std::vector<char> dir(templ.begin(), templ.end());
    dir.push_back('\0');
    if (!mkdtemp(dir.data())) {
        perror("mkdtemp");
        return 1;
    }
    std::string log_path = std::string(dir.data()) + "/demo.log";

    gen__log_set_version(1, 0, 7, "22 Dec 2026", "12:00", "a", "Linux");
    int st = gen__log_open(log_path.c_str(), "gen_demo", 0, "demo");
    if (st != 0) {
        fprintf(stderr, "gen__log_open failed with status %d\n", st);
        return 1;
    }

    // One message of each severity; DEBUG and NONE go to the console, the
    // rest to the log file (echoed to standard output).
    gen__log_write("DEBUG", "a debug message (shown only with LOG_SEVERITY=DEBUG)\n");
    gen__log_write("NONE", "a console message without header\n");
    gen__log_write(NULL, "a plain log line\n");
    gen__log_write("ACTION", "a notice: demo started\n");
    gen__log_write("WARNING", "a warning about %s\n", "nothing in particular");
    gen__log_write("ERROR", "an error with status %d\n", GEN_FS_NO_READ_OPEN);
    gen__log_write("INTERNAL", "an internal report\n");
    gen__log_write_severity(6, "a fatal-level message (the demo goes on)\n");
    gen__log_write("ERROR", GEN_KEY("gen_demo", 1, "message keys resolve to the language of the user: %s\n"),
                   "English");

    // Status codes turn into module names and texts through the errors files.
    gen__err_read(GEN_SOURCE_SHARE_DIR "/errs", "*");
    for (int code : {0, GEN_FS_NO_READ_OPEN, GEN_COMPRESS_INTERNAL, GEN_CFG_BAD_BOOL}) {
        char mess[GEN_ERR_MESS_SIZE];
        gen__err_mess(code, mess);
        printf("status %6d: %s\n", code, mess);
    }

    // A job's data: compressed into the compressed-buffer format, encrypted
    // under parameter set 3, then decrypted and restored.
    std::string job;
    for (int i = 0; job.size() < 200000; ++i) {
        char line[64];
        snprintf(line, sizeof line, "X%dY%dD01*\n", 1000 + i * 7 % 5000, 2000 + i * 13 % 7000);
        job += line;
    }
    std::vector<unsigned char> comp(job.size() + 1024), back(job.size());
    uint32_t comp_len = 0, back_len = 0, encr_len = 0, decr_len = 0;
    int32_t encr_alloc = 0;
    if (gen__compress_gzip_buffer(-1, 1, job.data(), (int32_t)job.size(), (int32_t)comp.size(), comp.data(),
                                  &comp_len) == 0 &&
        gen__crypt_encrypt_max_len(3, (int32_t)comp_len, &encr_alloc) == 0) {
        std::vector<unsigned char> encr(encr_alloc), decr(comp_len);
        if (gen__crypt_encrypt_buffer(3, comp.data(), (int32_t)comp_len, encr_alloc, encr.data(), &encr_len) == 0 &&
            gen__crypt_decrypt_buffer(0, encr.data(), (int32_t)encr_len, (int32_t)decr.size(), decr.data(),
                                      &decr_len) == 0 &&
            gen__compress_gunzip_buffer(decr.data(), (int32_t)decr_len, (int32_t)back.size(), back.data(),
                                        &back_len) == 0)
            printf("job data: %zu bytes, compressed %u, encrypted %u, restored %s\n", job.size(), comp_len,
                   encr_len,
                   back_len == job.size() && memcmp(back.data(), job.data(), job.size()) == 0 ? "intact"
                                                                                               : "DAMAGED");
    }

    show_memory("at start");
    std::vector<void *> blocks;
    for (int i = 0; i < 100; ++i)
        blocks.push_back(GEN_MALLOC(64 + i));
    show_memory("after 100 blocks");
    for (void *p : blocks)
        GEN_FREE(p);
    show_memory("after release");

    printf("log file: %s\n", gen__log_get_path());
    gen__log_close(NULL);
    return 0;
}
