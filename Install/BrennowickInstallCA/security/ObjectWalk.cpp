#include "ObjectWalk.h"

#include "../SessionServices.h"

#include <utility>
#include <vector>

namespace ca {
namespace {

// The path without trailing backslashes, a root's own kept.
TextView Trimmed(TextView path) {
    const std::size_t root = AbsoluteRootLength(path);
    std::size_t end = path.size();
    while (end > root && path[end - 1] == u'\\') --end;
    return path.substr(0, end);
}

bool Missing(std::uint32_t error) {
    return error == win::ErrorFileNotFound || error == win::ErrorPathNotFound || error == win::ErrorInvalidName;
}

// What the open object is: kind, names, identity. 0 or the error.
std::uint32_t Identify(OpenObject& object) {
    win::FileInformation information;
    if (!win::GetFileInformationByHandle(object.handle.get(), &information)) return win::GetLastError();
    object.folder = (information.attributes & win::FileAttributeDirectory) != 0;
    object.reparsePoint = (information.attributes & win::FileAttributeReparsePoint) != 0;
    object.links = information.numberOfLinks;
    win::FileIdInfo id;
    if (win::GetFileIdInfo(object.handle.get(), &id)) {
        object.identity = {id.volumeSerialNumber, 0, 0};
        for (int i = 7; i >= 0; --i) {
            object.identity.index = (object.identity.index << 8) | id.fileId[i];
            object.identity.indexHigh = (object.identity.indexHigh << 8) | id.fileId[8 + i];
        }
    } else {
        // Before Windows 8, and on file systems without 128-bit identities.
        object.identity = {information.volumeSerialNumber,
                           (std::uint64_t{information.fileIndexHigh} << 32) | information.fileIndexLow, 0};
    }
    return win::ErrorSuccess;
}

// Opens `name` in the folder open as `parent` (or the NT path `name` when
// `parent` is null) as itself, into `object`. 0 or the error.
std::uint32_t OpenOne(win::Handle parent, const Text& name, std::uint32_t access, OpenObject& object) {
    win::Handle opened = win::InvalidHandleValue;
    if (const std::uint32_t error = win::NtOpenFile(parent, name.c_str(), access, &opened)) return error;
    object.handle.reset(opened);
    return Identify(object);
}

// One folder of a tree walk: its handle, its entries as listed, the next.
struct Level {
    OpenObject owned;  // empty for the top, which the caller holds
    win::Handle handle{};
    Text path;
    std::vector<std::pair<Text, std::uint32_t>> entries;  // name, attributes
    std::size_t next = 0;
};

// The entries of the folder open as `level.handle`; false when the visitor
// ends the walk on a listing that failed.
bool List(Level& level, ObjectVisitor& visitor) {
    win::DirectoryEntry entry;
    for (bool first = true;; first = false) {
        const std::uint32_t error = win::NtQueryDirectoryFile(level.handle, first, &entry);
        if (error == win::ErrorNoMoreFiles) return true;
        if (error != 0) return visitor.Failed(level.path, error);
        const TextView name(entry.name, entry.nameChars);
        if (name == u"." || name == u"..") continue;
        level.entries.emplace_back(Text(name), entry.attributes);
    }
}

}  // namespace

const char16_t* LeftAloneReason(LeftAlone why) noexcept {
    switch (why) {
    case LeftAlone::ReparsePoint:
        return u"is a reparse point (a junction, a symbolic link or a mount point), which is neither entered "
               u"nor changed";
    case LeftAlone::MoreThanOneName:
        return u"is a file with more than one name (a hard link), whose one access list is also that of "
               u"its other names";
    case LeftAlone::No:
        break;
    }
    return u"";
}

LeftAlone OpenObject::Why() const noexcept {
    if (reparsePoint) return LeftAlone::ReparsePoint;
    if (!folder && links > 1) return LeftAlone::MoreThanOneName;
    return LeftAlone::No;
}

Text NtPath(const Text& path) {
    if (path.compare(0, 4, u"\\\\?\\") == 0) return u"\\??\\" + path.substr(4);
    const std::size_t root = AbsoluteRootLength(path);
    if (root == 3) return u"\\??\\" + path;
    if (root != 0) return u"\\??\\UNC\\" + path.substr(2);
    return path;
}

WalkOutcome OpenByWalk(const Text& root, const Text& target, std::uint32_t access) {
    const TextView base = Trimmed(root);
    const TextView wanted = Trimmed(target);
    const bool inside = !base.empty() && wanted.size() > base.size() + 1 && wanted.substr(0, base.size()) == base &&
                        (wanted[base.size()] == u'\\' || base.back() == u'\\');
    const std::size_t first = inside ? base.size() : wanted.size();
    WalkOutcome walk;
    OpenObject& object = walk.object;
    object.path = Text(wanted.substr(0, first));
    std::uint32_t error = OpenOne(win::Handle{}, NtPath(object.path),
                                  (first == wanted.size() ? access : 0) | WalkAccess, object);
    for (std::size_t at = first;;) {
        if (error == 0) walk.why = object.Why();
        if (error != 0 || walk.why != LeftAlone::No) {
            walk.error = error;
            walk.missing = Missing(error);
            walk.stoppedAt = object.path;
            object.handle.reset();
            return walk;
        }
        while (at < wanted.size() && wanted[at] == u'\\') ++at;
        if (at >= wanted.size()) return walk;
        const std::size_t end = std::min(wanted.find(u'\\', at), wanted.size());
        const Text name(wanted.substr(at, end - at));
        at = end;
        OpenObject next;
        next.path = Text(wanted.substr(0, end));
        // "." and ".." name no object of their own here.
        error = name == u"." || name == u".." ? win::ErrorInvalidName
                                              : OpenOne(object.handle.get(), name,
                                                        (end == wanted.size() ? access : 0) | WalkAccess, next);
        object = std::move(next);
    }
}

bool WalkBelow(const OpenObject& top, std::uint32_t access, ObjectVisitor& visitor) {
    std::vector<Level> levels(1);
    levels[0].handle = top.handle.get();
    levels[0].path = top.path;
    if (!List(levels[0], visitor)) return false;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        const auto& [name, attributes] = level.entries[level.next++];
        const bool listable = (attributes & win::FileAttributeDirectory) != 0 &&
                              (attributes & win::FileAttributeReparsePoint) == 0;
        OpenObject child;
        child.path = JoinPath(level.path, name);
        const std::uint32_t error =
            OpenOne(level.handle, name, access | WalkAccess | (listable ? win::FileListDirectory : 0), child);
        if (error != 0) {
            if (!visitor.Failed(child.path, error)) return false;
            continue;
        }
        if (!visitor.Visit(child)) return false;
        // Entered as it is now, not as it was listed: a junction swapped in
        // meanwhile is met as itself.
        if (!child.folder || child.reparsePoint) continue;
        Level below;
        below.handle = child.handle.get();
        below.path = child.path;
        below.owned = std::move(child);
        levels.push_back(std::move(below));
        if (!List(levels.back(), visitor)) return false;
    }
    return true;
}

}  // namespace ca
