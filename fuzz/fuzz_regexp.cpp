// Compiles the first line of the input as an expression and runs it over
// the rest (with the first byte choosing single-byte or Shift_JIS-style
// multibyte stepping), once by backtracking with marks and once
// breadth-first, both without the automaton that decides single-byte texts
// first, and once with it: all three must give the same match and group
// positions.  Then
// substitutes a template into a destination of exactly the given capacity,
// so a write past it is caught by the sanitizer.
#include <gen.h>
#include "../src/strings/gen_regexp_internal.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gen__log_enable(0);  // the reports of bad input would flood the output
    return 0;
}

namespace {

struct Result {
    int status, ok;
    const char *startp[GEN_REGEXP_NSUBEXP], *endp[GEN_REGEXP_NSUBEXP];
};

Result run(gen_regexp *re, const char *text)
{
    Result r{};
    r.status = gen__regexp_exec(re, text, &r.ok);
    memcpy(r.startp, re->startp, sizeof r.startp);
    memcpy(r.endp, re->endp, sizeof r.endp);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const bool multibyte = data[0] & 1;
    std::string in(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t nl = in.find('\n');
    std::string expr = in.substr(0, nl);
    std::string text = nl == std::string::npos ? "" : in.substr(nl + 1);
    expr = expr.c_str();  // up to a NUL
    text = text.c_str();

    int old_lang = gen__str_set_lang(multibyte ? 0 : 1);
    gen_regexp *re = nullptr;
    if (gen__regexp_comp(expr.c_str(), &re) == 0) {
        int old_fast = gen_regexp_fast_paths(0);
        size_t old = gen_regexp_backtrack_limit((size_t)32 << 20);
        Result a = run(re, text.c_str());
        gen_regexp_backtrack_limit(0);
        Result b = run(re, text.c_str());
        gen_regexp_backtrack_limit(old);
        gen_regexp_fast_paths(1);
        Result c = run(re, text.c_str());
        gen_regexp_fast_paths(old_fast);
        auto same = [](const Result &x, const Result &y) {
            return x.status == y.status && x.ok == y.ok && !memcmp(x.startp, y.startp, sizeof x.startp) &&
                   !memcmp(x.endp, y.endp, sizeof x.endp);
        };
        if (!same(a, b) || !same(a, c))
            abort();
        if (a.ok) {
            int cap = 1 + (int)(data[0] >> 1) % 40;
            std::vector<char> dest((size_t)cap);
            gen__regexp_sub(re, "<&>\\1\\2\\\\\\&x", dest.data(), cap);
            if (memchr(dest.data(), '\0', dest.size()) == nullptr)
                abort();
            char got[64];
            gen__regexp_get(re, text.c_str(), data[0] % 10, got, sizeof got);
        }
        GEN_FREE(re);
    }
    gen__str_set_lang(old_lang);
    return 0;
}
