// Regular expressions: the compiler that writes the node program, the
// checks of a program before it runs, the two matchers (backtracking with
// marks for ordinary texts, breadth-first for very long ones), the
// substitution, the text helpers and the search of a text file.
#include "gen/gen_regexp.h"
#include "gen/gen_fs.h"
#include "gen/gen_i18n.h"
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_str.h"
#include "strings/gen_regexp_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

// Engine errors: one INTERNAL line, no signal.
void re_error(const char *why)
{
    gen__log_write("INTERNAL", "gen_regexp: %s\n", why);
}

// Language 0 selects multibyte mode. Each compile, match and substitution asks again, and the
// program itself holds no record of the mode it was compiled in.
bool re_multibyte()
{
    return gen__str_get_lang() == 0;
}

// Length of the character at s: 1 in single-byte mode, never past the
// terminator.
inline int re_clen(const char *s, bool mb)
{
    // The terminator is below 0x80 and so has length 1 too; a caller that steps by the result must
    // test for the end of the text first.
    if (!mb || (unsigned char)*s < 0x80)
        return 1;
    // A length below 1 is raised to 1 so that loops stepping by the result keep moving forward.
    int l = gen__i18n_mbLen(s);
    if (l < 1)
        l = 1;
    // A terminator inside the claimed length cuts it short: a character claiming 3 bytes with its
    // third byte zero counts as 2.
    for (int k = 1; k < l; ++k)
        if (s[k] == '\0')
            return k;
    return l;
}

// A node is one opcode byte, a two-byte distance to the next node with the high byte first, and
// then its operand. The bytes are read as unsigned because plain char may be signed, which would
// turn values from 128 up negative.
inline int re_op(const char *p) { return (unsigned char)p[0]; }
// Bytes 1 and 44 give 1 * 256 + 44 = 300.
inline int re_next_off(const char *p) { return (((unsigned char)p[1]) << 8) | (unsigned char)p[2]; }
inline const char *re_operand(const char *p) { return p + 3; }

// Follows the stored distance. Distances carry no sign, so the opcode decides the direction: BACK
// goes towards the start of the program and the other nodes go forward. Distance 0 means that no
// link has been set.
const char *re_next(const char *p)
{
    int off = re_next_off(p);
    if (off == 0)
        return nullptr;
    return re_op(p) == GEN_RE_BACK ? p - off : p + off;
}

bool re_is_mult(char c) { return c == '*' || c == '+' || c == '?'; }

// Characters that end a run of ordinary text in atom. A closing square bracket is not among them,
// so outside a set it is an ordinary character.
const char kMeta[] = "^$.[()|?+*\\";

// ---------------------------------------------------------------------------
// Compiler: two passes over the expression, the first counting the size.
// ---------------------------------------------------------------------------

enum { F_HASWIDTH = 1, F_SIMPLE = 2, F_SPSTART = 4, F_WORST = 0 };

// Recursive descent over the expression: reg reads alternatives, branch a sequence, piece an item
// with its repetition, and atom the item itself. The same code runs in both passes and only node,
// emit, insert and the linking helpers look at which pass it is, so the size counted first equals
// the bytes written later.
struct Compiler {
    const char *parse = nullptr;  // input position
    int npar = 1;                 // next group number
    // Its address stands for the output position while sizing. It is not null, so the callers'
    // null tests still mean failure and nothing else in that pass.
    char dummy = 0;
    char *code = nullptr;         // output position (&dummy in the sizing pass)
    long size = 0;                // size count
    bool mb = false;
    // The first reason reported; it stays null while nothing has failed.
    const char *error = nullptr;

    bool sizing() const { return code == &dummy; }

    // Returns null so that a failing parser can hand the failure straight up. A reason that is
    // already set is kept, since the innermost one names the real cause.
    char *fail(const char *why)
    {
        if (!error)
            error = why;
        return nullptr;
    }

    // The two distance bytes start as zero, meaning not linked yet; tail finds the end of a chain
    // by that zero and fills it in.
    char *node(int op)
    {
        char *ret = code;
        if (sizing()) {
            size += 3;
            return ret;
        }
        *code++ = (char)op;
        *code++ = 0;
        *code++ = 0;
        return ret;
    }

    void emit(char b)
    {
        if (sizing())
            ++size;
        else
            *code++ = b;
    }

    // Inserts a node of op before opnd (moving the code after it).
    void insert(int op, char *opnd)
    {
        // Sizing needs just the three extra bytes, because there is no code to move.
        if (sizing()) {
            size += 3;
            return;
        }
        // The ranges overlap, so memcpy would not do. Links inside the moved code stay right
        // because both their ends shift by three. Nothing outside points into it yet, as opnd is
        // the item written last. Afterwards opnd addresses the new node, and the caller's pointer
        // with it.
        memmove(opnd + 3, opnd, (size_t)(code - opnd));
        code += 3;
        opnd[0] = (char)op;
        opnd[1] = 0;
        opnd[2] = 0;
    }

    // Sets the next pointer of the last node of the chain from p to val.
    void tail(char *p, char *val)
    {
        if (sizing() || !p)
            return;
        // Walks to the node whose distance is still zero; that is the one to link.
        char *scan = p;
        for (;;) {
            char *t = (char *)re_next(scan);
            if (!t)
                break;
            scan = t;
        }
        // A BACK node stores how far its target lies before it, which matches the subtraction in
        // re_next. A distance of 300 is stored as bytes 1 and 44.
        long off = re_op(scan) == GEN_RE_BACK ? scan - val : val - scan;
        scan[1] = (char)((off >> 8) & 0377);
        scan[2] = (char)(off & 0377);
    }

    // tail on the operand of a branch node.
    void optail(char *p, char *val)
    {
        // Nodes that are not branches are passed over silently, which lets reg call this for each
        // node on its chain, including the opening and closing ones.
        if (sizing() || !p || re_op(p) != GEN_RE_BRANCH)
            return;
        tail(p + 3, val);
    }

    // The flags travel upwards. F_HASWIDTH says the part cannot match the empty text, F_SIMPLE
    // that it is a single one-character node which STAR or PLUS can hold, and F_SPSTART that it
    // begins with a part repeated by * or ?.
    char *reg(bool paren, int *flagp);
    char *branch(int *flagp);
    char *piece(int *flagp);
    char *atom(int *flagp);
};

// Parses alternatives up to the closing parenthesis or the end of the text. The branches are
// chained by their next links, and the contents of each branch lead to the same closing node. For
// a|b at the top level the first BRANCH leads to the second, the second to END, and both literals
// lead to END as well.
char *Compiler::reg(bool paren, int *flagp)
{
    *flagp = F_HASWIDTH;
    char *ret = nullptr;
    int parno = 0;
    if (paren) {
        // Group numbers start at 1, since slot 0 of the results is the whole match. The test comes
        // before the number is used as an index or an opcode offset.
        if (npar >= GEN_REGEXP_NSUBEXP)
            return fail("too many ()");
        parno = npar++;
        ret = node(GEN_RE_OPEN + parno);
    }
    int flags = 0;
    char *br = branch(&flags);
    if (!br)
        return nullptr;
    // A group starts at its OPEN node, which leads to the first branch; the top level starts at
    // the branch itself.
    if (ret)
        tail(ret, br);
    else
        ret = br;
    // One alternative that can be empty makes the whole able to be empty, so the width flag
    // survives only if each alternative has it.
    if (!(flags & F_HASWIDTH))
        *flagp &= ~F_HASWIDTH;
    *flagp |= flags & F_SPSTART;
    while (*parse == '|') {
        ++parse;
        br = branch(&flags);
        if (!br)
            return nullptr;
        tail(ret, br);
        if (!(flags & F_HASWIDTH))
            *flagp &= ~F_HASWIDTH;
        *flagp |= flags & F_SPSTART;
    }
    char *ender = node(paren ? GEN_RE_CLOSE + parno : GEN_RE_END);
    tail(ret, ender);
    // Each branch's contents still end in a zero distance at this point; they are now joined to
    // the closing node. In the sizing pass ret is only the dummy byte, so there is no chain to
    // walk.
    if (!sizing())
        for (char *b = ret; b; b = (char *)re_next(b))
            optail(b, ender);
    if (paren) {
        if (*parse++ != ')')
            return fail("unmatched ()");
    } else if (*parse != '\0') {
        // branch stops at the end, at | and at a closing parenthesis, and the loop above has used
        // up each |. What remains here is a closing parenthesis without a partner, as in a).
        return fail("junk on end");
    }
    return ret;
}

// Writes a BRANCH node with its pieces directly behind it, each linked to the one that follows.
// The last piece keeps distance zero until reg joins it to the closing node.
char *Compiler::branch(int *flagp)
{
    *flagp = F_WORST;
    char *ret = node(GEN_RE_BRANCH);
    char *chain = nullptr;
    while (*parse != '\0' && *parse != '|' && *parse != ')') {
        int flags = 0;
        char *latest = piece(&flags);
        if (!latest)
            return nullptr;
        *flagp |= flags & F_HASWIDTH;
        // Only the first piece can decide how the branch begins, so the start flag is taken from
        // it alone.
        if (!chain)
            *flagp |= flags & F_SPSTART;
        else
            tail(chain, latest);
        chain = latest;
    }
    // An empty alternative, as in a|, gets a NOTHING node, because a branch must have a node
    // behind it for the program check and the matchers.
    if (!chain)
        (void)node(GEN_RE_NOTHING);
    return ret;
}

// Reads an atom and then rewrites it according to the repetition sign behind it. A one-character
// atom gets a compact STAR or PLUS node; other repetitions are built from branches, with BACK
// nodes where they must loop.
char *Compiler::piece(int *flagp)
{
    int flags = 0;
    char *ret = atom(&flags);
    if (!ret)
        return nullptr;
    char op = *parse;
    if (!re_is_mult(op)) {
        *flagp = flags;
        return ret;
    }
    // Repeating a part that can match nothing would loop without moving through the text, so (a?)*
    // is refused. With ? the part runs at most once, so an empty one is allowed.
    if (!(flags & F_HASWIDTH) && op != '?')
        return fail("*+ operand could be empty");
    *flagp = op != '+' ? (F_WORST | F_SPSTART) : (F_WORST | F_HASWIDTH);
    if (op == '*' && (flags & F_SIMPLE)) {
        // The atom becomes the operand of the new node and keeps distance zero. Only the STAR node
        // is linked onwards.
        insert(GEN_RE_STAR, ret);
    } else if (op == '*') {
        // x* as (x&|), & meaning the branch itself.
        insert(GEN_RE_BRANCH, ret);
        // The node is written before the link is made: the end of x leads to BACK, and the next
        // call leads BACK to the branch in front of x. The branch with x comes first, so another
        // repetition is preferred to leaving.
        optail(ret, node(GEN_RE_BACK));
        optail(ret, ret);
        // The second branch is the way out. Its operand is the NOTHING node written next, which
        // also ends the chain, so the following piece is linked from there.
        tail(ret, node(GEN_RE_BRANCH));
        tail(ret, node(GEN_RE_NOTHING));
    } else if (op == '+' && (flags & F_SIMPLE)) {
        insert(GEN_RE_PLUS, ret);
    } else if (op == '+') {
        // x+ as x(&|).
        char *next = node(GEN_RE_BRANCH);
        // x comes first and is followed by two branches: one holds the BACK to x, the other the
        // NOTHING that leaves. One pass through x therefore happens before any choice.
        tail(ret, next);
        tail(node(GEN_RE_BACK), ret);
        tail(next, node(GEN_RE_BRANCH));
        tail(ret, node(GEN_RE_NOTHING));
    } else {
        // x? as (x|).
        insert(GEN_RE_BRANCH, ret);
        // The first branch holds x and the second is empty. Both end at the NOTHING node, which
        // the following piece is linked from.
        tail(ret, node(GEN_RE_BRANCH));
        char *next = node(GEN_RE_NOTHING);
        tail(ret, next);
        optail(ret, next);
    }
    ++parse;
    // A second sign directly behind the first, as in a**, is refused here rather than left for the
    // next piece to report.
    if (re_is_mult(*parse))
        return fail("nested *?+");
    return ret;
}

