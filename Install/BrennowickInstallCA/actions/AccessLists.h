// Access lists of files and folders as SDDL texts: read, put back, and the
// walk over a folder's tree that cacls /T makes.
#pragma once

#include "../Owners.h"
#include "Platform.h"
#include "Text.h"

#include <cstdint>

namespace ca {

struct AccessListText {
    std::uint32_t error = 0;  // of the read; the rest is empty unless 0
    UniqueLocalText owner;    // the text as Windows made it
    TextView sddl;            // the DACL alone ("D:P(A;OICI;FA;;;SY)..."), in `owner`
    bool protectedDacl = false;
};
AccessListText ReadAccessList(const Text& path);

// Sets the DACL of `sddl` on the path, protected or unprotected as told (an
// unprotected list takes its inherited entries from its folder again).
// Returns 0 or the Win32 error of the step that failed.
std::uint32_t PutBackAccessList(const Text& path, const Text& sddl, bool protectedDacl);

// What a walk over a tree is told.
class TreeVisitor {
public:
    virtual void Visit(const Text& path) = 0;
    virtual void Unlisted(const Text& folder, std::uint32_t error) = 0;

protected:
    ~TreeVisitor() = default;
};

// Every file and folder below `folder`, each folder before what it holds;
// junctions and other reparse points are visited, not entered. A folder
// whose entries cannot be listed goes to Unlisted with the error.
void ForEachBelow(const Text& folder, TreeVisitor& visitor);

}  // namespace ca
