/*
 * log_host - a batch host's report of a bad input file: one warning per bad
 * record, written to the log through the repeated-message limiter, so a
 * file with a thousand bad records gives three lines and a closing count
 * instead of a thousand lines; then the status it returns as text.
 * Exit status 0 when the log holds exactly what it should.
 */
#include <gen.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
    if (strcmp(gen__ver_library_version(), GEN_VERSION_STRING) != 0)
        return 1;
    char dir[] = "/tmp/log_host_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    char log_path[64];
    snprintf(log_path, sizeof log_path, "%s/batch.log", dir);
    gen__log_open(log_path, "log_host", 0, "batch");
    gen__log_disable_stdout();

    gen_log_climit limit = {1, 3, 0, GEN_FS_READ, 0, "job.drl"};
    gen__sort_tcreate(&limit.table, "bad records", 64, 1);
    for (int record = 1; record <= 1000; ++record) {
        limit.line = record;
        gen__log_write_c(&limit, "Record %d has no tool number", record);
    }
    gen__log_report_c(&limit);
    gen__sort_tdestroy(limit.table);

    gen__err_read(GEN_ERRS_DIR, "*");
    char mess[GEN_ERR_MESS_SIZE];
    gen__err_mess(GEN_FS_READ, mess);
    gen__log_close(NULL);

    FILE *fp = fopen(log_path, "r");
    char line[512];
    int records = 0, closing = 0;
    while (fp && fgets(line, sizeof line, fp)) {
        if (strstr(line, "has no tool number at line"))
            ++records;
        if (strstr(line, "occurred 1000 times"))
            ++closing;
        if (strncmp(line, "***", 3) != 0)
            fputs(line, stdout);
    }
    if (fp)
        fclose(fp);
    printf("returned status: %s\n", mess);
    unlink(log_path);
    rmdir(dir);
    return records == 3 && closing == 1 ? 0 : 1;
}