// Compiles one item and moves parse past it. It sets F_SIMPLE only where the result is a single
// node that consumes exactly one character, because piece puts such a node inside STAR or PLUS.
char *Compiler::atom(int *flagp)
{
    *flagp = F_WORST;
    char *ret = nullptr;
    switch (*parse++) {
    case '^':
        ret = node(GEN_RE_BOL);
        break;
    case '$':
        ret = node(GEN_RE_EOL);
        break;
    case '.':
        ret = node(GEN_RE_ANY);
        *flagp |= F_HASWIDTH | F_SIMPLE;
        break;
    case '[': {
        if (*parse == '^') {
            ret = node(GEN_RE_ANYBUT);
            ++parse;
        } else {
            ret = node(GEN_RE_ANYOF);
        }
        // In first place, also behind ^, these two are ordinary members: []a] holds the closing
        // bracket and a.
        if (*parse == ']' || *parse == '-')
            emit(*parse++);
        while (*parse != '\0' && *parse != ']') {
            if (*parse == '-') {
                ++parse;
                // A minus sign directly before the closing bracket stands for itself.
                if (*parse == ']' || *parse == '\0') {
                    emit('-');
                } else {
                    // The low end was already emitted as an ordinary member, so only the
                    // characters after it are added: for a-d the set holds a already and receives
                    // b, c and d. parse stands on the high end, hence the step of two back over
                    // the minus sign. Equal ends are refused as well as reversed ones.
                    int from = (unsigned char)parse[-2];
                    int to = (unsigned char)*parse;
                    if (from >= to)
                        return fail("invalid [] range");
                    for (int c = from + 1; c <= to; ++c)
                        emit((char)c);
                    parse += re_clen(parse, mb);
                }
            } else {
                int l = re_clen(parse, mb);
                for (int k = 0; k < l; ++k)
                    emit(*parse++);
            }
        }
        // The operand is closed by a zero byte, which is how the program check and the table
        // builder find the end of the members.
        emit('\0');
        if (*parse != ']')
            return fail("unmatched []");
        ++parse;
        *flagp |= F_HASWIDTH | F_SIMPLE;
        break;
    }
    case '(': {
        int flags = 0;
        // F_SIMPLE is not taken over from the group: (a)* spans several nodes and must become a
        // loop of branches, as STAR can hold only one node.
        ret = reg(true, &flags);
        if (!ret)
            return nullptr;
        *flagp |= flags & (F_HASWIDTH | F_SPSTART);
        break;
    }
    // branch does not call piece at any of these characters, so arriving here means the parser
    // itself is inconsistent.
    case '\0':
    case '|':
    case ')':
        return fail("internal urp");
    case '?':
    case '+':
    case '*':
        return fail("?+* follows nothing");
    case '\\': {
        if (*parse == '\0')
            return fail("trailing \\");
        // The escaped character becomes a literal of its own, whatever its length in bytes, so a
        // repetition behind it applies to it alone.
        ret = node(GEN_RE_EXACTLY);
        int l = re_clen(parse, mb);
        for (int k = 0; k < l; ++k)
            emit(*parse++);
        emit('\0');
        *flagp |= F_HASWIDTH | F_SIMPLE;
        break;
    }
    default: {
        // A run of ordinary characters; when a repetition follows, its last
        // character is left for the repetition.
        --parse;
        // last remembers where the most recent character began. Going back one byte would cut a
        // multibyte character in half.
        const char *p = parse, *last = parse;
        int chars = 0;
        while (*p && (((unsigned char)*p >= 0x80 && mb) || !strchr(kMeta, *p))) {
            last = p;
            p += re_clen(p, mb);
            ++chars;
        }
        if (chars == 0)
            return fail("internal disaster");
        // For abc* the run is three characters; p returns to c, the node holds ab, and c is read
        // again by the next call as the operand of the star. A run of one character stays whole,
        // since it is itself the operand.
        if (chars > 1 && re_is_mult(*p)) {
            p = last;
            --chars;
        }
        *flagp |= F_HASWIDTH;
        if (chars == 1)
            *flagp |= F_SIMPLE;
        ret = node(GEN_RE_EXACTLY);
        while (parse < p)
            emit(*parse++);
        emit('\0');
        break;
    }
    }
    return ret;
}

// ---------------------------------------------------------------------------
// Program check: every node is walked once; opcodes, operands and next
// offsets must be sound before the matcher follows them.
// ---------------------------------------------------------------------------

struct ProgInfo {
    int size = 0;     // bytes from the magic byte to the end of the END node
    int ngroups = 0;  // highest group number used
};

// The comparisons with the group opcodes are strict, so group numbers 1 to 9 pass and number 0
// does not.
bool re_valid_op(int op)
{
    return (op >= GEN_RE_END && op <= GEN_RE_PLUS) || (op > GEN_RE_OPEN && op < GEN_RE_OPEN + 10) ||
           (op > GEN_RE_CLOSE && op < GEN_RE_CLOSE + 10);
}

// These operands are texts of varying length closed by a zero byte. The other nodes take three
// bytes, and what they apply to follows as a node of its own.
bool re_has_operand(int op)
{
    return op == GEN_RE_EXACTLY || op == GEN_RE_ANYOF || op == GEN_RE_ANYBUT;
}

// Scratch of the checker and the matcher, kept between runs.
struct Scratch {
    std::vector<unsigned char> is_node;
    std::vector<uint32_t> mark;
    std::vector<int32_t> cur_state, next_state;
    std::vector<int32_t> cur_caps, next_caps;
    std::vector<int32_t> owner;  // node start of every program byte
    std::vector<int32_t> stack;
    std::vector<int32_t> work, best;
    std::vector<uint64_t> visited;
    std::vector<int32_t> state_id;   // backtracking: dense number of a node (or PLUS + 1)
    std::vector<int32_t> lit_len;    // operand length of each literal node
    int nids = 0;
    int checked = 0;             // bytes of is_node set by the last check
    // The last program that passed the check, and what was found in it.
    std::vector<char> cached;
    int cached_size = 0;
    int cached_ngroups = 0;
    std::vector<int32_t> set_index;  // node -> its 256-entry member table
    std::vector<unsigned char> set_bits;
    bool first_ok = false;           // first-byte table usable
    bool first_ok_valid = false;
    bool first_table[256];
    // Lazily built automaton of the cached program (see Dfa below).
    struct Dfa *dfa = nullptr;
};
// One instance serves all calls. Its node tables describe the program checked last, so a match has
// to run after its own check with no other program checked in between.
Scratch *g_scratch = nullptr;

void dfa_reset(Scratch &s);

Scratch &scratch_make()
{
    g_scratch = new Scratch();
    g_scratch->is_node.assign(GEN_REGEXP_MAX_PROGRAM + 4, 0);
    g_scratch->owner.assign(GEN_REGEXP_MAX_PROGRAM + 4, 0);
    return *g_scratch;
}

inline Scratch &scratch()
{
    return g_scratch ? *g_scratch : scratch_make();
}

// Visit marks: a state is marked for the list being built when its mark
// equals the current stamp.
uint32_t g_stamp = 0;

// Raising the stamp makes all earlier marks stale at once, so the array need not be cleared for
// each text position.
void new_stamp()
{
    // After wrapping round, old marks could equal new stamps. They are cleared, and the stamp
    // restarts at 1 because 0 is the value of an entry that was not marked.
    if (++g_stamp == 0) {
        Scratch &s = scratch();
        std::fill(s.mark.begin(), s.mark.end(), 0);
        g_stamp = 1;
    }
}

// How many leading bytes prog shares with the program last checked (the
// whole record when it is the same program).  Word compares stop in the word
// of the first difference, which lies inside the program; the record holds
// 8 bytes after it.  The last word of the record, read when the words
// before it agree, ends before that one would.
inline int cached_prefix(const char *prog, const Scratch &s)
{
    const char *c = s.cached.data();
    const int n = s.cached_size;
    auto word_at = [](const char *b, int at) {
        uint64_t w;
        memcpy(&w, b + at, 8);
        return w;
    };
    int i = 0;
    while (i + 8 <= n && word_at(prog, i) == word_at(c, i))
        i += 8;
    if (i + 8 > n && n >= 8 && word_at(prog, n - 8) == word_at(c, n - 8))
        return n;
    while (i < n && prog[i] == c[i])
        ++i;
    return i;
}

