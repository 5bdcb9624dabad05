// gen_com_internal.h - what the library's own modules call of gen_com
// beyond its public interface (not installed).
#pragma once

// Runs the site script script through the installation's C shell as
// {csh, -f, script, args...} (args: a vector ended by a null entry, or
// null): no command text is built, so paths with blanks or shell-special
// bytes can neither split nor run commands.  Waits for it; *exit_code
// receives the script's exit status (128 + signal; 1 when it could not be
// started, after the report).  0; 14501 (traced) when the shell is missing
// (nothing runs); 5001 after the report for bad pointers.
int gen_com_run_script_file(const char *script, const char *const *args, int *exit_code);
