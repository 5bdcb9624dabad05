/*
 * gen_cfg.h - configuration parameters and their layer files.
 */
#ifndef GEN_CFG_H
#define GEN_CFG_H

#include "gen.h"

GEN_EXTERN_C_BEGIN



GEN_EXTERN_C_END

#endif