// Returns null when the program is sound, else the reason.
const char *re_check(const gen_regexp *r, ProgInfo *info)
{
    const char *prog = r->program;
    if ((unsigned char)prog[0] != GEN_REGEXP_MAGIC)
        return "corrupted program";
    Scratch &s = scratch();
    if (s.cached_size > 0) {
        // The same bytes as the last program checked: the same program (a
        // program that agrees up to its end node ends where it does).
        if (cached_prefix(prog, s) == s.cached_size) {
            info->size = s.cached_size;
            info->ngroups = s.cached_ngroups;
            return nullptr;
        }
        s.cached_size = 0;
    }
    s.first_ok_valid = false;
    memset(s.is_node.data(), 0, (size_t)s.checked);
    s.checked = 0;
    int pos = 1;
    int ngroups = 0;
    for (;;) {
        if (pos + 3 > GEN_REGEXP_MAX_PROGRAM)
            return "corrupted pointers";
        int op = (unsigned char)prog[pos];
        if (!re_valid_op(op))
            return "memory corruption";
        s.is_node[pos] = 1;
        s.checked = pos + 1;
        if (op > GEN_RE_OPEN && op < GEN_RE_OPEN + 10 && op - GEN_RE_OPEN > ngroups)
            ngroups = op - GEN_RE_OPEN;
        if (op > GEN_RE_CLOSE && op < GEN_RE_CLOSE + 10 && op - GEN_RE_CLOSE > ngroups)
            ngroups = op - GEN_RE_CLOSE;
        int end = pos + 3;
        if (re_has_operand(op)) {
            while (end < GEN_REGEXP_MAX_PROGRAM && prog[end] != '\0')
                ++end;
            if (end >= GEN_REGEXP_MAX_PROGRAM)
                return "corrupted pointers";
            if (op == GEN_RE_EXACTLY && end == pos + 3)
                return "corrupted pointers";
            ++end;
        }
        for (int k = pos; k < end; ++k)
            s.owner[k] = pos;
        if (op == GEN_RE_END) {
            pos = end;
            break;
        }
        pos = end;
    }
    int size = pos;
    // Next offsets land on nodes; STAR and PLUS hold one simple node;
    // branches hold a node.
    for (int p = 1; p < size; ++p) {
        if (!s.is_node[p])
            continue;
        int op = (unsigned char)prog[p];
        int off = re_next_off(prog + p);
        if (off != 0) {
            int t = op == GEN_RE_BACK ? p - off : p + off;
            if (t < 1 || t >= size || !s.is_node[t])
                return "corrupted pointers";
        } else if (op != GEN_RE_END && op != GEN_RE_BRANCH &&
                   !(p >= 4 && s.is_node[p - 3] &&
                     (prog[p - 3] == GEN_RE_STAR || prog[p - 3] == GEN_RE_PLUS))) {
            // Every node but the end (and the operand of a repetition) leads
            // somewhere.
            return "corrupted pointers";
        }
        if (op == GEN_RE_BACK && off == 0)
            return "corrupted pointers";
        if (op == GEN_RE_STAR || op == GEN_RE_PLUS || op == GEN_RE_BRANCH) {
            int o = p + 3;
            if (o >= size || !s.is_node[o])
                return "corrupted pointers";
            int oop = (unsigned char)prog[o];
            if ((op == GEN_RE_STAR || op == GEN_RE_PLUS) &&
                oop != GEN_RE_ANY && oop != GEN_RE_ANYOF && oop != GEN_RE_ANYBUT &&
                oop != GEN_RE_EXACTLY)
                return "corrupted pointers";
        }
    }
    info->size = size;
    info->ngroups = ngroups;
    // Member tables of the sets.
    s.set_index.assign((size_t)size, -1);
    s.set_bits.clear();
    for (int p = 1; p < size; ++p) {
        if (!s.is_node[p])
            continue;
        int op = (unsigned char)prog[p];
        if (op != GEN_RE_ANYOF && op != GEN_RE_ANYBUT)
            continue;
        size_t k = s.set_bits.size();
        s.set_index[p] = (int32_t)(k / 256);
        s.set_bits.resize(k + 256, op == GEN_RE_ANYBUT);
        for (const char *c = prog + p + 3; *c; ++c)
            s.set_bits[k + (unsigned char)*c] = op == GEN_RE_ANYOF;
        s.set_bits[k] = 0;  // the terminator never matches
    }
    // The backtracking matcher marks (state, position) pairs only at states
    // reached in more than one way (from two nodes, or looping on
    // themselves): a path into any other state comes from its one
    // predecessor, which was tried once at its position, and every cycle
    // holds such a state, so every pair is still tried at most once.
    std::vector<int32_t> &indeg = s.state_id;
    indeg.assign((size_t)size + 1, 0);
    s.lit_len.assign((size_t)size + 1, 0);
    indeg[1] = 1;  // entered at every start position
    for (int p = 1; p < size; ++p) {
        if (!s.is_node[p])
            continue;
        const int op = (unsigned char)prog[p];
        const char *nx = re_next(prog + p);
        const int to = nx ? (int)(nx - prog) : 0;
        if (op == GEN_RE_EXACTLY)
            s.lit_len[p] = (int32_t)strlen(prog + p + 3);
        if (op == GEN_RE_END)
            continue;
        if (op == GEN_RE_BRANCH) {
            ++indeg[p + 3];
            if (nx && re_op(nx) == GEN_RE_BRANCH)
                ++indeg[to];
        } else if (op == GEN_RE_STAR) {
            indeg[p] += 2;  // loops on itself
            ++indeg[to];
        } else if (op == GEN_RE_PLUS) {
            indeg[p + 1] += 2;  // the looping byte
            ++indeg[to];
        } else if (nx) {
            // Counted for the operand of a repetition too: a damaged program
            // may lead into one.
            ++indeg[to];
        }
    }
    s.nids = 0;
    for (int p = 1; p <= size; ++p)
        indeg[p] = indeg[p] >= 2 ? s.nids++ : -1;
    if (s.nids == 0)
        s.nids = 1;
    dfa_reset(s);
    s.cached.assign(prog, prog + size);
    s.cached_size = size;
    s.cached_ngroups = ngroups;
    return nullptr;
}

bool re_first_bytes(const char *prog, Scratch &s, bool table[256]);

