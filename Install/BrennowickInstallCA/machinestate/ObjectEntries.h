// One object's part of the record: read at Save, put back at Restore, each
// on a handle opened on the object itself (a link's own entry, never its
// target), and only the entries of the granted accounts.
#pragma once

#include "MachineStateRecord.h"
#include "Text.h"

#include <cstdint>

namespace ca {

// Fills the entry's object, identity and granted entries from the object at
// the path; 0, or the error of the open or the read (the entry is then
// not to be recorded).
std::uint32_t ReadObjectEntries(const Text& path, StateEntry& entry);

enum class PutBackResult {
    PutBack,    // the entries were set, and read back as recorded
    Unchanged,  // the entries already were the recorded ones: nothing was set
    NotSet,     // the set answered success and the list reads back as before: a dry run
    Link,       // the path is a link now: nothing was set through it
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
// the entry's path (`path`, absolute), when it is the object recorded and
// they differ; every other entry of its list stays as it is.
PutBackOutcome PutBackObjectEntries(const Text& path, const StateEntry& recorded);

}  // namespace ca
