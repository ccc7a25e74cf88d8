// Points a loaded module's own imports of some functions at replacements: the
// module calls the replacement, everything else in the process (the
// installer engine included) still reaches the real function.
#pragma once

#include <windows.h>

#include <vector>

namespace runaction {

struct Redirection {
    const char* name;  // the function's export name
    void* real;        // as GetProcAddress gives it; null: known by name only
    void* replacement;
};

// What became of one redirection: the module's import slots that stand for
// the function, and how many of them now hold the replacement.
struct Redirected {
    unsigned slots = 0;
    unsigned rewritten = 0;
};

// Rewrites every import address table slot of `module`, in every import
// descriptor, that stands for one of the functions: by the name it imports,
// by the ordinal or name resolved in the DLL it imports from (forwarders and
// imports by ordinal included), or by the address it holds. A slot that
// something else already rewrote is found by its name and rewritten too.
// One answer per redirection, in order; all zero when `module` is no image.
std::vector<Redirected> RedirectImports(HMODULE module, const std::vector<Redirection>& redirections);

}  // namespace runaction
