// Access lists of files and folders as SDDL texts: read, put back, and the
// walk over a folder's tree that cacls /T makes.
//
// The deferred actions run as LocalSystem in folders that other accounts can
// write, where a folder may be swapped for a junction, or a file for a
// symbolic link, at any time. So each list is read and set through a handle
// opened on the object itself, never on a link's target, and a list is put
// back only on the very object it was read from.
#pragma once

#include "../Owners.h"
#include "ObjectIdentity.h"
#include "Platform.h"
#include "Text.h"

#include <cstdint>

namespace ca {

struct AccessListText {
    std::uint32_t error = 0;  // of the open or the read; the rest is empty unless 0
    bool link = false;        // the path is a link (a reparse point): no list is read through it
    ObjectIdentity identity;
    UniqueLocalText owner;  // the text as Windows made it
    TextView sddl;          // the DACL alone ("D:P(A;OICI;FA;;;SY)..."), in `owner`
    bool protectedDacl = false;
};
AccessListText ReadAccessList(const Text& path);

enum class PutBackResult {
    PutBack,    // the list was set
    Unchanged,  // the list already was the recorded one: nothing was set
    Link,       // the path is a link now: nothing was set through it
    Replaced,   // another object stands at the path now: left alone
    Failed,     // see the error
};
struct PutBackOutcome {
    PutBackResult result;
    std::uint32_t error;  // of a failed step; 0 otherwise
};

// Sets the DACL of `sddl` on the object at the path, protected or
// unprotected as told (an unprotected list takes its inherited entries from
// its folder again), when that object is the one recorded and its list
// differs.
PutBackOutcome PutBackAccessList(const Text& path, const Text& sddl, bool protectedDacl, ObjectIdentity identity);

// The first link on the way to `target`, each path checked as itself: the
// target, and when it lies inside `base`, `base` and each folder between;
// with `wholeTree`, everything below the target too. What does not exist is
// no link. A path that could not be checked (opened, asked or listed) ends
// the search too, with its error.
struct LinkOnTheWay {
    Text path;               // empty: no link on the way
    std::uint32_t error = 0;  // not 0: `path` could not be checked
    bool targetMissing = false;  // no link on the way, and the target is not there
};
LinkOnTheWay FirstLinkOnTheWay(const Text& base, const Text& target, bool wholeTree);

// What a walk over a tree is told.
class TreeVisitor {
public:
    // `link`: a reparse point, which the walk does not enter.
    virtual void Visit(const Text& path, bool link) = 0;
    virtual void Unlisted(const Text& folder, std::uint32_t error) = 0;

protected:
    ~TreeVisitor() = default;
};

// Every file and folder below `folder`, each folder before what it holds;
// junctions and other reparse points are visited, not entered. A folder
// whose entries cannot be listed goes to Unlisted with the error.
void ForEachBelow(const Text& folder, TreeVisitor& visitor);

}  // namespace ca