// Program check with the cache's first-byte table filled.
const char *re_check_all(const gen_regexp *r, ProgInfo *info)
{
    Scratch &s = scratch();
    if (s.cached_size > 0 && s.first_ok_valid &&
        (unsigned char)r->program[0] == GEN_REGEXP_MAGIC) {
        // The same program: the cache test here, before the whole check.
        if (cached_prefix(r->program, s) == s.cached_size &&
            s.mark.size() >= (size_t)s.cached_size + 1) {
            info->size = s.cached_size;
            info->ngroups = s.cached_ngroups;
            return nullptr;
        }
    }
    bool fresh = s.cached_size == 0;
    const char *why = re_check(r, info);
    if (why)
        return why;
    if (fresh || s.mark.size() < (size_t)info->size + 1 || !s.first_ok_valid) {
        if (s.mark.size() < (size_t)info->size + 1)
            s.mark.resize((size_t)info->size + 1, 0);
        s.first_ok = re_first_bytes(r->program, s, s.first_table);
        s.first_ok_valid = true;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Matcher: all threads advance together over the text, in priority order
// (the order a backtracking matcher would try them), so the first thread to
// reach the end node among those still alive is the leftmost-first match.
//
// A thread's state is a position in the program: a node, a byte inside a
// literal's operand (the literal matched up to there), or, for a PLUS node,
// its second byte (at least one repetition done, now like STAR).
// ---------------------------------------------------------------------------

struct Matcher {
    const char *prog;
    const char *bol;     // text start
    const char *cur;     // current position
    bool mb;
    // Slot 2k holds the start of group k and slot 2k + 1 its end, as offsets from the start of the
    // text, with -1 for unset.
    int ncap;            // 2 * (groups + 1)
    uint32_t stamp = 0;  // marks of the list being built
    Scratch *s;
    int nnext = 0;
    // These point at whichever list is being filled: the next one during a step, or the current
    // one when a new start is appended to it.
    int32_t *next_state;
    int32_t *next_caps;

    // Tests one character at p against a single node without moving. The caller supplies the
    // length, so it is worked out once per position for all threads.
    bool consumes_here(int node, const char *p, int len) const
    {
        const char *n = prog + node;
        switch (re_op(n)) {
        case GEN_RE_ANY:
            return *p != '\0';
        case GEN_RE_ANYOF:
        case GEN_RE_ANYBUT:
            // Entry 0 of each table is 0, so the terminator fails here without a test of its own.
            return s->set_bits[(size_t)s->set_index[node] * 256 + (unsigned char)*p] != 0;
        case GEN_RE_EXACTLY:
            // The operand of a repetition is one character: it must be the
            // whole character at p, not a cut prefix of it.
            return *p != '\0' && strlen(re_operand(n)) == (size_t)len &&
                   memcmp(re_operand(n), p, (size_t)len) == 0;
        default:
            return false;
        }
    }

    // Adds the thread at state with captures caps (at position cur) and
    // everything it reaches without consuming, in priority order.
    void add(int state, int32_t *caps)
    {
        // A stack replaces recursion. Whatever is pushed last is followed first, so the preferred
        // way is pushed after the others.
        int32_t *stk = s->stack.data();
        int sp = 0;
        stk[sp++] = state;
        int32_t offset = (int32_t)(cur - bol);
        while (sp > 0) {
            int32_t e = stk[--sp];
            // Reached once everything behind a group node has been followed. Putting the old value
            // back keeps that group's position out of alternatives that were pushed earlier.
            if (e < 0) {
                // Restore a capture slot: encoded as -(slot + 1), value below.
                int slot = -e - 1;
                int32_t v = stk[--sp];
                caps[slot] = v;
                continue;
            }
            // The first thread to reach a state has the highest priority. A later one would
            // continue in the same way with a lower claim, so it is dropped, and this also ends
            // loops through BACK.
            if (s->mark[e] == stamp)
                continue;
            s->mark[e] = stamp;
            const char *n = prog + e;
            if (!s->is_node[e]) {
                // Inside a literal or the second byte of a PLUS: consuming.
                push_thread(e, caps);
                continue;
            }
            int op = re_op(n);
            switch (op) {
            case GEN_RE_BRANCH: {
                const char *nx = re_next(n);
                if (!nx || re_op(nx) != GEN_RE_BRANCH) {
                    stk[sp++] = e + 3;
                } else {
                    stk[sp++] = (int32_t)(nx - prog);  // the other alternatives
                    stk[sp++] = e + 3;                 // this one first
                }
                break;
            }
            case GEN_RE_NOTHING:
            case GEN_RE_BACK:
                stk[sp++] = (int32_t)(re_next(n) - prog);
                break;
            // An assertion that fails simply pushes nothing, and the thread ends there.
            case GEN_RE_BOL:
                if (cur == bol)
                    stk[sp++] = (int32_t)(re_next(n) - prog);
                break;
            case GEN_RE_EOL:
                if (*cur == '\0')
                    stk[sp++] = (int32_t)(re_next(n) - prog);
                break;
            case GEN_RE_END:
                // Reaching the end does not stop the walk. The thread is listed in its place, and
                // re_run decides when it comes to it whether an earlier thread is still alive.
                caps[1] = offset;
                push_thread(e, caps);
                break;
            case GEN_RE_STAR:
                push_thread(e, caps);  // one more repetition first
                stk[sp++] = (int32_t)(re_next(n) - prog);
                break;
            case GEN_RE_PLUS:
            case GEN_RE_ANY:
            case GEN_RE_ANYOF:
            case GEN_RE_ANYBUT:
            case GEN_RE_EXACTLY:
                push_thread(e, caps);
                break;
            default:
                if (op > GEN_RE_OPEN && op < GEN_RE_OPEN + 10) {
                    // The value goes on the stack first, so the code is popped first and announces
                    // it. Node positions are at least 1, so a negative entry cannot be one. Group
                    // 1 opens in slot 2, coded as -3, and -(-3) - 1 gives 2 again.
                    int slot = 2 * (op - GEN_RE_OPEN);
                    stk[sp++] = caps[slot];
                    stk[sp++] = -(slot + 1);
                    caps[slot] = offset;
                } else {
                    int slot = 2 * (op - GEN_RE_CLOSE) + 1;
                    stk[sp++] = caps[slot];
                    stk[sp++] = -(slot + 1);
                    caps[slot] = offset;
                }
                stk[sp++] = (int32_t)(re_next(n) - prog);
                break;
            }
        }
    }

    // The captures are copied because add goes on changing the same array while it follows other
    // ways.
    void push_thread(int state, const int32_t *caps)
    {
        next_state[nnext] = state;
        memcpy(next_caps + (size_t)nnext * ncap, caps, sizeof(int32_t) * (size_t)ncap);
        ++nnext;
    }
};

// Bytes that can begin a match: false in the table when no thread started
// at a byte can get past its first step.  Returns false when any byte (or
// the empty text) may start one.
bool re_first_bytes(const char *prog, Scratch &s, bool table[256])
{
    memset(table, 0, 256);
    // The walk visits each node once under a fresh stamp, which keeps the loops made by BACK nodes
    // finite.
    new_stamp();
    std::vector<int32_t> &st = s.stack;
    // This is the stack the matchers use as well. re_run enlarges it again before addressing it
    // directly.
    st.clear();
    st.push_back(1);
    while (!st.empty()) {
        int e = st.back();
        st.pop_back();
        if (s.mark[e] == g_stamp)
            continue;
        s.mark[e] = g_stamp;
        const char *n = prog + e;
        switch (re_op(n)) {
        case GEN_RE_BRANCH: {
            const char *nx = re_next(n);
            st.push_back(e + 3);
            if (nx && re_op(nx) == GEN_RE_BRANCH)
                st.push_back((int)(nx - prog));
            break;
        }
        case GEN_RE_NOTHING:
        case GEN_RE_BACK:
            st.push_back((int)(re_next(n) - prog));
            break;
        // A star may run zero times, so what follows it can also begin the match. A PLUS needs one
        // repetition, and only its operand counts.
        case GEN_RE_STAR:
            st.push_back(e + 3);
            st.push_back((int)(re_next(n) - prog));
            break;
        case GEN_RE_PLUS:
            st.push_back(e + 3);
            break;
        case GEN_RE_EXACTLY:
            // Only the first byte is entered, because the matchers look up the first byte of each
            // character.
            table[(unsigned char)*re_operand(n)] = true;
            break;
        case GEN_RE_ANYOF:
            // All bytes of the members are entered. A byte too many costs only an attempt that
            // fails, while a missing one would lose a match.
            for (const char *c = re_operand(n); *c; ++c)
                table[(unsigned char)*c] = true;
            break;
        default: {
            int op = re_op(n);
            if ((op > GEN_RE_OPEN && op < GEN_RE_OPEN + 10) ||
                (op > GEN_RE_CLOSE && op < GEN_RE_CLOSE + 10)) {
                st.push_back((int)(re_next(n) - prog));
                break;
            }
            // The table may be half filled at this point, so the caller has to go by the false
            // result and leave the table alone.
            return false;  // any, any-but, assertions, end
        }
        }
    }
    return true;
}

// Empties both arrays so that no pointer of an earlier match, possibly into another text, is left
// behind.
void re_clear(gen_regexp *r)
{
    static char *const kNone[GEN_REGEXP_NSUBEXP] = {};
    memcpy(r->startp, kNone, sizeof kNone);
    memcpy(r->endp, kNone, sizeof kNone);
}

// Backtracking in the classic order with a visited mark per (state,
// position): a pair that was tried once and failed fails again, so each is
// tried at most once and the time stays bounded by states x text.  Used
// when the marks fit a modest table; no recursion (an explicit stack).
size_t g_backtrack_bits = (size_t)32 << 20;

int re_backtrack(gen_regexp *r, const char *text, size_t tlen, const ProgInfo &info, bool *matched)
{
    Scratch &s = scratch();
    const bool mb = re_multibyte();
    const char *prog = r->program;
    const int ncap = 2 * (info.ngroups + 1);
    const size_t width = tlen + 1;
    const size_t nbits = (size_t)s.nids * width;
    const int32_t *sid = s.state_id.data();
    const int nids = s.nids;
    const size_t nwords = (nbits + 63) / 64;
    if (s.visited.size() < nwords)
        s.visited.resize(nwords);
    if (nwords <= 16) {
        for (size_t k = 0; k < nwords; ++k)
            s.visited[k] = 0;
    } else {
        memset(s.visited.data(), 0, nwords * sizeof(uint64_t));
    }
    uint64_t *vis = s.visited.data();
    s.work.resize((size_t)ncap);
    int32_t *caps = s.work.data();
    std::vector<int32_t> &stk = s.stack;

    const bool anch = r->reganch != 0;
    const bool use_table = !anch && s.first_ok;
    const char first = r->regstart;
    const bool use_first = !anch && first != '\0' && (unsigned char)first < 0x80;
    const unsigned char *sets = s.set_bits.data();
    const int32_t *set_index = s.set_index.data();

    auto set_has = [&](int node, unsigned char c) { return sets[(size_t)set_index[node] * 256 + c] != 0; };
    auto one = [&](int node, size_t pos, int *len) -> bool {
        const char *t = text + pos;
        if (*t == '\0')
            return false;
        int l = re_clen(t, mb);
        const char *n = prog + node;
        switch (re_op(n)) {
        case GEN_RE_ANY:
            break;
        case GEN_RE_ANYOF:
        case GEN_RE_ANYBUT:
            if (!set_has(node, (unsigned char)*t))
                return false;
            break;
        case GEN_RE_EXACTLY:
            if (strnlen(n + 3, (size_t)l) != (size_t)l || memcmp(n + 3, t, (size_t)l) != 0 ||
                n[3 + l] != '\0')
                return false;
            break;
        default:
            return false;
        }
        *len = l;
        return true;
    };

    // Quick filter of a repetition's way out: what follows a literal or the
    // end of the text cannot match where its first byte is not there.
    auto may_follow = [&](int node, size_t pos) {
        const char *nn = prog + node;
        int op = re_op(nn);
        if (op == GEN_RE_EXACTLY)
            return nn[3] == text[pos];
        if (op == GEN_RE_EOL)
            return text[pos] == '\0';
        return true;
    };

    size_t start = 0;
    for (;;) {
        // Next start position.
        if (use_first) {
            const char *q = text + start;
            if (!mb) {
                q = strchr(q, first);
            } else {
                while (*q && *q != first)
                    q += re_clen(q, mb);
                if (!*q)
                    q = nullptr;
            }
            if (!q)
                break;
            start = (size_t)(q - text);
        } else if (use_table) {
            while (start < tlen && !s.first_table[(unsigned char)text[start]])
                start += mb ? (size_t)re_clen(text + start, mb) : 1;
            if (start >= tlen)
                break;
        }
        for (int k = 0; k < ncap; ++k)
            caps[k] = -1;
        caps[0] = (int32_t)start;
        stk.clear();
        stk.push_back(1);
        stk.push_back((int32_t)start);
        while (!stk.empty()) {
            int32_t b = stk.back();
            stk.pop_back();
            int32_t a = stk.back();
            stk.pop_back();
            if (a < 0) {
                caps[-a - 1] = b;  // restore a capture slot
                continue;
            }
            int st = a;
            size_t pos = (size_t)b;
            for (;;) {
                if (sid[st] >= 0) {
                    size_t bit = pos * (size_t)nids + (size_t)sid[st];
                    uint64_t mask = (uint64_t)1 << (bit & 63);
                    if (vis[bit >> 6] & mask)
                        break;
                    vis[bit >> 6] |= mask;
                }
                const char *n = prog + st;
                if (!s.is_node[st]) {
                    // Looping byte of a PLUS: like a star over its operand.
                    int plus = st - 1;
                    int after = (int)(re_next(prog + plus) - prog);
                    if (may_follow(after, pos)) {
                        stk.push_back(after);
                        stk.push_back((int32_t)pos);
                    }
                    int l;
                    if (!one(plus + 3, pos, &l))
                        break;
                    pos += (size_t)l;
                    continue;
                }
                int op = re_op(n);
                bool ok = true;
                switch (op) {
                case GEN_RE_BRANCH: {
                    const char *nx = re_next(n);
                    if (nx && re_op(nx) == GEN_RE_BRANCH) {
                        stk.push_back((int32_t)(nx - prog));
                        stk.push_back((int32_t)pos);
                    }
                    st += 3;
                    break;
                }
                case GEN_RE_NOTHING:
                case GEN_RE_BACK:
                    st = (int)(re_next(n) - prog);
                    break;
                case GEN_RE_BOL:
                    ok = pos == 0;
                    st = (int)(re_next(n) - prog);
                    break;
                case GEN_RE_EOL:
                    ok = text[pos] == '\0';
                    st = (int)(re_next(n) - prog);
                    break;
                case GEN_RE_EXACTLY: {
                    const char *o = n + 3;
                    size_t l = (size_t)s.lit_len[st];
                    if (tlen - pos < l) {
                        ok = false;
                    } else {
                        const char *t = text + pos;
                        for (size_t k = 0; k < l; ++k)
                            if (o[k] != t[k]) {
                                ok = false;
                                break;
                            }
                        // Multibyte stepping matches whole characters: the
                        // literal may not end inside a character of the text
                        // (a lead byte cut by the end of the expression).
                        for (size_t k = 0; ok && mb && k < l;) {
                            const size_t ct = (size_t)re_clen(t + k, mb);
                            if (k + ct > l || (size_t)re_clen(o + k, mb) != ct)
                                ok = false;
                            k += ct;
                        }
                    }
                    pos += l;
                    st = (int)(re_next(n) - prog);
                    break;
                }
                case GEN_RE_ANY:
                case GEN_RE_ANYOF:
                case GEN_RE_ANYBUT: {
                    int l;
                    ok = one(st, pos, &l);
                    if (ok)
                        pos += (size_t)l;
                    st = (int)(re_next(n) - prog);
                    break;
                }
                case GEN_RE_STAR: {
                    int after = (int)(re_next(n) - prog);
                    if (may_follow(after, pos)) {
                        stk.push_back(after);
                        stk.push_back((int32_t)pos);
                    }
                    int l;
                    ok = one(st + 3, pos, &l);
                    if (ok)
                        pos += (size_t)l;
                    break;
                }
                case GEN_RE_PLUS: {
                    int l;
                    ok = one(st + 3, pos, &l);
                    if (ok)
                        pos += (size_t)l;
                    st += 1;
                    break;
                }
                case GEN_RE_END:
                    caps[1] = (int32_t)pos;
                    re_clear(r);
                    for (int k = 0; k < ncap / 2; ++k)
                        if (caps[2 * k] >= 0 && caps[2 * k + 1] >= 0) {
                            r->startp[k] = (char *)text + caps[2 * k];
                            r->endp[k] = (char *)text + caps[2 * k + 1];
                        }
                    *matched = true;
                    return 0;
                default: {
                    int slot = op > GEN_RE_CLOSE ? 2 * (op - GEN_RE_CLOSE) + 1 : 2 * (op - GEN_RE_OPEN);
                    stk.push_back(-(slot + 1));
                    stk.push_back(caps[slot]);
                    caps[slot] = (int32_t)pos;
                    st = (int)(re_next(n) - prog);
                    break;
                }
                }
                if (!ok)
                    break;
            }
        }
        if (anch || start >= tlen)
            break;
        start += (size_t)re_clen(text + start, mb);
    }
    re_clear(r);
    *matched = false;
    return 0;
}

// Moves all threads over the text one character at a time and needs no bit per text position. Its
// memory depends on the program size and the number of groups alone, which is why it takes the
// texts whose marks would be too many.
int re_run(gen_regexp *r, const char *text, const ProgInfo &info, bool *matched)
{
    Scratch &s = scratch();
    const bool mb = re_multibyte();
    const char *prog = r->program;
    const int ncap = 2 * (info.ngroups + 1);
    const size_t nstates = (size_t)info.size + 1;
    if (s.mark.size() < nstates)
        s.mark.resize(nstates, 0);
    if (s.cur_state.size() < nstates) {
        s.cur_state.resize(nstates);
        s.next_state.resize(nstates);
    }
    // In the worst case each state is listed once, with a full set of captures.
    if (s.cur_caps.size() < nstates * (size_t)ncap) {
        s.cur_caps.resize(nstates * (size_t)ncap);
        s.next_caps.resize(nstates * (size_t)ncap);
    }
    s.work.resize((size_t)ncap);
    s.best.resize((size_t)ncap);
    // Within one stamp add expands each state at most once and pushes at most three values for it,
    // so four per state and a few more are enough.
    if (s.stack.size() < 4 * nstates + 16)
        s.stack.resize(4 * nstates + 16);

    Matcher m;
    m.prog = prog;
    m.bol = text;
    m.mb = mb;
    m.ncap = ncap;
    m.s = &s;

    const bool anch = r->reganch != 0;
    const bool use_table = !anch && s.first_ok;
    const bool *table = s.first_table;
    const char first = r->regstart;
    const bool use_first = !anch && first != '\0' && (unsigned char)first < 0x80;

    bool found = false;
    int32_t *caps = s.work.data();
    int ncur = 0;
    const char *p = text;
    new_stamp();
    for (;;) {
        // The list of position p: the threads carried over from the last
        // step (closed at p under the current stamp), then a new start with
        // the lowest priority.
        if (!found && (p == text || !anch)) {
            // Without living threads p may jump ahead, so the marks start afresh. With living
            // threads the stamp is kept, and the new start adds only the states they have not
            // reached already.
            if (ncur == 0) {
                new_stamp();
                // Nothing alive: skip ahead to a possible start.
                if (use_first) {
                    if (!mb) {
                        p = strchr(p, first);
                    } else {
                        while (*p && *p != first)
                            p += re_clen(p, mb);
                        if (!*p)
                            p = nullptr;
                    }
                    if (!p)
                        break;
                } else if (use_table) {
                    while (*p && !table[(unsigned char)*p])
                        p += mb ? re_clen(p, mb) : 1;
                    if (!*p)
                        break;
                }
            }
            m.cur = p;
            m.stamp = g_stamp;
            // Counting on from ncur places the new start behind the older threads, which began
            // further left and so take precedence.
            m.nnext = ncur;
            m.next_state = s.cur_state.data();
            m.next_caps = s.cur_caps.data();
            for (int k = 0; k < ncap; ++k)
                caps[k] = -1;
            caps[0] = (int32_t)(p - text);
            m.add(1, caps);
            ncur = m.nnext;
        }
        if (ncur == 0) {
            if (found || anch || !*p)
                break;
            // The start at p left no thread, so the search moves on one character with new marks.
            p += re_clen(p, mb);
            new_stamp();
            continue;
        }
        // Every thread of the list tries the character at p.
        const int len = *p ? re_clen(p, mb) : 0;
        new_stamp();
        m.stamp = g_stamp;
        // Threads added in this step have consumed the character, so their assertions and group
        // offsets apply to the position after it.
        m.cur = p + len;
        m.nnext = 0;
        m.next_state = s.next_state.data();
        m.next_caps = s.next_caps.data();
        const int32_t *cst = s.cur_state.data();
        const int32_t *ccp = s.cur_caps.data();
        for (int i = 0; i < ncur; ++i) {
            const int state = cst[i];
            const int32_t *tc = ccp + (size_t)i * ncap;
            const bool is_node = s.is_node[state] != 0;
            if (is_node && re_op(prog + state) == GEN_RE_END) {
                // Threads ahead of this one have already moved on and are preferred. If one of
                // them reaches the end later, it overwrites this result.
                memcpy(s.best.data(), tc, sizeof(int32_t) * (size_t)ncap);
                found = true;
                break;  // the threads after it lose
            }
            // At the terminator nothing can be consumed; the loop goes on only to find a thread
            // that is already at the end node.
            if (len == 0)
                continue;
            int succ;
            bool plus_loop = false;
            if (!is_node) {
                const int node = s.owner[state];
                if (re_op(prog + node) == GEN_RE_PLUS) {
                    // At least one repetition done.
                    if (!m.consumes_here(node + 3, p, len))
                        continue;
                    succ = state;
                    plus_loop = true;
                } else {
                    const char *q = prog + state;
                    if (strnlen(q, (size_t)len) != (size_t)len || memcmp(q, p, (size_t)len) != 0)
                        continue;
                    // The state moves through the operand until it meets the closing zero. For abc
                    // in a node at 10 the operand is at 13 to 15: after a the state is 14, after b
                    // 15, and at 16 the next link is taken.
                    succ = state + len;
                    if (prog[succ] == '\0')
                        succ = (int)(re_next(prog + node) - prog);
                }
            } else {
                const int op = re_op(prog + state);
                if (op == GEN_RE_STAR) {
                    if (!m.consumes_here(state + 3, p, len))
                        continue;
                    // Adding the same node again lists one more repetition first and then whatever
                    // follows the star.
                    succ = state;
                } else if (op == GEN_RE_PLUS) {
                    if (!m.consumes_here(state + 3, p, len))
                        continue;
                    succ = state + 1;
                    plus_loop = true;
                } else if (op == GEN_RE_EXACTLY) {
                    const char *o = re_operand(prog + state);
                    if (strnlen(o, (size_t)len) != (size_t)len || memcmp(o, p, (size_t)len) != 0)
                        continue;
                    succ = state + 3 + len;
                    if (prog[succ] == '\0')
                        succ = (int)(re_next(prog + state) - prog);
                } else {
                    if (!m.consumes_here(state, p, len))
                        continue;
                    succ = (int)(re_next(prog + state) - prog);
                }
            }
            // add and the end node change the array they are given, so each thread gets a working
            // copy and the list stays as it was.
            memcpy(caps, tc, sizeof(int32_t) * (size_t)ncap);
            if (plus_loop) {
                // Like a star: one more repetition first, then what follows.
                if (s.mark[succ] != g_stamp) {
                    s.mark[succ] = g_stamp;
                    m.push_thread(succ, caps);
                }
                // succ is the looping byte on both paths that lead here, so the PLUS node with the
                // next link is one byte before it.
                m.add((int)(re_next(prog + succ - 1) - prog), caps);
            } else {
                m.add(succ, caps);
            }
        }
        if (*p == '\0')
            break;
        // The list just built becomes the current one. The stamp is not changed, so its marks
        // still hold when a new start is added at the next position.
        s.cur_state.swap(s.next_state);
        s.cur_caps.swap(s.next_caps);
        ncur = m.nnext;
        p += len;
        // No new start is allowed once a match has been found or when the program is anchored, so
        // an empty list ends the search.
        if (ncur == 0 && (found || anch))
            break;
    }
    re_clear(r);
    if (found) {
        const int32_t *b = s.best.data();
        for (int k = 0; k < ncap / 2; ++k) {
            if (b[2 * k] >= 0 && b[2 * k + 1] >= 0) {
                r->startp[k] = (char *)text + b[2 * k];
                r->endp[k] = (char *)text + b[2 * k + 1];
            }
        }
    }
    *matched = found;
    return 0;
}

// ---------------------------------------------------------------------------
// Automaton pre-pass (single-byte stepping).  A state is the breadth-first
// matcher's list of thread states without their captures, in the same
// priority order, with the same cuts; the states and their transitions are
// built as the texts need them.  It tells whether the text matches and
// where the leftmost-first match ends, so a text without a match never
// reaches the capture-tracking matchers, and neither does a match of an
// expression without groups whose start is known (anchored, or beginning
// with ".*": every match then starts at the text start).
// ---------------------------------------------------------------------------

bool g_fast = true;

struct Dfa {
    enum { kMaxStates = 2000, kMaxGiveUps = 8 };
    enum : int32_t { kUnknown = -1, kDead = -2, kGaveUp = -3 };
    enum : uint8_t { F_MATCH = 1, F_FOUND = 2, F_EOT_KNOWN = 4, F_EOT_MATCH = 8 };
    // Entries of the transition table: the address of the next state's row
    // (rows are 8-byte aligned), plus kInMatch when a match ends in that
    // state, or one of the codes below kAddresses.  A row holds an entry
    // per byte, then, when the program has few byte classes, one per pair
    // of classes: the state two bytes on (kInMatch when a match ends at the
    // second byte), or kPairNo when the pair meets the end of the text, no
    // state, or a match that ends at the first byte only.
    enum : uintptr_t { kInMatch = 1, kRowUnknown = 2, kRowDead = 3, kRowEnd = 4, kPairNo = 5,
                       kAddresses = 8 };
    enum { kMaxPairClasses = 16 };
    bool built = false;        // set up for the cached program
    bool usable = false;       // the program suits the automaton
    bool anch = false;         // new threads start at the text start only
    bool start_known = false;  // every match starts at the text start
    int give_ups = 0;
    std::vector<uintptr_t> trans;  // a row per state
    size_t stride = 256;           // entries of a row
    bool pairs = false;            // rows hold the pair entries
    size_t nclasses = 0;
    unsigned char cls[256];        // byte class (the terminator's is 0)
    uint16_t pair_at[256];         // where a byte's pair entries start (0 for the terminator)
    std::vector<uint8_t> flags;    // per state
    std::vector<int32_t> list_at;  // list of state k: pool[list_at[k] .. list_at[k + 1])
    std::vector<int32_t> pool;
    std::unordered_map<std::string, int32_t> index;
    std::vector<uint32_t> mark;
    uint32_t stamp = 0;
    std::vector<int32_t> stack;
    std::vector<int32_t> tmp;  // the list being built
    std::string key;
    int32_t start = kUnknown;

    void clear_states()
    {
        trans.clear();
        flags.clear();
        list_at.assign(1, 0);
        pool.clear();
        index.clear();
        start = kUnknown;
    }
    void new_stamp()
    {
        if (++stamp == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            stamp = 1;
        }
    }
};

void dfa_reset(Scratch &s)
{
    if (s.dfa) {
        s.dfa->built = false;
        s.dfa->clear_states();
    }
}

// Appends to out the thread states reached from state without consuming,
// in priority order (as the breadth-first matcher adds them).  An end-of-
// text node is kept in the list unless at_eot: it is passed at the end of
// the text only.  Returns false on a node that leads nowhere.
bool dfa_add(Dfa &d, const Scratch &s, const char *prog, int state, bool at_bol, bool at_eot,
             std::vector<int32_t> &out)
{
    std::vector<int32_t> &stk = d.stack;
    stk.clear();
    stk.push_back(state);
    while (!stk.empty()) {
        const int32_t e = stk.back();
        stk.pop_back();
        if (d.mark[e] == d.stamp)
            continue;
        d.mark[e] = d.stamp;
        if (!s.is_node[e]) {
            out.push_back(e);
            continue;
        }
        const char *n = prog + e;
        const char *nx = re_next(n);
        switch (re_op(n)) {
        case GEN_RE_BRANCH:
            if (nx && re_op(nx) == GEN_RE_BRANCH)
                stk.push_back((int32_t)(nx - prog));
            stk.push_back(e + 3);
            break;
        case GEN_RE_BOL:
            if (!at_bol)
                break;
            [[fallthrough]];
        case GEN_RE_NOTHING:
        case GEN_RE_BACK:
            if (!nx)
                return false;
            stk.push_back((int32_t)(nx - prog));
            break;
        case GEN_RE_EOL:
            if (!at_eot) {
                out.push_back(e);
                break;
            }
            if (!nx)
                return false;
            stk.push_back((int32_t)(nx - prog));
            break;
        case GEN_RE_STAR:
            out.push_back(e);  // one more repetition first
            if (!nx)
                return false;
            stk.push_back((int32_t)(nx - prog));
            break;
        case GEN_RE_END:
        case GEN_RE_PLUS:
        case GEN_RE_ANY:
        case GEN_RE_ANYOF:
        case GEN_RE_ANYBUT:
        case GEN_RE_EXACTLY:
            out.push_back(e);
            break;
        default:  // group open or close
            if (!nx)
                return false;
            stk.push_back((int32_t)(nx - prog));
            break;
        }
    }
    return true;
}

// Whether the one-character node at node takes byte c.
inline bool dfa_takes(const Scratch &s, const char *prog, int node, unsigned char c)
{
    switch (re_op(prog + node)) {
    case GEN_RE_ANY:
        return c != 0;
    case GEN_RE_ANYOF:
    case GEN_RE_ANYBUT:
        return s.set_bits[(size_t)s.set_index[node] * 256 + c] != 0;
    case GEN_RE_EXACTLY:
        return s.lit_len[node] == 1 && (unsigned char)prog[node + 3] == c;
    default:
        return false;
    }
}

// The state of the list in d.tmp (found: a match was seen before), new or
// known; kGaveUp when there are too many.
int32_t dfa_intern(Dfa &d, bool found)
{
    d.key.assign((const char *)d.tmp.data(), d.tmp.size() * sizeof(int32_t));
    d.key.push_back(found ? 'f' : 'n');
    auto it = d.index.find(d.key);
    if (it != d.index.end())
        return it->second;
    const int32_t k = (int32_t)d.flags.size();
    if (k >= Dfa::kMaxStates)
        return Dfa::kGaveUp;
    d.index.emplace(d.key, k);
    d.flags.push_back(found ? Dfa::F_FOUND : 0);
    d.pool.insert(d.pool.end(), d.tmp.begin(), d.tmp.end());
    d.list_at.push_back((int32_t)d.pool.size());
    const uintptr_t old_base = (uintptr_t)d.trans.data();
    d.trans.resize(d.trans.size() + d.stride, Dfa::kRowUnknown);
    d.trans[(size_t)k * d.stride] = Dfa::kRowEnd;  // the terminator
    const uintptr_t base = (uintptr_t)d.trans.data();
    if (base != old_base) {
        // The table moved: so do the rows its entries point at.
        for (uintptr_t &e : d.trans)
            if (e >= Dfa::kAddresses)
                e = e - old_base + base;
    }
    return k;
}

// Marks the states whose list holds the end node (a match ends here).
void dfa_flag_match(Dfa &d, const Scratch &s, const char *prog, int32_t k)
{
    for (int32_t i = d.list_at[k]; i < d.list_at[k + 1]; ++i) {
        const int32_t e = d.pool[i];
        if (s.is_node[e] && re_op(prog + e) == GEN_RE_END) {
            d.flags[k] |= Dfa::F_MATCH;
            return;
        }
    }
}

int32_t dfa_new_state(Dfa &d, const Scratch &s, const char *prog, bool found)
{
    const size_t before = d.flags.size();
    const int32_t k = dfa_intern(d, found);
    if (k >= 0 && d.flags.size() > before)
        dfa_flag_match(d, s, prog, k);
    return k;
}

// The offset of the node after the node at offset node; -1 without one.
int dfa_next_node(const char *prog, int node)
{
    const char *nx = re_next(prog + node);
    return nx ? (int)(nx - prog) : -1;
}

// The state after state k takes byte c (not the end of the text).
int32_t dfa_step(Dfa &d, const Scratch &s, const char *prog, int32_t k, unsigned char c)
{
    d.new_stamp();
    d.tmp.clear();
    const bool found = (d.flags[k] & (Dfa::F_FOUND | Dfa::F_MATCH)) != 0;
    for (int32_t i = d.list_at[k]; i < d.list_at[k + 1]; ++i) {
        const int32_t e = d.pool[i];
        int succ;
        bool plus_loop = false;
        if (!s.is_node[e]) {
            const int node = s.owner[e];
            if (re_op(prog + node) == GEN_RE_PLUS) {
                // At least one repetition done.
                if (!dfa_takes(s, prog, node + 3, c))
                    continue;
                succ = e;
                plus_loop = true;
            } else {
                if ((unsigned char)prog[e] != c)
                    continue;
                succ = prog[e + 1] != '\0' ? e + 1 : dfa_next_node(prog, node);
            }
        } else {
            const int op = re_op(prog + e);
            if (op == GEN_RE_END)
                break;  // the threads after it lose
            if (op == GEN_RE_EOL)
                continue;  // not at the end of the text
            if (op == GEN_RE_STAR) {
                if (!dfa_takes(s, prog, e + 3, c))
                    continue;
                succ = e;
            } else if (op == GEN_RE_PLUS) {
                if (!dfa_takes(s, prog, e + 3, c))
                    continue;
                succ = e + 1;
                plus_loop = true;
            } else if (op == GEN_RE_EXACTLY) {
                if ((unsigned char)prog[e + 3] != c)
                    continue;
                succ = prog[e + 4] != '\0' ? e + 4 : dfa_next_node(prog, e);
            } else {
                if (!dfa_takes(s, prog, e, c))
                    continue;
                succ = dfa_next_node(prog, e);
            }
        }
        if (succ < 0)
            return Dfa::kGaveUp;
        bool ok;
        if (plus_loop) {
            // Like a star: one more repetition first, then what follows.
            if (d.mark[succ] != d.stamp) {
                d.mark[succ] = d.stamp;
                d.tmp.push_back(succ);
            }
            const char *nx = re_next(prog + succ - 1);
            ok = nx && dfa_add(d, s, prog, (int)(nx - prog), false, false, d.tmp);
        } else {
            ok = dfa_add(d, s, prog, succ, false, false, d.tmp);
        }
        if (!ok)
            return Dfa::kGaveUp;
    }
    if (!found && !d.anch && !dfa_add(d, s, prog, 1, false, false, d.tmp))
        return Dfa::kGaveUp;
    if (d.tmp.empty() && (found || d.anch))
        return Dfa::kDead;
    return dfa_new_state(d, s, prog, found);
}

// Whether a thread of state k reaches the end node at the end of the text.
bool dfa_eot_match(Dfa &d, const Scratch &s, const char *prog, int32_t k, bool *ok)
{
    if (d.flags[k] & Dfa::F_EOT_KNOWN)
        return (d.flags[k] & Dfa::F_EOT_MATCH) != 0;
    d.new_stamp();
    d.tmp.clear();
    for (int32_t i = d.list_at[k]; i < d.list_at[k + 1]; ++i) {
        const int32_t e = d.pool[i];
        if (s.is_node[e] && re_op(prog + e) == GEN_RE_EOL) {
            const char *nx = re_next(prog + e);
            if (!nx || !dfa_add(d, s, prog, (int)(nx - prog), false, true, d.tmp)) {
                *ok = false;
                return false;
            }
        } else {
            d.tmp.push_back(e);
        }
    }
    bool hit = false;
    for (int32_t e : d.tmp)
        if (s.is_node[e] && re_op(prog + e) == GEN_RE_END)
            hit = true;
    d.flags[k] |= Dfa::F_EOT_KNOWN | (hit ? Dfa::F_EOT_MATCH : 0);
    return hit;
}

// The state at the text start, or kGaveUp.
int32_t dfa_make_start(Dfa &d, const Scratch &s, const char *prog)
{
    d.new_stamp();
    d.tmp.clear();
    if (!dfa_add(d, s, prog, 1, true, false, d.tmp))
        return Dfa::kGaveUp;
    return dfa_new_state(d, s, prog, false);
}

// Byte classes: the bytes every node that consumes treats alike (the sets,
// the bytes of the literals, the terminator).  Rows hold pair entries when
// there are few.
void dfa_classes(Dfa &d, const Scratch &s, const char *prog, int size)
{
    std::string sig[256];
    bool literal[256] = {};
    for (int p = 1; p < size; ++p) {
        if (!s.is_node[p])
            continue;
        const int op = re_op(prog + p);
        if (op == GEN_RE_ANYOF || op == GEN_RE_ANYBUT) {
            const unsigned char *bits = s.set_bits.data() + (size_t)s.set_index[p] * 256;
            for (int b = 0; b < 256; ++b)
                sig[b].push_back(bits[b] ? '1' : '0');
        } else if (op == GEN_RE_EXACTLY) {
            for (const char *c = prog + p + 3; *c; ++c)
                literal[(unsigned char)*c] = true;
        }
    }
    for (int b = 0; b < 256; ++b)
        if (literal[b])
            sig[b].push_back((char)b);
    sig[0] = "end";  // the others are of 0 and 1, and maybe one byte more
    std::unordered_map<std::string, unsigned char> ids;
    d.nclasses = 0;
    d.pairs = true;
    for (int b = 0; b < 256 && d.pairs; ++b) {
        auto it = ids.find(sig[b]);
        if (it == ids.end()) {
            if (d.nclasses == Dfa::kMaxPairClasses) {
                d.pairs = false;
                break;
            }
            it = ids.emplace(sig[b], (unsigned char)d.nclasses++).first;
        }
        d.cls[b] = it->second;
    }
    d.stride = d.pairs ? 256 + d.nclasses * d.nclasses : 256;
    for (int b = 0; b < 256 && d.pairs; ++b)
        d.pair_at[b] = b == 0 ? 0 : (uint16_t)(256 + d.cls[b] * d.nclasses);
}

// Sets up the automaton of the cached program; false when it does not suit.
bool dfa_prepare(Scratch &s, const gen_regexp *r, const ProgInfo &info)
{
    if (!s.dfa)
        s.dfa = new Dfa();
    Dfa &d = *s.dfa;
    const bool anch = r->reganch != 0;
    if (d.built && d.anch == anch)
        return d.usable;
    d.clear_states();
    d.built = true;
    d.anch = anch;
    d.give_ups = 0;
    d.mark.assign((size_t)info.size + 1, 0);
    d.stamp = 0;
    const char *prog = r->program;
    // Start known: anchored, or one top-level alternative opening with ".*".
    const char *top = prog + 1;
    const char *nx = re_next(top);
    d.start_known = anch || (re_op(top) == GEN_RE_BRANCH && nx && re_op(nx) == GEN_RE_END &&
                             re_op(top + 3) == GEN_RE_STAR && re_op(top + 6) == GEN_RE_ANY);
    dfa_classes(d, s, prog, info.size);
    d.start = dfa_make_start(d, s, prog);
    d.usable = d.start >= 0;
    return d.usable;
}

// The table entry of a transition to state k (built, or kDead).
inline uintptr_t dfa_code(const Dfa &d, int32_t k)
{
    if (k < 0)
        return Dfa::kRowDead;
    const uintptr_t row = (uintptr_t)(d.trans.data() + (size_t)k * d.stride);
    return (d.flags[(size_t)k] & Dfa::F_MATCH) ? row + Dfa::kInMatch : row;
}

// Fills the pair entry of row for the bytes b1 (not the terminator) and b2
// once both of its transitions are built.  True when the pair can be taken.
bool dfa_fill_pair(Dfa &d, const uintptr_t *row, unsigned char b1, unsigned char b2)
{
    const uintptr_t e1 = row[b1];
    if (e1 == Dfa::kRowUnknown)
        return false;
    uintptr_t code = Dfa::kPairNo;
    if (e1 >= Dfa::kAddresses) {
        const uintptr_t e2 = ((const uintptr_t *)(e1 & ~(uintptr_t)7))[b2];
        if (e2 == Dfa::kRowUnknown)
            return false;
        // A match that ends at b1 is seen when one ends at b2 as well.
        if (e2 >= Dfa::kAddresses && ((e1 & 7) == 0 || (e2 & 7) != 0))
            code = e2;
    }
    const size_t at = (size_t)(row - d.trans.data()) + d.pair_at[b1] + d.cls[b2];
    d.trans[at] = code;
    return code != Dfa::kPairNo;
}

// Runs the automaton over the non-empty text: 1 with the end of the
// leftmost-first match in *end (when need_end, else at the first sign of
// a match, *end unset), 0 without a match, -1 when it gave up.
int dfa_match(Scratch &s, const gen_regexp *r, const char *text, bool need_end, size_t *end)
{
    Dfa &d = *s.dfa;
    const char *prog = r->program;
    const unsigned char *t = (const unsigned char *)text;
    const uintptr_t *row = d.trans.data() + (size_t)d.start * d.stride;  // the current state's
    size_t last = (size_t)-1;
    if (d.flags[(size_t)d.start] & Dfa::F_MATCH) {
        if (!need_end)
            return 1;
        last = 0;
    }
    size_t p = 0;
    const unsigned char *cls = d.cls;
    const uint16_t *pair_at = d.pair_at;
    for (;;) {
        uintptr_t v;
        if (d.pairs) {
            // Two bytes a step between states where no match ends.
            v = Dfa::kPairNo;
            for (;;) {
                const size_t at = pair_at[t[p]];
                if (at == 0)
                    break;
                v = row[at + cls[t[p + 1]]];
                if ((v & 7) == 0) {
                    row = (const uintptr_t *)v;
                    p += 2;
                    continue;
                }
                if (v < Dfa::kAddresses)
                    break;
                if (!need_end)
                    return 1;
                row = (const uintptr_t *)(v - Dfa::kInMatch);
                p += 2;
                last = p;
            }
            if (v == Dfa::kRowUnknown && dfa_fill_pair(d, row, t[p], t[p + 1]))
                continue;
            v = row[t[p]];
            ++p;
            if ((v & 7) == 0) {
                row = (const uintptr_t *)v;
                continue;
            }
        } else {
            // Between states where no match ends: the loop that takes the time.
            while (((v = row[t[p]]) & 7) == 0) {
                row = (const uintptr_t *)v;
                ++p;
            }
            ++p;
        }
        if (v >= Dfa::kAddresses) {
            // Into a state where a match ends.
            if (!need_end)
                return 1;
            row = (const uintptr_t *)(v - Dfa::kInMatch);
            last = p;
            continue;
        }
        if (v == Dfa::kRowDead)
            break;
        const int32_t k = (int32_t)((size_t)(row - d.trans.data()) / d.stride);
        if (v == Dfa::kRowEnd) {
            // The end of the text.
            bool ok = true;
            if (dfa_eot_match(d, s, prog, k, &ok))
                last = p - 1;
            if (!ok)
                return -1;
            break;
        }
        // Not built yet.
        const int32_t nk = dfa_step(d, s, prog, k, t[p - 1]);
        if (nk == Dfa::kGaveUp) {
            d.clear_states();
            if (++d.give_ups >= Dfa::kMaxGiveUps)
                d.usable = false;
            else if ((d.start = dfa_make_start(d, s, prog)) < 0)
                d.usable = false;
            return -1;
        }
        const uintptr_t code = dfa_code(d, nk);
        d.trans[(size_t)k * d.stride + t[p - 1]] = code;
        if (nk == Dfa::kDead)
            break;
        row = d.trans.data() + (size_t)nk * d.stride;
        if (code & Dfa::kInMatch) {
            if (!need_end)
                return 1;
            last = p;
        }
    }
    if (last == (size_t)-1)
        return 0;
    *end = last;
    return 1;
}

// True when no byte of text has the high bit (multibyte stepping is then
// byte stepping).
bool re_plain_ascii(const char *text, size_t n)
{
    size_t i = 0;
    uint64_t acc = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, text + i, 8);
        acc |= w;
    }
    for (; i < n; ++i)
        acc |= (unsigned char)text[i];
    return (acc & 0x8080808080808080ull) == 0;
}

