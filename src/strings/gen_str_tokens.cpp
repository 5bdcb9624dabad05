// Tokens, groups and lists: splitting text into fields, words and string
// lists, reading parenthesised name-value groups and quoted words, and
// rewriting text (substitution, insertion, line breaking).
#include "gen/gen_mem.h"
#include "gen/gen_i18n.h"
#include "gen/gen_str.h"
#include "memory/gen_mem_internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kListStep = 10;          // first size and minimum growth of split lists
constexpr int kFixedSlots = 50;        // shared fixed list made on first use
constexpr int kFixedSlotLen = 1400;

// Length of the character at s in the current mode (at least 1, and never
// past the terminator).
inline int char_len(const char *s)
{
    // A nonzero language setting means one byte per character, so the multibyte lookup is skipped.
    // Every scanner below that steps with this function depends on a result of at least 1 to make
    // progress.
    if (gen__str_get_lang())
        return 1;
    int n = gen__i18n_mbLen(s);
    // A character cut off by the end of the text must not carry a caller past the terminator. If
    // the lookup reports 3 bytes but only one is left, s[1] is the terminator and the result is 1.
    for (int k = 1; k < n; k++)
        if (!s[k])
            return k;
    return n > 0 ? n : 1;
}

inline bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

inline const char *skip_blanks(const char *p)
{
    while (is_blank(*p))
        p++;
    return p;
}

inline const char *skip_white(const char *p)
{
    while (*p && gen__str_isspace(*p))
        p++;
    return p;
}

// Grows the pointer array *list of *alloc entries by max(min_step, min(2 x
// *alloc, 1000000)) entries, copying into a new block so that the old one
// survives a failure.  A step of 0 changes nothing.
int grow_list(char ***list, int *alloc, int min_step)
{
    const int64_t step = gen_mem_growth_step(*alloc, min_step);
    // The sum is formed in 64 bits and capped, because *alloc is an int and could overflow near
    // the top of its range. With a min_step of 10, a list grows from 0 to 10, then 30, then 90
    // entries.
    const int64_t want = std::min<int64_t>(int64_t{*alloc} + step, INT32_MAX);
    if (want <= *alloc)
        return 0;
    void *_new_buf = GEN_MALLOC(want * static_cast<int64_t>(sizeof(char *)));
    GEN_CHECK(GEN_PTR_OK(_new_buf), GEN_STR_NOMEM);
    // A first call comes with a null *list and a zero *alloc, so there is nothing to copy or
    // release. The old block is freed only after the copy, which leaves *list and *alloc untouched
    // if the allocation above fails.
    if (*list) {
        if (*alloc > 0)
            memcpy(_new_buf, *list, static_cast<size_t>(*alloc) * sizeof(char *));
        GEN_FREE(*list);
    }
    *list = static_cast<char **>(_new_buf);
    *alloc = static_cast<int>(want);
    return 0;
}

// Releases the strings and then the array that holds them. num must count only filled slots, since
// the slots after a grow_list call are not initialised.
void free_strings(char **list, int num)
{
    if (!list)
        return;
    for (int i = 0; i < num; i++)
        if (list[i])
            GEN_FREE(list[i]);
    GEN_FREE(list);
}

inline bool is_delim(const char *delims, char c)
{
    // strchr also finds the terminator of delims, so '\0' has to be ruled out first or it would
    // count as a delimiter.
    return c != '\0' && strchr(delims, c) != nullptr;
}

// Writes text to out with a blank before every delimiter that starts the
// text or follows another delimiter, so that empty fields survive the
// tokenizer; out holds 2 x strlen(text) + 1 bytes.
void mark_empty_fields(const char *text, const char *delims, char *out)
{
    // Starting as if a delimiter had just been seen gives a leading delimiter its blank too: ",a"
    // becomes " ,a" and "a,,b" becomes "a, ,b". The end of the text adds nothing, so "a," stays as
    // it is and yields one field.
    bool after_delim = true;
    for (const char *p = text; *p;) {
        const int n = char_len(p);
        // Only one-byte characters are compared, so a byte inside a multibyte character that
        // happens to equal a delimiter does not split it.
        const bool d = n == 1 && is_delim(delims, *p);
        if (d && after_delim)
            *out++ = ' ';
        after_delim = d;
        memcpy(out, p, static_cast<size_t>(n));
        out += n;
        p += n;
    }
    *out = '\0';
}

