// Files and folders reached one name at a time through handles, never by a
// path that another account could redirect.
//
// The deferred actions run as LocalSystem in folders that users and IIS
// application pools can write. A walk by path would follow a junction or
// symbolic link swapped in at any moment, and a file with a second name (a
// hard link) shares its one access list with a file anywhere on the volume.
// So each object is opened as itself (a reparse point's own entry, never
// what it leads to), relative to the handle of its folder that was opened
// and checked before, and read and changed on that handle only:
//
//   WalkOutcome reached = OpenByWalk(installFolder, target, win::WriteDac);
//   if (reached.Reached()) { ... reached.object.handle ... }
//
//   class Grant final : public ObjectVisitor { ... };
//   Grant grant;
//   WalkBelow(reached.object, win::WriteDac, grant);  // the tree below, folders first
//
// What each object is: OpenObject (kind, identity, link count, reparse
// point); its list: AccessEntries.h (ReadAccessListOn, EntriesOf,
// ReplaceEntriesOf, WriteAccessListOn), all on `object.handle`.
#pragma once

#include "../Owners.h"
#include "ObjectIdentity.h"
#include "Platform.h"
#include "Text.h"

#include <cstdint>

namespace ca {

// Why an object is not changed.
enum class LeftAlone : std::uint8_t {
    No,
    ReparsePoint,     // a junction, a symbolic link, a mount point or any other: not entered, not changed
    MoreThanOneName,  // a file with hard links: its one list is the list of every name it has
};
// The reason as a log line gives it ("is a reparse point (a junction or a link), which ...").
const char16_t* LeftAloneReason(LeftAlone why) noexcept;

// A file or folder open as itself, with what was asked of it at the open.
struct OpenObject {
    UniqueHandle handle;
    Text path;  // the path it was reached by: for the log, never opened again
    bool folder = false;
    bool reparsePoint = false;
    std::uint32_t links = 1;  // its names; a folder has 1
    ObjectIdentity identity;  // 128 bits where Windows gives them (FileIdInfo), else volume and 64-bit index
    LeftAlone Why() const noexcept;
};

// What every open of a walk asks for besides the caller's access: the
// attributes, the list, synchronous listing of a folder's entries.
inline constexpr std::uint32_t WalkAccess = win::ReadControl | win::FileReadAttributes | win::Synchronize;

struct WalkOutcome {
    OpenObject object;        // the target, open, when Reached()
    std::uint32_t error = 0;  // of the open or question that failed at `stoppedAt`
    Text stoppedAt;           // where the walk ended short of the target; empty: reached
    LeftAlone why = LeftAlone::No;  // the object at `stoppedAt` is left alone (the target itself included)
    bool missing = false;     // `stoppedAt` is not there (error 2 or 3)
    bool Reached() const noexcept { return stoppedAt.empty(); }
};

// Opens `target` as itself with `access` (plus WalkAccess): `root`, the
// folder it lies in (its path begins with it) or else the target itself, is
// opened by its full path (an NT path: no MAX_PATH limit), each further name
// relative to the folder before it. The walk ends at the first object on
// the way, the target included, that is a reparse point or a file with more
// than one name, that is not there, or that fails to open or answer.
WalkOutcome OpenByWalk(const Text& root, const Text& target, std::uint32_t access);

// Told of each object of a tree walk.
class ObjectVisitor {
public:
    // Each file and folder below the top, open as itself with the walk's
    // access; a folder before what it holds. A folder is entered after its
    // visit unless it is a reparse point. False ends the walk.
    virtual bool Visit(OpenObject& object) = 0;
    // An entry that could not be opened or asked (2: it went away after its
    // folder was listed), or a folder whose entries could not be listed.
    // False ends the walk.
    virtual bool Failed(const Text& path, std::uint32_t error) = 0;

protected:
    ~ObjectVisitor() = default;
};

// Every object below the open folder `top`, each folder listed on its own
// handle and each entry opened relative to it with `access` plus WalkAccess
// (plus listing for folders); one handle per level is open at a time. False
// when a visitor ended the walk.
bool WalkBelow(const OpenObject& top, std::uint32_t access, ObjectVisitor& visitor);

// The NT path of an absolute Win32 path: "C:\A" as "\??\C:\A",
// "\\server\share\A" as "\??\UNC\server\share\A", "\\?\C:\A" as "\??\C:\A".
Text NtPath(const Text& path);

}  // namespace ca
