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
    bool folder = false;
    ObjectIdentity identity;
    UniqueLocalText owner;  // the text as Windows made it
    TextView sddl;          // the DACL alone ("D:P(A;OICI;FA;;;SY)..."), in `owner`
    bool protectedDacl = false;
};
AccessListText ReadAccessList(const Text& path);

// The object at the path itself, a link's own entry and not its target:
// InvalidHandleValue (GetLastError tells why) when it cannot be opened.
win::Handle OpenAsItself(const Text& path, std::uint32_t access);
// The object's identity and whether it is a link; false (GetLastError
// tells why) when it cannot be asked.
bool Identify(win::Handle object, ObjectIdentity& identity, bool& link, bool* folder = nullptr);
// The DACL of the open object as text, into `read` (its error, or the text
// with its protection).
void ReadDacl(win::Handle object, AccessListText& read);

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