// Cuts work (a scratch copy the caller owns) into trimmed tokens and hands
// out copies of them; empty ones only with keep_empty.  On failure nothing
// is kept and the list is left empty.
int split_tokens(char *work, const char *delims, bool keep_empty, char ***list, int *num_list)
{
    char **l = nullptr;
    int alloc = 0;
    int num_l = 0;
    int st = 0;
    // The tokenizer keeps its position between calls and writes into work, so no other
    // gen__str_strtok scan may start before this loop ends.
    for (char *tok = gen__str_strtok(work, delims); tok; tok = gen__str_strtok(nullptr, delims)) {
        gen__str_trim(tok);
        // The test follows the trim, so a token made of blanks counts as empty. This is also how
        // the blanks added by mark_empty_fields turn back into empty strings when keep_empty is
        // set.
        if (!keep_empty && !tok[0])
            continue;
        if (num_l >= alloc && (st = grow_list(&l, &alloc, kListStep)) != 0)
            break;
        l[num_l] = GEN_STR_DUP(tok);
        if (!GEN_ASSERT(GEN_PTR_OK(l[num_l]))) {
            st = GEN_STR_INTERNAL;
            break;
        }
        // Counting only after a successful copy keeps num_l equal to the number of valid strings,
        // which free_strings relies on when the loop breaks out early.
        num_l++;
    }
    if (st != 0) {
        free_strings(l, num_l);
        *list = nullptr;
        *num_list = 0;
        return st;
    }
    *list = l;
    *num_list = num_l;
    return 0;
}

// The modes differ in which empty fields they return, shown here with the delimiter ",". For "a,
// ,b" kTokens gives 2 strings, while kFull keeps the blank field and gives 3. For "a,,b" kFull
// still gives 2, because adjacent delimiters merge, and kComplete gives 3.
enum class Split { kTokens, kFull, kComplete };

// Common body of the three allocating splitters. A null or empty text succeeds with a null list
// and a count of 0, so callers must not take a null list for a failure.
int list_text(const char *text, const char *delims, Split how, char ***list, int *num_list)
{
    GEN_CHECK(GEN_PTR_OK(list) && GEN_PTR_OK(num_list), GEN_STR_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(delims), GEN_STR_INTERNAL);
    if (!GEN_PTR_OK(text) || !text[0]) {
        *list = nullptr;
        *num_list = 0;
        return 0;
    }
    const size_t len = strlen(text);
    // The tokenizer writes into its input, so it gets a scratch copy and text stays unchanged. In
    // kComplete mode every byte could be a delimiter that gains a blank, hence twice the length.
    char *work = static_cast<char *>(GEN_MALLOC(how == Split::kComplete ? 2 * len + 1 : len + 1));
    GEN_CHECK(GEN_PTR_OK(work), GEN_STR_NOMEM);
    if (how == Split::kComplete)
        mark_empty_fields(text, delims, work);
    else
        memcpy(work, text, len + 1);
    int st = split_tokens(work, delims, how != Split::kTokens, list, num_list);
    // The list holds its own copies of the tokens, so the scratch copy can go whether or not the
    // split succeeded.
    GEN_FREE(work);
    return st;
}

/* The shared fixed list of gen__str_list_complete_text_noalloc. */
char **global_str_list = nullptr;  // slot pointers
char *global_str_slots = nullptr;  // the slots, one block
int global_num_str_list = 0;
int global_len_str_list = 0;
// Tells a list that was set up from one that was not. It can be true while global_str_list is
// null, after a setup with fewer than one slot, and then the default list is not created.
bool global_str_list_made = false;

void free_fixed_list()
{
    if (global_str_list)
        GEN_FREE(global_str_list);
    if (global_str_slots)
        GEN_FREE(global_str_slots);
    global_str_list = nullptr;
    global_str_slots = nullptr;
    global_num_str_list = 0;
    global_len_str_list = 0;
    global_str_list_made = false;
}

// Builds num slots of max_str_len characters plus a terminator, all cut from one block. The
// default of 50 slots of 1400 characters takes 50 x 1401 = 70050 bytes besides the pointer array.
int make_fixed_list(int num, int max_str_len)
{
    // The old list goes first, so pointers handed out earlier become invalid here. If an
    // allocation below then fails, no list is left and the made flag stays false, so the next use
    // tries the default size again.
    free_fixed_list();
    const int64_t slot = int64_t{max_str_len} + 1;
    void *_new_buf = GEN_MALLOC(int64_t{num} * static_cast<int64_t>(sizeof(char *)));
    GEN_CHECK(GEN_PTR_OK(_new_buf), GEN_STR_NOMEM);
    global_str_list = static_cast<char **>(_new_buf);
    _new_buf = GEN_CALLOC(int64_t{num} * slot, 1);
    if (!GEN_ASSERT(GEN_PTR_OK(_new_buf))) {
        free_fixed_list();
        return GEN_STR_NOMEM;
    }
    global_str_slots = static_cast<char *>(_new_buf);
    for (int i = 0; i < num; i++) {
        char *p = global_str_slots + i * slot;
        memcpy(global_str_list + i, &p, sizeof(p));
    }
    global_num_str_list = num;
    global_len_str_list = max_str_len;
    global_str_list_made = true;
    return 0;
}

