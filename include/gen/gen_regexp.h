/*
 * gen_regexp.h - regular expressions.
 *
 * The module owns the compiled-expression record and its node program, the
 * compiler and the matcher, substitution into a template, the escaping and
 * parenthesising of text for use in an expression, and the search of a
 * text file for an expression.
 *
 * Syntax (bytes; every other character stands for itself):
 *   ^  start of the text      $  end of the text      .  any one character
 *   [set] [^set]  a set of single bytes; ']' or '-' first is a member, 'x-y'
 *                 a range whose first byte must be below its last
 *   (...)  a group, 1 to 9 numbered by their '('    a|b  alternation
 *   *  +  ?  greedy repetition of the atom before    \c  the byte c itself
 * Matching is leftmost-first: the first position where the expression
 * matches wins, alternatives are tried in order and repetitions take as
 * much as they can; a group's positions are those of the last time it
 * matched on the successful path.  When the string module is in multibyte
 * mode (gen__str_get_lang() is 0 at the time of the compile or the run) the
 * compiler and the matcher step through whole characters, so a multibyte
 * character is never split; a set tests a character's first byte.
 *
 * The matcher never recurses: it backtracks with an explicit stack and a
 * mark per program state and text position (each pair is tried at most
 * once), or, for texts too long for the marks, runs all alternatives side
 * by side in one pass.  Either way its time is bounded by the text length
 * times the program size, and the results are the same.
 *
 * Status codes: 0; 13001 (GEN_REGEXP_INTERNAL) invalid argument, damaged
 * program or failed internal check; 13002 (GEN_REGEXP_NO_COMPILE) the
 * expression does not compile; 13003 (GEN_REGEXP_BAD_PROGRAM) the program
 * handed to substitution is damaged; 13004 (GEN_REGEXP_BAD_MATCH) a matched
 * text is damaged.  Argument failures write the internal-error report and
 * sound the error signal; engine errors write one "INTERNAL" log line
 * "gen_regexp: <reason>\n" without the signal.
 *
 * Thread safety: none.  The compiler and the matcher keep scratch state in
 * the module; only one compile or run may be in progress at a time.
 */
#ifndef GEN_REGEXP_H
#define GEN_REGEXP_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* Number of position pairs: the whole match (0) and the groups 1 to 9. */
#define GEN_REGEXP_NSUBEXP 10
/* First byte of every node program. */
#define GEN_REGEXP_MAGIC 0234
/* A program (magic byte included) stays below this many bytes. */
#define GEN_REGEXP_MAX_PROGRAM 32767

/* A compiled expression: one tracked block, freed by its owner with
 * GEN_FREE.  The positions point into the text of the last run and mean
 * something only while that text lives and until the next run. */
typedef struct gen_regexp {
    char *startp[GEN_REGEXP_NSUBEXP]; /* start of the match / group n; null: no part */
    char *endp[GEN_REGEXP_NSUBEXP];   /* the matching ends */
    char regstart;                    /* byte every match begins with, or 0 */
    char reganch;                     /* 1 when the expression begins with '^' */
    char *regmust;                    /* literal (in program) every match contains, or null */
    int regmlen;                      /* its length in bytes */
    char program[1];                  /* the node program, magic byte first */
} gen_regexp;

/* Node opcodes of the program.  A node is the opcode byte, the offset to the
 * next node in two bytes, high byte first (0: none; counted backwards for
 * GEN_RE_BACK), and for GEN_RE_EXACTLY, GEN_RE_ANYOF and GEN_RE_ANYBUT a
 * terminated operand. */
enum {
    GEN_RE_END = 0, GEN_RE_BOL = 1, GEN_RE_EOL = 2, GEN_RE_ANY = 3, GEN_RE_ANYOF = 4,
    GEN_RE_ANYBUT = 5, GEN_RE_BRANCH = 6, GEN_RE_BACK = 7, GEN_RE_EXACTLY = 8,
    GEN_RE_NOTHING = 9, GEN_RE_STAR = 10, GEN_RE_PLUS = 11, GEN_RE_OPEN = 20, GEN_RE_CLOSE = 30
};

/* Compiles expr into a new record stored in *prog_p (freed by the caller
 * with GEN_FREE).  Returns 0; 13001 for invalid pointers (report
 * "((ullong)(exp) > 1000) && ((ullong)(re_p) > 1000)"); 13002 after the log
 * line of the compile error, *prog_p unchanged. */
GEN_API int gen__regexp_comp(const char *expr, gen_regexp **prog_p);

/* Runs prog over text; *success_p tells whether it matched, and prog's
 * startp/endp describe the match (all null when it did not).  Returns 0;
 * 13001 for invalid pointers (report "((ullong)(prog) > 1000) &&
 * ((ullong)(string) > 1000) && ((ullong)(success_p) > 1000)") or, after its
 * log line, for a damaged program (*success_p false). */
GEN_API int gen__regexp_exec(gen_regexp *prog, const char *text, int *success_p);

/* Writes template into dest with the last match substituted: '&' is the
 * whole match, '\n' (a digit) group n (nothing when it did not take part),
 * '\\' and '\&' a plain '\' and '&'.  dest_size above 0 is dest's capacity
 * in bytes: a result that would not fit is cut (whole characters),
 * terminated and reported ("len < dest_size"), 13001.  With dest_size 0 or
 * below dest must be large enough.  Returns 0; 13001 for invalid pointers
 * (report "((ullong)(prog) > 1000) && ((ullong)(source) > 1000) &&
 * ((ullong)(dest) > 1000)"); 13003 for a program without the magic byte
 * (dest untouched); 13004 when an inserted piece is damaged (dest
 * terminated). */
GEN_API int gen__regexp_sub(const gen_regexp *prog, const char *template_text, char *dest,
                            int dest_size);

/* Copies the text of sub-expression n (0 the whole match) of the last match
 * into dest and terminates it; a group that did not take part gives "".  The
 * piece must be shorter than dest_size - 1 bytes, else 13001 ("prog->endp[
 * num_subexp] - prog->startp[num_subexp] < dest_size-1").  n outside 0-9 or
 * invalid pointers: 13001.  text is the text of the last run. */
GEN_API int gen__regexp_get(const gen_regexp *prog, const char *text, int n, char *dest,
                            int dest_size);

/* Sets *special_p when c is one of $ ( ) * + . ? [ \ ] ^ |, else clears it.
 * Returns 0; 13001 for an invalid special_p. */
GEN_API int gen__regexp_special_char(char c, int *special_p);

/* Puts a backslash before every special character of s, in place (whole
 * characters in multibyte mode); s must hold 2 * strlen(s) + 1 bytes.
 * Returns 0; 13001 for an invalid s or when the scratch copy cannot be
 * had. */
GEN_API int gen__regexp_protect_str(char *s);

/* Encloses s in '(' and ')' in place; s must hold 2 more bytes.  Returns 0;
 * 13001 for an invalid s. */
GEN_API int gen__regexp_parenthesize(char *s);

/* Reads the file at path line by line (lines of any length, each with its
 * line feed), upper-cases each line (gen__str_upr) and runs prog on it,
 * stopping at the first match; *found_p tells whether there was one.  So
 * '^' matches at a line start, '$' only at the end of a last line without
 * a line feed, and expressions must be written in upper case.  Returns 0;
 * 13001 for invalid pointers, a file that cannot be opened ("fp !=
 * ((void *)0)"), a read error, or a damaged program. */
GEN_API int gen__regexp_find_regexp_in_file(gen_regexp *prog, const char *path, int *found_p);

GEN_EXTERN_C_END

#endif /* GEN_REGEXP_H */
