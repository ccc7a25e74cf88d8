// JoinPath: the base, at most one backslash, the component; never a
// character removed or changed. AbsoluteRootLength of the base: within it, and
// a root is whole (it ends in a backslash or the text ends with it). Input: one byte (odd: the component is
// absent), the base up to a NUL unit, the component.
#include "FuzzInput.h"
#include "SessionServices.h"

using ca::Text;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const bool absent = input.Byte() % 2 == 1;
    const Text base = input.TextUntilNul();
    // Components reach JoinPath as zero-terminated texts: no NUL inside.
    const Text component = input.TextUntilNul();

    const std::size_t root = ca::AbsoluteRootLength(base);
    Require(root <= base.size(), "the root lies within the path");
    Require(root == 0 || root == base.size() || base[root - 1] == u'\\', "a root ends at a backslash or at the end");

    if (absent) {
        Require(ca::JoinPath(base, static_cast<const char16_t*>(nullptr)) == base, "an absent component changes nothing");
        return 0;
    }
    const Text joined = ca::JoinPath(base, component);
    Require(joined == ca::JoinPath(base, component.c_str()), "both forms join alike");
    const bool baseEnds = !base.empty() && base.back() == u'\\';
    const bool componentBegins = !component.empty() && component.front() == u'\\';
    const std::size_t added = (!baseEnds && !componentBegins) ? 1 : 0;
    Require(joined.size() == base.size() + added + component.size(), "at most one character is added");
    Require(joined.compare(0, base.size(), base) == 0, "the base stays whole at the front");
    Require(joined.compare(base.size() + added, Text::npos, component) == 0, "the component stays whole at the end");
    Require(added == 0 || joined[base.size()] == u'\\', "what is added is one backslash");
    return 0;
}
