// Points a loaded module's own imports of some functions at replacements: the
// module calls the replacement, everything else in the process (the
// installer engine included) still reaches the real function.
#pragma once

#include <windows.h>

#include <vector>

namespace runaction {

struct Redirection {
    void* real;  // as GetProcAddress gives it; null: nothing to redirect
    void* replacement;
};

// Rewrites every import address table slot of `module`, in every import
// descriptor, that holds one of the real addresses. Slots are found by
// address, not by name, so imports by ordinal are redirected as well. Returns
// false when a slot could not be made writable.
bool RedirectImports(HMODULE module, const std::vector<Redirection>& redirections);

}  // namespace runaction
