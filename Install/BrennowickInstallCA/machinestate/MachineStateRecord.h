// The record of the machine's state that SaveMachineState writes before the
// configuration actions change anything, and RestoreMachineState reads back
// on rollback.
//
// A text file of ASCII lines, each ended by LF:
//
//   BrennowickInstallCA machine state 2          the header, with the format's version
//   <kind> TAB <field> TAB ... TAB #<checksum>   one line per entry: the pool's
//                                                and the service's first
//   end TAB <number of entry lines> TAB #<checksum>
//
// The entries of the access lists, one line per object:
//
//   target TAB <path> TAB <object> TAB <identity> TAB <entries>
//   below TAB <path relative to the last target> TAB <object> TAB <identity> TAB <entries>
//   missing TAB <path>                 a target that did not exist
//   unreadable TAB <path> TAB <error>  a target that could not be read
//
// <object> is file, folder, link (a junction or a symbolic link, not
// entered), behind-link (a target with a link on the way to it) or
// multi-name (a file with more than one name). <identity> names the object
// itself, "<volume>:<file id>" in hexadecimal (8 or 16 digits, then 16 or
// 32); a link has none. <entries> are the entries of the three accounts
// that the configuration grants, explicit and inherited, in SDDL
// ("(A;OICI;FA;;;S-1-5-20)"), or nothing: a line's length does not depend on
// what other accounts keep in the object's list.
//
// A field holds its text with every character outside printable ASCII, and
// the backslash, escaped ("\\", "\uXXXX" for a UTF-16 code unit), so paths
// in any language go through whole and no field holds a TAB or a line end.
// The checksum (FNV-1a over 64-bit words, folded to 8 hex digits) covers the
// line up to the TAB before it: a line cut short or changed is seen and left
// out, never applied half.
#pragma once

#include "Text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ca {

struct StateEntry {
    enum class Kind {
        Target,      // a target of ConfigureSecurity: path, object, identity, value = the granted entries
        Below,       // an object of the last Target's tree: path relative to it, as Target
        Missing,     // path: the target did not exist
        Unreadable,  // path, value = the error of the read (decimal)
        Pool,        // value = "true", "false" or "absent": the pool's enable32BitAppOnWin64
        Service,     // path = the service's name, value = "missing", "stopped", "running", "pending", "unknown"
    };
    enum class Object { File, Folder, Link, BehindLink, MultiName };
    Kind kind = Kind::Target;
    Object object = Object::File;
    Text path;
    Text value;
    std::string identity;  // of a file or folder (a file with more names may have one); "" for a link
};

inline constexpr std::string_view StateRecordHeader = "BrennowickInstallCA machine state 2";

// A record of 10,000 objects takes about 1 MB; one of a size far beyond any
// real tree is not read further than this, and its cut last line is left out.
inline constexpr std::size_t LargestStateRecord = 64u << 20;

// "<volume>:<file id>" in lower-case hexadecimal, the widths given by the
// parts: 8 and 16 digits for the 64-bit form, 16 and 32 for the 128-bit one.
std::string IdentityText(std::uint64_t volume, bool wideVolume, std::uint64_t idHigh, std::uint64_t idLow,
                         bool wideId);
// A text that IdentityText could have made, and not all zeros.
bool IsIdentityText(std::string_view text);

// A path below a target as the record keeps it: components separated by
// one backslash, none empty, "." or "..", no drive, no colon.
bool IsRelativePath(TextView path);

// The granted accounts' entries of one object as its line keeps them:
// "(A;OICI;FA;;;S-1-5-20)(A;ID;FA;;;S-1-5-32-545)", or nothing.
Text JoinedEntries(const std::vector<Text>& entries);
// The entries of such a text; false unless each is an entry of one of the
// three granted accounts, without a condition.
bool SplitEntries(TextView joined, std::vector<Text>& entries);
// "ID" among the entry's flags: it came from the object's folder.
bool IsInheritedEntry(TextView entry);

// Writes a record one entry at a time, as the entries are found.
class StateRecordWriter {
public:
    StateRecordWriter();
    void Add(const StateEntry& entry);
    // An entry that goes before every entry added with Add.
    void AddFirst(const StateEntry& entry);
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
// gives recognized = false, a damaged one the entries it still holds. A
// `below` line with no `target` line of a file or folder before it is
// damaged.
ParsedStateRecord ParseStateRecord(std::string_view bytes);

}  // namespace ca
