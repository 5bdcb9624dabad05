/*
 * gen_ombra.h - the installation environment.
 */
#ifndef GEN_OMBRA_H
#define GEN_OMBRA_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* The executables directory (owned by the module). */
GEN_API const char *gen__ombra_get_epath(void);

GEN_EXTERN_C_END

#endif