// The fast paths: 0 no match (positions cleared), 1 a match whose
// positions are set, -1 when the general matchers must answer.
int re_fast(gen_regexp *r, const char *text, const ProgInfo &info)
{
    if (re_multibyte() && !re_plain_ascii(text, strlen(text)))
        return -1;
    Scratch &s = scratch();
    if (!dfa_prepare(s, r, info))
        return -1;
    size_t end = 0;
    const int m = dfa_match(s, r, text, info.ngroups == 0 && s.dfa->start_known, &end);
    if (m < 0)
        return -1;
    if (m == 0) {
        re_clear(r);
        return 0;
    }
    if (info.ngroups != 0 || !s.dfa->start_known)
        return -1;
    re_clear(r);
    r->startp[0] = (char *)text;
    r->endp[0] = (char *)text + end;
    return 1;
}

}  // namespace

GEN_API int gen_regexp_fast_paths(int on)
{
    const int old = g_fast ? 1 : 0;
    g_fast = on != 0;
    return old;
}

// Sets the largest number of visited bits for which backtracking is used and returns the previous
// value, so that a caller can put it back. A checked program has at least one state, so 0 sends
// all texts to the breadth-first matcher.
GEN_API size_t gen_regexp_backtrack_limit(size_t bits)
{
    size_t old = g_backtrack_bits;
    g_backtrack_bits = bits;
    return old;
}

