// The record of the machine's state that SaveMachineState writes before the
// configuration actions change anything, and RestoreMachineState reads back
// on rollback.
//
// A text file of ASCII lines, each ended by LF:
//
//   BrennowickInstallCA machine state 1          the header, with the format's version
//   <kind> TAB <field> TAB ... TAB #<checksum>   one line per entry: the pool's
//                                                and the service's first

//   end TAB <number of entry lines> TAB #<checksum>
//
// A field holds its text with every character outside printable ASCII, and
// the backslash, escaped ("\\", "\uXXXX" for a UTF-16 code unit), so paths
// and access lists in any language go through whole and no field holds a TAB
// or a line end. The checksum (FNV-1a over 64-bit words, folded to 8 hex
// digits) covers the line up to
// the TAB before it: a line cut short or changed is seen and left out, never
// applied half.
#pragma once

#include "../security/ObjectIdentity.h"
#include "Text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ca {

struct StateEntry {
    enum class Kind {
        AccessList,       // a target of ConfigureSecurity: path, protectedDacl, value = SDDL of the DACL, identity
        AccessListBelow,  // a file or folder under the recursive target, as AccessList
        Missing,          // path: the target did not exist
        Unreadable,       // path, value = the error of the read (decimal)
        Pool,             // value = "true", "false" or "absent": the pool's enable32BitAppOnWin64
        Service,          // path = the service's name, value = "missing", "stopped", "running", "pending", "unknown"
        Link,             // path: a target that is a link (junction, symbolic link) or lies behind one
        LinkBelow,        // path: a link under the recursive target; its list is not read, nor entered
    };
    Kind kind = Kind::AccessList;
    Text path;
    Text value;
    bool protectedDacl = false;
    ObjectIdentity identity{};  // of an access list's object; unknown in a line without it
};

inline constexpr std::string_view StateRecordHeader = "BrennowickInstallCA machine state 1";

// Writes a record one entry at a time, as the entries are found.
class StateRecordWriter {
public:
    StateRecordWriter();
    void Add(StateEntry::Kind kind, TextView path, TextView value, bool protectedDacl = false,
             ObjectIdentity identity = {});
    // An entry that goes before every entry added with Add.
    void AddFirst(StateEntry::Kind kind, TextView path, TextView value);
    std::size_t Count() const noexcept { return count_; }
    // The whole record, with its end line; the writer takes no more entries.
    const std::string& Finish();

private:
    std::string out_;
    std::string first_;
    std::size_t count_ = 0;
};

// The whole record, header and end line included.
std::string FormatStateRecord(const std::vector<StateEntry>& entries);

struct ParsedStateRecord {
    bool recognized = false;  // the header is this format's, in the version read here
    bool complete = false;    // its end line came, after exactly the entries it counts
    std::vector<StateEntry> entries;  // the entries whose lines are whole, in order
    std::size_t damagedLines = 0;     // lines left out: cut, changed or not understood
    std::size_t firstDamagedLine = 0;  // its number (1-based), 0 when there is none
};

// Reads whatever bytes it is given; never fails: a record that is not one
// gives recognized = false, a damaged one the entries it still holds.
ParsedStateRecord ParseStateRecord(std::string_view bytes);

}  // namespace ca