// The tokenizer position of gen__str_tok; null once a scan has ended.
char *g_tok_pos = nullptr;

// The builder of gen__str_replace_subst, reused and never released.
gen_str_sprintf g_subst{};

}  // namespace

extern "C" {

/* ------------------------------------------------------------------ lists */

GEN_API int gen__str_str2list(char *text, char delim, char ***list, int *num_list)
{
    GEN_CHECK(GEN_PTR_OK(list) && GEN_PTR_OK(num_list), GEN_STR_INTERNAL);
    if (!GEN_PTR_OK(text)) {
        *list = nullptr;
        *num_list = 0;
        return 0;
    }
    char **l = nullptr;
    int alloc = 0;
    int num = 0;
    // Each pass stores the field start before looking for its end, so an empty text still gives
    // one empty string and "a,,b" gives three entries. A delim of '\0' makes the whole text a
    // single entry.
    for (char *p = text;;) {
        if (num >= alloc) {
            int st = grow_list(&l, &alloc, kListStep);
            if (st != 0) {
                if (l)
                    GEN_FREE(l);
                return st;
            }
        }
        l[num++] = p;
        char *d = delim ? strchr(p, delim) : nullptr;
        if (!d)
            break;
        *d = '\0';
        p = d + 1;
    }
    *list = l;
    *num_list = num;
    return 0;
}

// Joins the strings into one new block that the caller must free. With num below 1 the result is a
// null pointer, not an empty string, and a sep of '\0' joins the strings with nothing between
// them.
GEN_API int gen__str_list2str(char **list, int num, char sep, char **str_p)
{
    GEN_CHECK(GEN_PTR_OK(str_p), GEN_STR_INTERNAL);
    if (num < 1) {
        *str_p = nullptr;
        return 0;
    }
    GEN_CHECK(GEN_PTR_OK(list), GEN_STR_INTERNAL);
    // Room for the terminator and the separators, with the string lengths added below. For "ab"
    // and "c" joined by ',' this is 1 + 1 + 3 = 5 bytes, which "ab,c" fills exactly.
    size_t total = 1 + (sep ? static_cast<size_t>(num - 1) : 0);
    for (int i = 0; i < num; i++) {
        GEN_CHECK(GEN_PTR_OK(list[i]), GEN_STR_INTERNAL);
        total += strlen(list[i]);
    }
    char *str = static_cast<char *>(GEN_MALLOC(total));
    GEN_CHECK((str) != GEN_NULLP, GEN_STR_NOMEM);
    char *out = str;
    for (int i = 0; i < num; i++) {
        if (i > 0 && sep)
            *out++ = sep;
        size_t n = strlen(list[i]);
        memcpy(out, list[i], n);
        out += n;
    }
    *out = '\0';
    *str_p = str;
    return 0;
}

GEN_API int gen__str_list_text(const char *text, const char *delims, char ***list, int *num_list)
{
    return list_text(text, delims, Split::kTokens, list, num_list);
}

GEN_API int gen__str_list_text_full(const char *text, const char *delims, char ***list, int *num_list)
{
    return list_text(text, delims, Split::kFull, list, num_list);
}

GEN_API int gen__str_list_complete_text(const char *text, const char *delims, char ***list,
                                        int *num_list)
{
    return list_text(text, delims, Split::kComplete, list, num_list);
}

// Splits as gen__str_list_complete_text does, but into the shared fixed list. The caller must not
// free the result, and the next call that stores tokens, or a new setup, replaces its contents.
GEN_API int gen__str_list_complete_text_noalloc(const char *text, const char *delims, char ***list,
                                                int *num_list)
{
    GEN_CHECK(GEN_PTR_OK(list) && GEN_PTR_OK(num_list), GEN_STR_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(delims), GEN_STR_INTERNAL);
    if (!global_str_list_made)
        GEN_PASS(make_fixed_list(kFixedSlots, kFixedSlotLen));
    if (!GEN_PTR_OK(text) || !text[0]) {
        *list = global_str_list;
        *num_list = 0;
        return 0;
    }
    char temp_str2[10000];
    const size_t len = strlen(text);
    // Marking can double the text, so at most 4999 bytes are accepted: 2 x 4999 plus the
    // terminator is 9999, which fits the 10000-byte buffer.
    GEN_CHECK(len*2 < sizeof(temp_str2), GEN_STR_INTERNAL);
    mark_empty_fields(text, delims, temp_str2);

    int num_l = 0;
    for (char *p = gen__str_strtok(temp_str2, delims); p; p = gen__str_strtok(nullptr, delims)) {
        gen__str_trim(p);
        // Running out of slots fails the call before *list and *num_list are set, although the
        // earlier slots have already been overwritten.
        GEN_CHECK(num_l < global_num_str_list, GEN_STR_INTERNAL);
        (void)GEN_ASSERT(((p)?(int)strlen(p):0) <= (global_len_str_list));
        char *slot;
        memcpy(&slot, global_str_list + num_l, sizeof(slot));
        gen__str_ncpy(slot, p, global_len_str_list);
        num_l++;
    }
    *list = global_str_list;
    *num_list = num_l;
    return 0;
}

GEN_API int gen__str_list_complete_text_init(int num, int max_str_len)
{
    // A num below 1 releases the shared list and marks it as made, so the default one is not
    // created behind the caller's back. Until another setup call, any text that yields a token
    // then fails the slot check.
    if (num < 1) {
        free_fixed_list();
        global_str_list_made = true;
        return 0;
    }
    GEN_CHECK(max_str_len > 0, GEN_STR_INTERNAL);
    GEN_PASS(make_fixed_list(num, max_str_len));
    return 0;
}

// Frees a list whose strings were allocated one by one, such as those from the gen__str_list_text
// family or gen__str_add_to_list. Null entries are skipped and a null list is accepted.
GEN_API int gen__str_list_text_free(char **list, int num)
{
    if (!GEN_PTR_OK(list))
        return 0;
    for (int i = 0; i < num; i++) {
        if (list[i]) {
            GEN_FREE(list[i]);
            list[i] = nullptr;
        }
    }
    GEN_FREE(list);
    return 0;
}

// Appends a copy of str unless gen__str_cmp_nc finds an equal entry, in which case the call
// succeeds with nothing changed. *num_p is raised last, so a failed copy leaves the count right.
GEN_API int gen__str_add_to_list(const char *str, char ***list_p, int *num_p, int *alloc_p,
                                 int add_alloc)
{
    GEN_CHECK(GEN_PTR_OK(str), GEN_STR_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(list_p) && GEN_PTR_OK(num_p) && GEN_PTR_OK(alloc_p), GEN_STR_INTERNAL);
    char **list = *list_p;
    const int list_sz = *num_p;
    int alloc_sz = *alloc_p;
    for (int i = 0; i < list_sz; i++)
        if (gen__str_cmp_nc(str, list[i]) == 0)
            return 0;
    // grow_list has freed the old block by the time it succeeds, so the new pointer and size go
    // back to the caller at once. Otherwise a failure of the copy below would leave the caller
    // with a dangling list.
    if (list_sz >= alloc_sz) {
        int st = grow_list(&list, &alloc_sz, add_alloc);
        if (st != 0)
            return st;
        *list_p = list;
        *alloc_p = alloc_sz;
    }
    // Catches a growth step of 0, where grow_list reports success without adding room.
    GEN_CHECK(list_sz < alloc_sz, GEN_STR_NOMEM);
    char *_new_buf = GEN_STR_DUP(str);
    GEN_CHECK(GEN_PTR_OK(_new_buf), GEN_STR_NOMEM);
    list[list_sz] = _new_buf;
    *num_p = list_sz + 1;
    return 0;
}

GEN_API int gen__str_list_int(const char *str, int max_int, int *int_array, int *num_int)
{
    GEN_CHECK(GEN_PTR_OK(num_int), GEN_STR_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(int_array), GEN_STR_INTERNAL);
    static const char kSeps[] = " ;,:.";
    int n = 0;
    if (GEN_PTR_OK(str)) {
        // Reading stops without an error once max_int numbers are stored, and the rest of str is
        // ignored. The period is a separator too, so "1.5" gives 1 and 5.
        for (const char *p = str; n < max_int;) {
            p += strspn(p, kSeps);
            if (!*p)
                break;
            const size_t tl = strcspn(p, kSeps);
            // The token on its own, read as "%d" would read it.
            char tok[64];
            const size_t k = std::min(tl, sizeof(tok) - 1);
            memcpy(tok, p, k);
            tok[k] = '\0';
            char *end = tok;
            long v = strtol(tok, &end, 10);
            const int converted = end != tok;
            // A token must start with a number: "12ab" is read as 12, but "ab" fails the call.
            // Numbers before the bad token are already in int_array by then, while *num_int is not
            // set.
            GEN_CHECK(converted == 1, GEN_STR_INTERNAL);
            // long can be wider than int, so the value is limited to the int range before the
            // cast.
            int_array[n++] = static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
            p += tl;
        }
    }
    *num_int = n;
    return 0;
}

/* ---------------------------------------------------------- words and lines */

GEN_API char *gen__str_tok(char *text, char delim)
{
    if (GEN_PTR_OK(text))
        g_tok_pos = text;
    char *start = g_tok_pos;
    if (!start)
        return nullptr;
    bool in_single = false, in_double = false;
    char *r = start;  // next byte to read
    char *w = start;  // next byte to write (quotes removed so far: r - w)
    while (*r) {
        const int n = char_len(r);
        if (n == 1) {
            const char c = *r;
            // A quote of one kind inside the other kind is ordinary text and is kept. Quotes that
            // do switch the state are skipped by moving r alone, which opens the gap between w and
            // r.
            if (c == '\'' && !in_double) {
                in_single = !in_single;
                r++;
                continue;
            }
            if (c == '"' && !in_single) {
                in_double = !in_double;
                r++;
                continue;
            }
            if (c == delim && !in_single && !in_double) {
                *w = '\0';
                // Removed quotes left a gap, so the remaining text moves down to start right
                // behind the new terminator, where the next call resumes. memmove is needed
                // because the ranges overlap.
                if (w != r)
                    memmove(w + 1, r + 1, strlen(r + 1) + 1);
                g_tok_pos = w + 1;
                return start;
            }
        }
        if (w != r)
            memmove(w, r, static_cast<size_t>(n));
        w += n;
        r += n;
    }
    *w = '\0';
    // The last field was ended by the terminator, so the next continuing call returns null. If the
    // text ends in delim, the branch above returned instead and one more, empty field follows.
    g_tok_pos = nullptr;
    return start;
}

// Returns the index of the first keyword that matches the start of text, or -1. The table ends at
// a null or empty entry. Without flag 1 a keyword matches as a prefix, so a short keyword placed
// before a longer one that begins with it hides the longer one.
GEN_API int gen__str_find_keyword(const char *const *keywords, const char *text, int flags,
                                  const char **rest_p)
{
    GEN_CHECK(GEN_PTR_OK(keywords) && GEN_PTR_OK(text), -1);
    const bool word_mode = (flags & 1) != 0;
    const size_t wl = word_mode ? strcspn(text, " ") : 0;
    for (int i = 0; GEN_PTR_OK(keywords[i]) && keywords[i][0]; i++) {
        const char *kw = keywords[i];
        const size_t kl = strlen(kw);
        // Comparing over the longer of the two lengths forces whole words to agree. For the
        // keyword "set" and the text "settle x" n is 6, and the comparison fails where "set" ends;
        // with "set x" n is 3 and it matches.
        const size_t n = word_mode ? std::max(wl, kl) : kl;
        const bool match = (flags & 2) ? strncmp(kw, text, n) == 0
                                       : gen__str_ncmp_nc(kw, text, static_cast<int>(n)) == 0;
        if (!match)
            continue;
        // The remainder starts after the match, and in word mode one following blank is dropped as
        // well. When nothing matches, *rest_p is not written.
        if (GEN_PTR_OK(rest_p)) {
            const char *rest = text + (word_mode ? wl : kl);
            if (word_mode && *rest == ' ')
                rest++;
            *rest_p = rest;
        }
        return i;
    }
    return -1;
}

GEN_API int gen__str_get_char(const char *text, char *c_p, const char **rest_p)
{
    GEN_CHECK(GEN_PTR_OK(c_p) && GEN_PTR_OK(rest_p), GEN_STR_INTERNAL);
    // The two ways of having no character differ: a null text yields a blank, while a text with
    // nothing but white space yields '\0'. Both set *rest_p to null.
    if (!GEN_PTR_OK(text)) {
        *c_p = ' ';
        *rest_p = nullptr;
        return 0;
    }
    const char *p = skip_white(text);
    *c_p = *p;
    if (!*p) {
        *rest_p = nullptr;
        return 0;
    }
    const int len = char_len(p);
    (void)GEN_ASSERT(len==1);
    *rest_p = p + len;
    return 0;
}

// Copies the next word delimited by white space. *rest_p is left on the white space behind the
// word, which the next call skips, so repeated calls walk the text; at its end they yield an empty
// string.
GEN_API int gen__str_get_string(const char *str, char *ostr, int ostr_len, const char **rest_p)
{
    GEN_CHECK(str != GEN_NULLP && ostr != GEN_NULLP && ostr_len > 0, GEN_STR_FAILED);
    GEN_CHECK(GEN_PTR_OK(str) && GEN_PTR_OK(ostr), GEN_STR_FAILED);
    const char *w = skip_white(str);
    const char *p = w;
    while (*p && !gen__str_isspace(*p))
        p += char_len(p);
    const int64_t len = p - w;
    // ostr_len does not count the terminator, so ostr must hold ostr_len + 1 bytes. A longer word
    // fails the call before anything is written.
    GEN_CHECK(len <= ostr_len, GEN_STR_FAILED);
    memcpy(ostr, w, static_cast<size_t>(len));
    ostr[len] = '\0';
    if (GEN_PTR_OK(rest_p))
        *rest_p = p;
    return 0;
}

GEN_API int gen__str_get_string_quote(const char *str, char *ostr, int ostr_len,
                                      const char **rest_p)
{
    GEN_CHECK(str != GEN_NULLP && ostr != GEN_NULLP && ostr_len > 0, GEN_STR_FAILED);
    GEN_CHECK(GEN_PTR_OK(str) && GEN_PTR_OK(ostr), GEN_STR_FAILED);
    const char *w = str;
    while (*w == '\'')
        w++;
    const char *p = w;
    while (*p && *p != '\'')
        p += char_len(p);
    const int64_t len = p - w;
    GEN_CHECK(len <= ostr_len, GEN_STR_FAILED);
    memcpy(ostr, w, static_cast<size_t>(len));
    ostr[len] = '\0';
    // Steps over the closing quote if there is one; a text that ends without it is accepted, and
    // *rest_p then points at the terminator.
    if (*p == '\'')
        p++;
    if (GEN_PTR_OK(rest_p))
        *rest_p = p;
    return 0;
}

GEN_API int gen__str_skip_spaces(const char *str, const char **rest_p)
{
    GEN_CHECK(str != GEN_NULLP, GEN_STR_FAILED);
    GEN_CHECK(GEN_PTR_OK(str) && GEN_PTR_OK(rest_p), GEN_STR_FAILED);
    *rest_p = skip_white(str);
    return 0;
}

// Here max_line_len does include the terminator, so the longest line that fits has max_line_len -
// 1 bytes.
GEN_API int gen__str_get_line_from_string(const char *str, char *line, int max_line_len,
                                          const char **next_p)
{
    GEN_CHECK(GEN_PTR_OK(str) && GEN_PTR_OK(line) && GEN_PTR_OK(next_p) && max_line_len > 0,
              GEN_STR_INTERNAL);
    int i = 0;
    while (str[i] && str[i] != '\n' && i < max_line_len) {
        line[i] = str[i];
        i++;
    }
    // A line that is too long is cut to fit and reported as an error. With a max_line_len of 4,
    // "abcd" leaves "abc" in line, and *next_p is not written.
    if (!GEN_ASSERT(i < max_line_len)) {
        line[max_line_len - 1] = '\0';
        return GEN_STR_INTERNAL;
    }
    // *next_p is null when nothing follows the newline, so a final newline does not produce an
    // extra empty line.
    line[i] = '\0';
    *next_p = str[i] == '\n' && str[i + 1] ? str + i + 1 : nullptr;
    return 0;
}

/* ------------------------------------------------- groups, quotes, braces */

GEN_API int gen__str_parse_group_paren(const char **p, const char *open_set, const char *close_set,
                                       char *name, int name_len, char *value, int value_len)
{
    GEN_CHECK(GEN_PTR_OK(p) && GEN_PTR_OK(*p) && GEN_PTR_OK(open_set) && GEN_PTR_OK(close_set) &&
                  GEN_PTR_OK(name) && GEN_PTR_OK(value) && name_len >= 0 && value_len >= 0,
              GEN_STR_INTERNAL);
    const char *s = skip_blanks(*p);
    // At the end of the text the call returns 0 and writes neither name nor value, so a caller
    // looping over groups has to test for the end itself. A result of 1 means that no well-formed
    // group was found, and *p then stays where it was.
    if (!*s)
        return 0;
    if (*s != '(')
        return 1;

    s = skip_blanks(s + 1);
    int n = 0;
    // name needs name_len + 1 bytes, because the terminator may land at index name_len.
    while (*s && *s != '=' && n < name_len)
        name[n++] = *s++;
    name[n] = '\0';
    gen__str_trim(name);
    if (!*s) {
        value[0] = '\0';
        *p = s;
        return 0;
    }
    if (*s != '=')
        return 1;  // a name longer than its field

    s = skip_blanks(s + 1);
    // The opening parenthesis is already consumed, so the count starts at 1 and the bracket that
    // brings it to 0 ends the value. For "(x = f(1))" the inner pair moves it to 2 and back to 1,
    // the last bracket ends the loop, and the value is "f(1)".
    int level = 1;
    bool in_quotes = false;
    n = 0;
    while (*s) {
        const int cl = char_len(s);
        if (cl == 1) {
            const char c = *s;
            // The quotes stay in the value, and brackets between them are not counted.
            if (c == '"') {
                in_quotes = !in_quotes;
            } else if (!in_quotes) {
                if (strchr(open_set, c))
                    level++;
                else if (strchr(close_set, c) && --level == 0)
                    break;
            }
        }
        // A whole character must fit, so a multibyte character is never split at the end of value.
        // The buffer needs value_len + 1 bytes.
        if (n + cl > value_len)
            break;
        memcpy(value + n, s, static_cast<size_t>(cl));
        n += cl;
        s += cl;
    }
    value[n] = '\0';
    s = skip_blanks(s);
    if (*s != ')')
        return 1;
    *p = s + 1;
    return 0;
}

GEN_API int gen__str_parse_group(const char **p, char *name, int name_len, char *value,
                                 int value_len)
{
    return gen__str_parse_group_paren(p, "(", ")", name, name_len, value, value_len);
}

GEN_API int gen__str_process_quote(char *text, char q, char q_new, char inner, char esc)
{
    if (!GEN_PTR_OK(text))
        return 0;
    bool escape = false, fresh = true, inside = false;
    for (char *s = text; *s;) {
        const int n = char_len(s);
        if (n == 1) {
            const char c = *s;
            if (c == esc)
                escape = !escape;
            else
                fresh = true;
            if (c == q && (!escape || fresh)) {
                *s = q_new;
                inside = !inside;
            }
            // c still holds the character as read, so with q different from q_new a quote
            // converted just above is not changed again. Only a q_new already present inside the
            // quotes becomes inner: with ', " and ` as q, q_new and inner, 'a"b' turns into "a`b".
            if (c == q_new && inside)
                *s = inner;
        } else {
            fresh = true;
        }
        if (escape)
            fresh = false;
        s += n;
    }
    return 0;
}

// dst must not overlap src and can need 2 x strlen(src) + 3 bytes: two per character if all are
// quotes, the enclosing pair and the terminator.
GEN_API int gen__str_add_quotes(const char *src, char *dst)
{
    GEN_CHECK(GEN_PTR_OK(src) && GEN_PTR_OK(dst), -1);
    char *out = dst;
    *out++ = '"';
    for (const char *s = src; *s; s++) {
        if (*s == '"')
            *out++ = '\\';
        *out++ = *s;
    }
    *out = '"';
    out[1] = '\0';
    return static_cast<int>(out - dst);
}

GEN_API int gen__str_remove_braces(const char *text, char **new_str, const char *braces)
{
    GEN_CHECK(GEN_PTR_OK(new_str), GEN_STR_INTERNAL);
    if (!GEN_PTR_OK(text)) {
        *new_str = nullptr;
        return 0;
    }
    char open = '"', close = '"';
    // Opening and closing characters are looked for independently, so either may be missing. If
    // braces holds a single character, close is '\0' and only the opening one can be removed.
    if (GEN_PTR_OK(braces) && braces[0]) {
        open = braces[0];
        close = braces[1];
    }
    const char *b = text;
    size_t len = strlen(text);
    if (len > 0 && *b == open) {
        b++;
        len--;
    }
    // The length is tested again because removing the opening character may have used up the text,
    // as with a lone '"'; b[len - 1] would then lie before b.
    if (len > 0 && b[len - 1] == close)
        len--;
    *new_str = static_cast<char *>(GEN_MALLOC(len + 1));
    GEN_CHECK(*new_str != GEN_NULLP, GEN_STR_NOMEM);
    memcpy(*new_str, b, len);
    (*new_str)[len] = '\0';
    return 0;
}

/* -------------------------------------------------------------- rewriting */

GEN_API char *gen__str_subst(char *text, char from, char to)
{
    if (!GEN_PTR_OK(text))
        return text;
    for (char *s = text; *s;) {
        const int n = char_len(s);
        // Only one-byte characters are replaced, so the bytes of a multibyte character stay intact
        // even if one of them equals from.
        if (n == 1 && *s == from)
            *s = to;
        s += n;
    }
    return text;
}

GEN_API int gen__str_insert(const char *source, int index, const char *insert, char **updated_p)
{
    GEN_CHECK(GEN_PTR_OK(source), GEN_STR_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(insert), GEN_STR_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(updated_p), GEN_STR_INTERNAL);
    // index is a byte offset, and the length itself is allowed, which appends insert to the end of
    // source.
    GEN_CHECK(index <= ((source)?(int)strlen(source):0), GEN_STR_INTERNAL);
    GEN_CHECK(index >= 0, GEN_STR_INTERNAL);
    const size_t head = static_cast<size_t>(index);
    const size_t ls = strlen(source), li = strlen(insert);
    char *updated = static_cast<char *>(GEN_MALLOC(ls + li + 1));
    GEN_CHECK(GEN_PTR_OK(updated), GEN_STR_NOMEM);
    memcpy(updated, source, head);
    memcpy(updated + head, insert, li);
    // The extra byte copies the terminator of source along with the tail.
    memcpy(updated + head + li, source + head, ls - head + 1);
    *updated_p = updated;
    return 0;
}

GEN_API int gen__str_replace_subst(const char *source, const char *s1, const char *s2,
                                   char **new_str)
{
    GEN_CHECK(GEN_PTR_OK(source) && GEN_PTR_OK(s1) && GEN_PTR_OK(s2) && GEN_PTR_OK(new_str),
              GEN_STR_INTERNAL);
    // All calls share this one builder, so it has to be emptied first, and calls must not run at
    // the same time.
    GEN_PASS(gen__str_reinit_sprintf(&g_subst));
    const char *p = source;
    const size_t l1 = strlen(s1);
    // An empty s1 would leave p in place after a hit and the loop would not end, so source is then
    // copied unchanged.
    if (l1 > 0) {
        for (const char *hit = gen__str_str(p, s1); hit; hit = gen__str_str(p, s1)) {
            GEN_PASS(gen__str_add_sprintf(&g_subst, "%.*s%s", static_cast<int>(hit - p), p, s2));
            // The search continues behind the hit in source, so inserted text is not searched
            // again and hits do not overlap: replacing "aa" by "b" in "aaa" gives "ba".
            p = hit + l1;
        }
    }
    GEN_PASS(gen__str_add_sprintf(&g_subst, "%s", p));
    // The builder's line is overwritten by the next call, so the caller gets its own copy to free.
    char *copy = GEN_STR_DUP(g_subst.line);
    GEN_CHECK(GEN_PTR_OK(copy), GEN_STR_NOMEM);
    *new_str = copy;
    return 0;
}

GEN_API int gen__str_subst_nl(const char *text, char **new_str)
{
    GEN_CHECK(GEN_PTR_OK(text) && GEN_PTR_OK(new_str), GEN_STR_INTERNAL);
    // Each newline grows from one byte to two, so the result needs one extra byte per newline.
    // Counting bytes instead of characters can only make the block larger than necessary.
    size_t len = 0, lfs = 0;
    for (; text[len]; len++)
        lfs += text[len] == '\n';
    char *out = static_cast<char *>(GEN_MALLOC(len + lfs + 1));
    GEN_CHECK((out) != GEN_NULLP, GEN_STR_NOMEM);
    char *o = out;
    for (const char *s = text; *s;) {
        const int n = char_len(s);
        if (n == 1 && *s == '\n') {
            *o++ = '\\';
            *o++ = 'n';
        } else {
            memcpy(o, s, static_cast<size_t>(n));
            o += n;
        }
        s += n;
    }
    *o = '\0';
    *new_str = out;
    return 0;
}

// Breaks lines in place after at most lmax characters, preferably at a blank. A break at a blank
// keeps the length, but each hyphenated break adds two bytes, so text needs spare room behind its
// terminator.
GEN_API int gen__str_break_long(char *text, int lmax)
{
    GEN_CHECK(lmax > 0, GEN_STR_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(text), GEN_STR_INTERNAL);
    int count = 0;
    char *blank = nullptr;
    for (char *s = text; *s;) {
        if (*s == '\n') {
            count = 0;
            blank = nullptr;
            s++;
            continue;
        }
        const int n = char_len(s);
        if (n == 1 && *s == ' ')
            blank = s;
        if (++count > lmax) {
            count = 0;
            if (blank) {
                *blank = '\n';
                // Scanning resumes right behind the new newline, so the characters moved to the
                // next line are counted again. With an lmax of 5, "ab cdef" overflows at e, the
                // blank becomes the newline, and counting restarts at c.
                s = blank + 1;
                blank = nullptr;
            } else {
                // No blank on this line, so the word is split before the character that did not
                // fit. With an lmax of 3, "abcdef" becomes "abc-" and "def"; the hyphen comes on
                // top of the lmax characters.
                memmove(s + 2, s, strlen(s) + 1);
                s[0] = '-';
                s[1] = '\n';
                s += 2;
            }
            continue;
        }
        s += n;
    }
    return 0;
}

}  // extern "C"