// ---------------------------------------------------------------------------
// Exported operations
// ---------------------------------------------------------------------------

GEN_API int gen__regexp_comp(const char *exp, gen_regexp **re_p)
{
    // On success the caller receives the program through re_p. On a compile error *re_p is left
    // untouched, one line is logged and the buffer, if there is one, is released.
    GEN_CHECK(GEN_PTR_OK(exp) && GEN_PTR_OK(re_p), GEN_REGEXP_INTERNAL);
    Compiler c;
    c.mb = re_multibyte();
    // Sizing pass.
    c.parse = exp;
    c.npar = 1;
    c.size = 0;
    c.code = &c.dummy;
    c.emit((char)GEN_REGEXP_MAGIC);
    int flags = 0;
    if (!c.reg(false, &flags)) {
        re_error(c.error ? c.error : "internal foulup");
        return GEN_REGEXP_NO_COMPILE;
    }
    // Tested before anything is allocated, with the limit that re_check applies to its walk.
    if (c.size >= GEN_REGEXP_MAX_PROGRAM) {
        re_error("regexp too big");
        return GEN_REGEXP_NO_COMPILE;
    }
    // 8 zero bytes after the program let the checker compare it a word at
    // a time.
    gen_regexp *r = (gen_regexp *)GEN_MALLOC(sizeof(gen_regexp) + (size_t)c.size + 8);
    if (!r) {
        re_error("out of space");
        return GEN_REGEXP_NO_COMPILE;
    }
    // The zeros also mean no hints: regstart, reganch and regmust stay empty unless they are set
    // below.
    memset(r, 0, sizeof(gen_regexp) + (size_t)c.size + 8);
    // Writing pass.
    c.parse = exp;
    // Numbering starts again so that the groups get the same numbers as in the sizing pass.
    c.npar = 1;
    c.code = r->program;
    c.error = nullptr;
    c.emit((char)GEN_REGEXP_MAGIC);
    if (!c.reg(false, &flags)) {
        re_error(c.error ? c.error : "internal foulup");
        GEN_FREE(r);
        return GEN_REGEXP_NO_COMPILE;
    }
    // The buffer was sized from the first pass, so any difference means the passes disagreed and
    // the program cannot be used.
    if (c.code - r->program != c.size) {
        re_error("internal foulup");
        GEN_FREE(r);
        return GEN_REGEXP_NO_COMPILE;
    }
    // Hints, for a single top-level alternative.
    char *scan = r->program + 1;
    // With a single alternative the first branch leads straight to END. With several, no one start
    // would hold for all of them, so no hints are given.
    const char *nx = re_next(scan);
    if (nx && re_op(nx) == GEN_RE_END) {
        scan += 3;
        if (re_op(scan) == GEN_RE_EXACTLY)
            r->regstart = *re_operand(scan);
        else if (re_op(scan) == GEN_RE_BOL)
            r->reganch = 1;
        // Such an expression has no fixed first character, so a text that must occur is sought
        // instead: for x*abc it is abc. The walk along the next links passes by the contents of
        // branches and repetitions, so a literal it finds belongs to each match. Of equally long
        // ones the last is taken.
        if (flags & F_SPSTART) {
            char *longest = nullptr;
            size_t len = 0;
            for (; scan; scan = (char *)re_next(scan))
                if (re_op(scan) == GEN_RE_EXACTLY && strlen(scan + 3) >= len) {
                    longest = scan + 3;
                    len = strlen(scan + 3);
                }
            // Points into the program itself and is not a copy, so it is valid only as long as
            // this block is.
            r->regmust = longest;
            r->regmlen = (int)len;
        }
    }
    *re_p = r;
    return 0;
}

