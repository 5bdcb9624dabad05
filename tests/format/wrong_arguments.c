/* A host that passes arguments that do not match its format: the compiler
 * must warn (the build test expects the -Wformat diagnostics below). */
#include <gen.h>

void host_logs(void)
{
    gen__log_write("WARNING", "%s %d\n", 42, "x");
    gen__err_ext(2001, "%d files", "many");
}
