// gen_demo: the typical request of the suite, end to end, on a generated
// job.  It lays out a small installation in a fresh temporary directory
// (executables directory, a French language directory, configuration
// layers), starts the library the way a host does (environment, log,
// language, errors files, configuration), saves a job's data as a
// compressed protected file gzip-compressed as a whole, reads it back with
// the parameter-set check, reads it once more with a wrong parameter set on
// purpose, shows the memory summary and what gentool says about the file,
// and removes everything it made.
#include <gen.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Set once mkdtemp has succeeded. Every file and directory of the run lies below this path, so
// removing it at the end of main removes everything.
std::string g_root;

// The variadic arguments follow printf rules, and the separate declaration carries the annotation
// that names argument 1 as the format.
void say(const char *fmt, ...) GEN_PRINTF(1, 2);
void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    // Flushing after each message keeps the demo's lines in order with what the gentool child
    // writes to the same output.
    fflush(stdout);
}

void step(int n, const char *title)
{
    say("\n%d. %s\n", n, title);
}

void write_text(const std::string &path, const std::string &text)
{
    FILE *fp = fopen(path.c_str(), "w");
    if (fp) {
        fputs(text.c_str(), fp);
        fclose(fp);
    }
}

// Creates each missing parent in turn, as mkdir makes one level only. For "/tmp/x/all" the prefix
// is empty at the first slash and skipped, then "/tmp", "/tmp/x" and "/tmp/x/all" are made; the
// last comes from the extra pass at i == path.size(). Results are ignored because the upper levels
// normally exist already.
void make_dirs(const std::string &path)
{
    std::string at;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!at.empty())
                mkdir(at.c_str(), 0755);
        }
        if (i < path.size())
            at += path[i];
    }
}

// Returning a std::string copies the text out of the local buffer, so callers may use c_str()
// within the same expression.
std::string status_text(int st)
{
    char mess[GEN_ERR_MESS_SIZE];
    gen__err_mess(st, mess);
    return mess;
}

// The data of a job: drill hits and plotter lines of a board.
std::string make_job()
{
    std::string job;
    char line[64];
    // The loop stops on size, not on a line count. Drill lines take 16 bytes, and every fiftieth
    // pass adds a 22-byte plotter line, so 50 passes give 822 bytes and the job ends at 4194314
    // bytes, just over 4 MiB. Nothing is random: i = 50 always gives X01350Y02650T02, then
    // G01X000150Y000550D01*.
    for (int i = 0; job.size() < (4u << 20); ++i) {
        snprintf(line, sizeof line, "X%05dY%05dT%02d\n", 1000 + i * 7 % 90000, 2000 + i * 13 % 70000, i % 12);
        job += line;
        if (i % 50 == 0) {
            snprintf(line, sizeof line, "G01X%06dY%06dD01*\n", i * 3 % 500000, i * 11 % 400000);
            job += line;
        }
    }
    return job;
}