GEN_API int gen__regexp_exec(gen_regexp *prog, const char *string, int *success_p)
{
    GEN_CHECK(GEN_PTR_OK(prog) && GEN_PTR_OK(string) && GEN_PTR_OK(success_p),
              GEN_REGEXP_INTERNAL);
    *success_p = 0;
    ProgInfo info;
    const char *why;
    try {
        why = re_check_all(prog, &info);
    } catch (const std::bad_alloc &) {
        why = "out of space";
    }
    if (why) {
        re_error(why);
        return GEN_REGEXP_INTERNAL;
    }
    // The required text, when it lies inside the program.
    if (prog->regmust) {
        const char *lo = prog->program, *hi = prog->program + info.size;
        if (prog->regmust >= lo && prog->regmust < hi && prog->regmlen > 0 &&
            prog->regmust + prog->regmlen <= hi) {
            const char *s = string;
            bool hit = false;
            while ((s = strchr(s, prog->regmust[0])) != nullptr) {
                if (strncmp(s, prog->regmust, (size_t)prog->regmlen) == 0) {
                    hit = true;
                    break;
                }
                ++s;
            }
            if (!hit) {
                re_clear(prog);
                return 0;
            }
        }
    }
    bool matched = false;
    int st;
    try {
        if (g_fast && string[0] != '\0') {
            const int fast = re_fast(prog, string, info);
            if (fast >= 0) {
                *success_p = fast;
                return 0;
            }
        }
        size_t tlen = strlen(string);
        if ((size_t)scratch().nids * (tlen + 1) <= g_backtrack_bits)
            st = re_backtrack(prog, string, tlen, info, &matched);
        else
            st = re_run(prog, string, info, &matched);
    } catch (const std::bad_alloc &) {
        re_clear(prog);
        re_error("out of space");
        return GEN_REGEXP_INTERNAL;
    }
    if (st != 0)
        return st;
    *success_p = matched ? 1 : 0;
    return 0;
}

