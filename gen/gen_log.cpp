// Placeholder log: writes every message to standard error.  Replaced by the
// full log.
#include <gen.h>

#include <cstdio>

extern "C" {
GEN_API int gen__log_write(const char *severity, const char *fmt, ...)
{
    (void)severity;
    va_list ap;
    va_start(ap, fmt);
    // A keyed format becomes its translation, or its English part when there is none; a plain one
    // passes unchanged. The catalog keeps only translations whose conversions match the English,
    // so ap still fits.
    vfprintf(stderr, gen__nls_nlst(fmt), ap);
    va_end(ap);
    return 0;
}
GEN_API void gen__log_status_check(const char *file, int line)
{
    if (line)
        gen__log_write("NONE", "Status raised : module - %s, line - %d", file, line);
}
GEN_API void gen__log_report_check(const char *cond, const char *file, int line)
{
    gen__log_write("INTERNAL", "(%s) at %s %d\n", cond, file, line);
    gen__err_sound();
}
GEN_API void gen__log_report_check_ex(const char *cond, const char *file, int line, int flags)
{
    gen__log_write("INTERNAL", "(%s) at %s %d\n", cond, file, line);
    // The flag silences only the sound; the message has already been written.
    if (!(flags & GEN_REPORT_NO_SOUND))
        gen__err_sound();
}
GEN_API void gen__log_report_syserr(const char *call, const char *file, int line)
{
    gen__log_write("INTERNAL", "System %s call error : %s at %s %d", call, gen__err_unix(), file, line);
}
GEN_API void gen__log_copy_field(char *dst, size_t cap, const char *src)
{
    // Keeps at most cap - 1 characters and a terminator, so a 100-byte module name holds 99; null
    // gives an empty string.
    snprintf(dst, cap, "%s", src ? src : "");
}
}
