// gen_demo: a small host of libgen.  It opens a log in a fresh temporary
// directory, writes a message of each severity, allocates and releases
// through the tracked allocator, shows the allocator's summary and tells
// where the log file is.
#include <gen.h>

#include <cstdio>
#include <cstdlib>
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