// Copies source to dest, putting the whole match in place of & and group n in place of a backslash
// with digit n. It reads the text through the pointers of the last match, so that text must still
// be unchanged.
GEN_API int gen__regexp_sub(const gen_regexp *prog, const char *source, char *dest, int dest_size)
{
    if (!(GEN_PTR_OK(prog) && GEN_PTR_OK(source) && GEN_PTR_OK(dest))) {
        re_error("NULL parm to regsub");
        GEN_CHECK(GEN_PTR_OK(prog) && GEN_PTR_OK(source) && GEN_PTR_OK(dest), GEN_REGEXP_INTERNAL);
    }
    if ((unsigned char)prog->program[0] != GEN_REGEXP_MAGIC) {
        re_error("damaged regexp fed to regsub");
        return GEN_REGEXP_BAD_PROGRAM;
    }
    bool mb = re_multibyte();
    bool bounded = dest_size > 0;
    // A dest_size of 10 leaves 9 bytes for text. Zero or a negative size means no limit, and the
    // caller then has to provide enough room.
    size_t cap = bounded ? (size_t)dest_size - 1 : (size_t)-1;  // bytes before the terminator
    size_t len = 0;
    bool cut = false;
    const char *src = source;
    while (*src && !cut) {
        char c = *src;
        int no = -1;
        int l = re_clen(src, mb);
        // Multibyte characters are copied before any sign is looked for, so a later byte equal to
        // a backslash or & keeps its place in the character. One that does not fit whole is left
        // out.
        if (l > 1) {
            if (len + (size_t)l > cap) {
                cut = true;
                break;
            }
            memcpy(dest + len, src, (size_t)l);
            len += (size_t)l;
            src += l;
            continue;
        }
        ++src;
        if (c == '&')
            no = 0;
        else if (c == '\\' && *src >= '0' && *src <= '9')
            no = *src++ - '0';
        if (no < 0) {
            // A backslash protects another backslash or &, and just the second character is
            // written. Before any other character that is not a digit it is copied as it stands.
            if (c == '\\' && (*src == '\\' || *src == '&'))
                c = *src++;
            if (len + 1 > cap) {
                cut = true;
                break;
            }
            // A group that took no part in the match adds nothing.
            dest[len++] = c;
        } else if (prog->startp[no] && prog->endp[no]) {
            const char *a = prog->startp[no];
            const char *b = prog->endp[no];
            if (b < a) {
                dest[len] = '\0';
                re_error("damaged match string");
                return GEN_REGEXP_BAD_MATCH;
            }
            size_t n = (size_t)(b - a);
            if (n == 0)
                continue;
            // With 6 bytes written, a limit of 9 and a group of 5 bytes, room is 3.
            size_t room = len + n > cap ? cap - len : n;
            // Stops at a terminator, so a text that has become shorter since the match is noticed
            // instead of being read past its end.
            size_t k = strnlen(a, room);
            memcpy(dest + len, a, k);
            if (k < room || (room == n && a[n - 1] == '\0')) {
                dest[len + k] = '\0';
                re_error("damaged match string");
                return GEN_REGEXP_BAD_MATCH;
            }
            if (room < n) {
                // Cut at a character start.
                size_t keep = 0;
                while (keep < room) {
                    int cl = re_clen(a + keep, mb);
                    // With room for 3 bytes and two-byte characters, keep stops at 2, as a second
                    // character would need 4.
                    if (keep + (size_t)cl > room)
                        break;
                    keep += (size_t)cl;
                }
                len += keep;
                cut = true;
                break;
            }
            len += n;
        }
    }
    // The result is terminated even when it was cut; the return code tells the caller that it is
    // incomplete.
    dest[len] = '\0';
    if (cut) {
        gen__log_report_check("len < dest_size", GEN_FILE, __LINE__);
        return GEN_REGEXP_INTERNAL;
    }
    return 0;
}

GEN_API int gen__regexp_get(const gen_regexp *prog, const char *source, int num_subexp, char *dest,
                            int dest_size)
{
    GEN_CHECK(GEN_PTR_OK(prog) && GEN_PTR_OK(source) && GEN_PTR_OK(dest) && num_subexp >= 0 &&
                  num_subexp < 10,
              GEN_REGEXP_INTERNAL);
    const char *a = prog->startp[num_subexp];
    const char *b = prog->endp[num_subexp];
    if (!a || !b) {
        // A group that took no part gives an empty text and counts as success. Without a positive
        // size dest is not touched.
        if (dest_size > 0)
            dest[0] = '\0';
        return 0;
    }
    GEN_CHECK(prog->endp[num_subexp] - prog->startp[num_subexp] < dest_size-1, GEN_REGEXP_INTERNAL);
    // Reversed pointers give a negative length, which can pass the size test above; as the
    // unsigned count of the copy it would be huge.
    if (b < a) {
        re_error("damaged match string");
        return GEN_REGEXP_BAD_MATCH;
    }
    memcpy(dest, a, (size_t)(b - a));
    dest[b - a] = '\0';
    return 0;
}

// Zero is excluded first, because strchr also finds the terminator of its own list and would
// report it as special.
GEN_API int gen__regexp_special_char(char c, int *special_p)
{
    GEN_CHECK(GEN_PTR_OK(special_p), GEN_REGEXP_INTERNAL);
    *special_p = c != '\0' && strchr("$()*+.?[\\]^|", c) != nullptr;
    return 0;
}

// Puts a backslash before each special character, in place: a.b becomes a\.b. The buffer must have
// room for the growth, up to twice the length and the terminator.
GEN_API int gen__regexp_protect_str(char *s)
{
    GEN_CHECK(GEN_PTR_OK(s), GEN_REGEXP_INTERNAL);
    bool mb = re_multibyte();
    size_t n = strlen(s);
    // The output grows past the reading position, so writing over the text while reading it would
    // destroy characters not read yet.
    char *t = (char *)GEN_MALLOC(n + 1);
    GEN_CHECK(GEN_PTR_OK(t), GEN_REGEXP_INTERNAL);
    memcpy(t, s, n + 1);
    char *d = s;
    for (const char *p = t; *p;) {
        int l = re_clen(p, mb);
        // Only single-byte characters are looked up; the bytes of a longer character are not
        // compared with the list.
        if (l == 1 && strchr("$()*+.?[\\]^|", *p))
            *d++ = '\\';
        for (int k = 0; k < l; ++k)
            *d++ = *p++;
    }
    *d = '\0';
    GEN_FREE(t);
    return 0;
}

// Wraps the text in place, so the buffer must hold two more characters than before. For ab the
// parentheses go to positions 0 and 3 and the terminator to 4.
GEN_API int gen__regexp_parenthesize(char *s)
{
    GEN_CHECK(GEN_PTR_OK(s), GEN_REGEXP_INTERNAL);
    size_t n = strlen(s);
    memmove(s + 1, s, n);
    s[0] = '(';
    s[n + 1] = ')';
    s[n + 2] = '\0';
    return 0;
}

// Matches the file line by line and stops at the first hit. The program also keeps the pointers of
// that last match, but they lead into the line buffer, which is released before the return.
GEN_API int gen__regexp_find_regexp_in_file(gen_regexp *prog, const char *path, int *found_p)
{
    GEN_CHECK(GEN_PTR_OK(prog) && GEN_PTR_OK(path) && GEN_PTR_OK(found_p), GEN_REGEXP_INTERNAL);
    *found_p = 0;
    FILE *fp = gen__fs_fopen(path, "r", GEN_FILE, __LINE__);
    GEN_CHECK(fp != GEN_NULLP, GEN_REGEXP_INTERNAL);
    char *line = nullptr;
    int cap = 0;
    int st = 0;
    for (;;) {
        int rs = gen__fs_read_line(fp, &line, &cap);
        if (rs != 0) {
            GEN_TRACE();
            st = GEN_REGEXP_INTERNAL;
            break;
        }
        if (!line || line[0] == '\0')
            break;
        // The line is put in upper case before matching, so letters in the expression must be
        // upper case to be found.
        gen__str_upr(line);
        int hit = 0;
        int es = gen__regexp_exec(prog, line, &hit);
        if (es != 0) {
            GEN_TRACE();
            st = es;
            // Leaves the loop instead of returning, so that the line buffer is released and the
            // file closed on this path too.
            break;
        }
        if (hit) {
            *found_p = 1;
            break;
        }
    }
    if (line)
        gen__mem_free(line, 1, GEN_FILE, __LINE__);
    gen__fs_fclose(fp, GEN_FILE, __LINE__);
    return st;
}