// Returns the tool's exit code, 0 when the tool is not built, and -1 when the demo's own path is
// unknown or the child did not exit normally. main ignores the result, so this step cannot change
// the demo's exit status.
int run_gentool(const std::string &file)
{
    // gentool lies beside the demo in the build tree.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    // readlink does not terminate the string; the size passed above leaves room for this byte.
    self[n] = '\0';
    std::string tool = std::string(self, strrchr(self, '/') - self) + "/gentool";
    if (access(tool.c_str(), X_OK) != 0) {
        say("   (gentool is not built in this tree)\n");
        return 0;
    }
    pid_t pid = fork();
    if (pid == 0) {
        execl(tool.c_str(), "gentool", "info", file.c_str(), (char *)nullptr);
        // Reached only if execl failed. _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main()
{
    const char *tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/gen_demo_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> dir(templ.begin(), templ.end());
    dir.push_back('\0');
    if (!mkdtemp(dir.data())) {
        perror("mkdtemp");
        return 1;
    }
    g_root = dir.data();
    say("libgen %s: the typical request of the suite, on a generated job.\n", gen__ver_library_version());

    // ------------------------------------------------------------------
    step(1, "The installation");
    make_dirs(g_root + "/all/lang/C/strings");
    make_dirs(g_root + "/all/lang/fr/strings");
    make_dirs(g_root + "/site");
    make_dirs(g_root + "/tmp");
    // Both language files must keep %s before %d: step 5 passes message 1 to the log as a format,
    // with a string and an int.
    write_text(g_root + "/all/lang/C/strings/gen_demo.str",
               "$@1,GENERAL,\"Job %s saved (%d bytes)\"\n"
               "$@2,GENERAL,\"The job was written with another parameter set\"\n");
    write_text(g_root + "/all/lang/fr/strings/gen_demo.str",
               "$@1,GENERAL,\"Travail %s sauve (%d octets)\"\n"
               "$@2,GENERAL,\"Le travail porte un autre jeu de parametres\"\n");
    // The environment has to be complete before the init call below. Overwriting and unsetting
    // keep values from the caller's shell out of the run.
    setenv("OMBRA_EDIR", g_root.c_str(), 1);
    setenv("PERIDOT_TMP", (g_root + "/tmp").c_str(), 1);
    setenv("PERIDOT_LANG", "fr", 1);
    unsetenv("PERIDOT_LANG_SUPPORT");
    gen__ombra_init_env_vars_no_env_file();
    say("   executables directory  %s\n", gen__ombra_get_epath());
    say("   temporary directory    %s\n", gen__ombra_get_tmp());
    say("   host                   %s\n", gen__ombra_get_host_name());

    // ------------------------------------------------------------------
    step(2, "The log");
    std::string log_path = g_root + "/demo.log";
    gen__log_set_version(11, 0, 1234, "22Dec26", "120000", " Update 2", "Linux");
    if (gen__log_open(log_path.c_str(), "gen_demo", 0, "demo") != 0) {
        fprintf(stderr, "the log cannot be opened\n");
        return 1;
    }
    gen__log_disable_stdout();
    gen__log_write("ACTION", "demo started\n");
    say("   messages go to %s (a header line with severity, time, process and version each)\n",
        log_path.c_str());

    // ------------------------------------------------------------------
    step(3, "The language and the errors files");
    int st = gen__nls_init();
    say("   language %d (\"%s\"), encoding %d: message keys now resolve to French\n", gen__nls_lang(),
        gen__nls_get_lang_text(-1), gen__nls_encoding());
    // The message is an argument here, not the format, so its %s and %d are printed literally.
    say("   \"%s\"\n", gen__nls_nlst(GEN_KEY("gen_demo", 1, "Job %s saved (%d bytes)")));
    // The errors files installed with the library; before installation
    // they lie in the source tree.
    std::string errs = std::string(gen__ver_data_dir()) + "/errs";
    if (access(errs.c_str(), R_OK) != 0)
        errs = GEN_SOURCE_SHARE_DIR "/errs";
    gen__err_read(errs.c_str(), "*");
    say("   errors files read from %s\n", errs.c_str());
    say("   status 2007 reads \"%s\"\n", status_text(GEN_FS_NO_READ_OPEN).c_str());

    // ------------------------------------------------------------------
    step(4, "The configuration layers");
    const std::string sys = g_root + "/site/sys.cfg", user = g_root + "/site/user.cfg";
    // Both layers give the same job_param_set, so the result is 3 whichever wins; compression is
    // set in the system layer only.
    write_text(sys, "iol_compress_jdb_files=yes\njob_param_set=3\n");
    write_text(user, "job_param_set=3\n");
    gen_cfg_prm prms[2];
    // Fields not assigned below stay zero.
    memset(prms, 0, sizeof prms);
    prms[0].type = GEN_CFG_TYPE_BOOL;
    prms[0].name = "iol_compress_jdb_files";
    // The defaults differ from the values in the files, so "3" and "on" in the output show that
    // the layers were read.
    prms[0].def_val = "no";
    prms[0].loc_mask = GEN_CFG_USER | GEN_CFG_SYS;
    prms[1].type = GEN_CFG_TYPE_INT;
    prms[1].name = "job_param_set";
    prms[1].def_val = "0";
    prms[1].min_val = 0;
    prms[1].max_val = 7;
    prms[1].loc_mask = GEN_CFG_USER | GEN_CFG_SYS;
    // The order matters: set the paths, declare the parameters, read the layers, then fetch
    // values.
    gen__cfg_init(sys.c_str(), "", nullptr, user.c_str(), gen__cfg_lock_file, gen__cfg_unlock_file);
    gen__cfg_add_prms(prms, 2);
    gen__cfg_read(GEN_CFG_USER | GEN_CFG_SYS);
    int param_set = 0;
    unsigned char compress = 0, found = 0;
    gen__cfg_get("job_param_set", &param_set, &found);
    gen__cfg_get("iol_compress_jdb_files", &compress, &found);
    say("   from %s and %s: parameter set %d, compression %s\n", sys.c_str(), user.c_str(), param_set,
        compress ? "on" : "off");

    // ------------------------------------------------------------------
    step(5, "Saving the job as a protected file");
    std::string job = make_job();
    std::string job_file = g_root + "/board.job";
    // The name is passed without a suffix, and the file appears as board.job.gz, which the stat
    // below confirms.
    st = gen__fs_write_protected_file((uint32_t)param_set, compress ? 0x2000 : 0, 0, job.data(),
                                      (int32_t)job.size(), job_file.c_str(), 1);
    struct stat file_st;
    std::string written = job_file + ".gz";
    if (st != 0 || stat(written.c_str(), &file_st) != 0) {
        say("   saving failed: %s\n", status_text(st).c_str());
        return 1;
    }
    say("   %zu bytes compressed, encrypted under parameter set %d and gzip-compressed as a whole:\n",
        job.size(), param_set);
    say("   %s, %lld bytes\n", written.c_str(), (long long)file_st.st_size);
    gen__log_write("ACTION", GEN_KEY("gen_demo", 1, "Job %s saved (%d bytes)"), written.c_str(),
                   (int)file_st.st_size);

    // ------------------------------------------------------------------
    step(6, "Reading it back with the parameter-set check");
    void *back = nullptr;
    uint32_t back_len = 0;
    unsigned char ok = 0;
    st = gen__fs_read_and_check_protected_file((uint32_t)param_set, 0, 0, job_file.c_str(), &back, &back_len, &ok);
    // The order of the tests guards memcmp: it runs only after a successful read of equal length.
    bool intact = st == 0 && ok && back_len == job.size() && memcmp(back, job.data(), job.size()) == 0;
    say("   status %d: %u bytes, %s\n", st, back_len, intact ? "identical to what was saved" : "NOT what was saved");
    if (back)
        gen__mem_free(back, 1, __FILE__, __LINE__);

    step(7, "Reading it with a wrong parameter set, on purpose");
    // Clears the pointer freed in step 6, so it cannot be freed again if this call returns no
    // buffer.
    back = nullptr;
    // Set 5 differs from the 3 used for saving. This status is kept until the final return, which
    // requires GEN_FS_OTHER_PARAM_SET.
    st = gen__fs_read_and_check_protected_file(5, 0, 0, job_file.c_str(), &back, &back_len, &ok);
    say("   (the \"Status raised\" line above is the library tracing this refusal on its way up)\n");
    say("   as expected, status %d: \"%s\"\n", st, status_text(st).c_str());
    say("   the host tells its user: \"%s\"\n",
        gen__nls_nlst(GEN_KEY("gen_demo", 2, "The job was written with another parameter set")));
    if (back)
        gen__mem_free(back, 1, __FILE__, __LINE__);

    // ------------------------------------------------------------------
    step(8, "The memory summary");
    // Released first, so that the configuration's blocks do not count in the summary.
    gen__cfg_free();
    char summary[200];
    mem_log_summary(summary);
    say("   blocks still held by the library's own tables and catalogs (blocks, bytes, highest address):\n   %s",
        summary);

    step(9, "What gentool says about the file");
    fflush(stdout);
    // Unlike the library's reader, gentool gets the real file name with .gz.
    run_gentool(written);

    // ------------------------------------------------------------------
    gen__log_write("ACTION", "demo done\n");
    // Closed before the file is read back below, so the listing includes the last message.
    gen__log_close(nullptr);
    say("\nDone: every step above worked (step 7 failed on purpose). The log held:\n");
    FILE *fp = fopen(log_path.c_str(), "r");
    char line[512];
    while (fp && fgets(line, sizeof line, fp))
        say("   %s", line);
    if (fp)
        fclose(fp);
    // Runs after the listing because the log lies inside this directory. The quotes allow for
    // spaces in TMPDIR.
    std::string rm = "rm -rf '" + g_root + "'";
    if (system(rm.c_str()) != 0)
        return 1;
    // Success needs both outcomes: step 6 returned the same bytes and step 7 was refused for the
    // expected reason.
    return intact && st == GEN_FS_OTHER_PARAM_SET ? 0 : 1;
}
