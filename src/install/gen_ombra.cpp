// Installation environment.  For now the executables directory comes from
// OMBRA_EDIR or PERIDOT_EDIR.
#include "gen/gen_unix.h"
#include "gen/gen_ombra.h"

#include <cstdlib>

extern "C" GEN_API const char *gen__ombra_get_epath(void)
{
    const char *e = gen__unix_getenv("OMBRA_EDIR");
    if (!e)
        e = gen__unix_getenv("PERIDOT_EDIR");
    return e ? e : "";
}
