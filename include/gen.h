/*
 * gen.h - the one header a host includes to use libgen.
 *
 * libgen is the general low-level library of the CAM suite: hosts call it in
 * place of the operating system and the C runtime.  gen/gen_base.h, included
 * first, owns the calling convention shared by every module (export marker,
 * status codes, pointer rule, check and trace helpers, message keys); this
 * header then includes the header of every module.
 *
 * All headers are plain C and usable from C and C++.
 */
#ifndef GEN_H
#define GEN_H

#include "gen/gen_base.h"

#include "gen/gen_log.h"
#include "gen/gen_err.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "gen/gen_i18n.h"
#include "gen/gen_str.h"
#include "gen/gen_regexp.h"
#include "gen/gen_sort.h"
#include "gen/gen_map.h"
#include "gen/gen_compress.h"
#include "gen/gen_crypt.h"
#include "gen/gen_fs.h"
#include "gen/gen_unix.h"
#include "gen/gen_windows.h"
#include "gen/gen_com.h"
#include "gen/gen_cfg.h"
#include "gen/gen_ombra.h"
#include "gen/gen_ver.h"
#include "app/app_ver.h"

#endif /* GEN_H */
