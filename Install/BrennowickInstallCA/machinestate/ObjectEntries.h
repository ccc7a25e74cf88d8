// One object's part of the record: read at Save, put back at Restore, each
// on a handle opened on the object itself, relative to its folder that was
// opened and checked before (security/ObjectWalk.h), and only the explicit
// entries of the three accounts that the configuration grants.
#pragma once

#include "../security/ObjectWalk.h"
#include "MachineStateRecord.h"
#include "Text.h"

#include <cstdint>

namespace ca {

// Fills the entry's object, identity and granted entries from the open
// object; 0, or the error of the read (the entry is then not recorded).
std::uint32_t ReadObjectEntries(const OpenObject& object, StateEntry& entry);

// Fills a target's entry from the walk to it: Missing when it is not there,
// Unreadable (with the error) when the walk or the read failed, a link, a
// target behind a link, a file with more names, or its entries. Returns the
// error of an Unreadable target, else 0.
// `access`: what the target's handle needs besides (listing, for a tree).
std::uint32_t ReadTargetEntries(const Text& installFolder, StateEntry& entry, WalkOutcome& reached,
                                std::uint32_t access);

enum class PutBackResult {
    PutBack,    // the entries were set, and read back as recorded
    Unchanged,  // the entries already were the recorded ones: nothing was set
    NotSet,     // the set answered success and the list reads back as before: a dry run
    Link,       // a link stands at the path now (or on the way): nothing was set through it
    MoreNames,  // the file has more than one name now: its list is another file's too
    Replaced,   // another object stands at the path now: left alone
    Removed,    // nothing is at the path any more
    Differs,    // the set answered success, but the list reads back otherwise
    Failed,     // see the error
};
struct PutBackOutcome {
    PutBackResult result;
    std::uint32_t error;  // of a failed step; 0 otherwise
};

// Puts back the recorded entries of the granted accounts on the object at
// `path`, walked to from `root` (the install folder for a target, the
// target for an object of its tree), when it is the object recorded and
// they differ; every other entry of its list stays as it is, and nothing
// passes down to what a folder holds.
PutBackOutcome PutBackObjectEntries(const Text& root, const Text& path, const StateEntry& recorded);

}  // namespace ca
