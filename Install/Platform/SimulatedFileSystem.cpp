// The file system of the simulated Windows: files and folders with their
// access lists (explicit and inherited entries, the protected flag), the
// security functions over them, disk files, moves, deletions and directory
// searches.
#include "SimulatedInternals.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace sim {
namespace {

Text ParentKey(const Text& key) {
    const std::size_t slash = key.rfind(u'\\');
    return slash == Text::npos ? Text() : key.substr(0, slash);
}

Text LastComponent(const Text& path) {
    Text trimmed = path;
    while (!trimmed.empty() && trimmed.back() == u'\\') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind(u'\\');
    return slash == Text::npos ? trimmed : trimmed.substr(slash + 1);
}

// A drive root ("c:") is always there, as a folder without an entry.
bool IsRoot(const Text& key) { return key.size() == 2 && key[1] == u':'; }

std::vector<Text> Split(const Text& ace) {
    std::vector<Text> fields(1);
    for (const char16_t c : ace) {
        if (c == u';')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    return fields;
}

Text Join(const std::vector<Text>& fields) {
    Text ace;
    for (std::size_t i = 0; i < fields.size(); ++i) ace += (i ? u";" : u"") + fields[i];
    return ace;
}

bool HasFlag(const Text& flags, const char16_t* flag) {
    for (std::size_t i = 0; i + 1 < flags.size(); i += 2)
        if (flags.compare(i, 2, flag) == 0) return true;
    return false;
}

bool IsInherited(const Text& ace) {
    const auto fields = Split(ace);
    return fields.size() > 1 && HasFlag(fields[1], u"ID");
}

std::vector<Text> ExplicitOf(const std::vector<Text>& aces) {
    std::vector<Text> kept;
    for (const Text& ace : aces)
        if (!IsInherited(ace)) kept.push_back(ace);
    return kept;
}

// What a child gets of its folder's entries: objects inherit OI entries,
// folders CI entries (and OI ones as inherit-only); NP stops at the child.
std::vector<Text> InheritedBy(const std::vector<Text>& parentAces, bool directory) {
    std::vector<Text> inherited;
    for (const Text& ace : parentAces) {
        auto fields = Split(ace);
        if (fields.size() != 6) continue;
        const Text& flags = fields[1];
        const bool oi = HasFlag(flags, u"OI"), ci = HasFlag(flags, u"CI"), np = HasFlag(flags, u"NP");
        if (!directory) {
            if (!oi) continue;
            fields[1] = u"ID";
        } else if (ci) {
            fields[1] = (np ? Text() : Text(oi ? u"OICI" : u"CI")) + u"ID";
        } else if (oi && !np) {
            fields[1] = u"OIIOID";
        } else {
            continue;
        }
        inherited.push_back(Join(fields));
    }
    return inherited;
}

Text DaclText(bool protectedDacl, const std::vector<Text>& aces) {
    Text text = u"D:";
    if (protectedDacl) text += u"P";
    for (const Text& ace : aces) text += u"(" + ace + u")";
    return text;
}

// "D:" [P|AI|AR]* ("(" six fields ")")*; false for anything else.
bool ParseDacl(const Text& text, Windows::Descriptor& descriptor) {
    if (text.compare(0, 2, u"D:") != 0) return false;
    std::size_t at = 2;
    while (at < text.size() && text[at] != u'(') {
        if (text[at] == u'P') {
            descriptor.protectedDacl = true;
            ++at;
        } else if (text.compare(at, 2, u"AI") == 0 || text.compare(at, 2, u"AR") == 0) {
            at += 2;
        } else {
            return false;
        }
    }
    while (at < text.size()) {
        if (text[at] != u'(') return false;
        const std::size_t close = text.find(u')', at);
        if (close == Text::npos) return false;
        const Text ace = text.substr(at + 1, close - at - 1);
        const auto fields = Split(ace);
        if (fields.size() != 6 || (fields[0] != u"A" && fields[0] != u"D") || fields[5].empty() ||
            ace.find(u'(') != Text::npos)
            return false;
        descriptor.aces.push_back(ace);
        at = close + 1;
    }
    return true;
}

std::uint32_t Fail(Windows& w, std::uint32_t error) {
    w.lastError = error;
    return error;
}

std::uint32_t AttributesOf(const SimulatedFile& object) {
    return (object.directory ? win::FileAttributeDirectory : win::FileAttributeNormal) |
           (object.reparsePoint ? win::FileAttributeReparsePoint : 0);
}

}  // namespace

Text Windows::FileKey(const Text& path) {
    Text key = Lower(path);
    while (!key.empty() && key.back() == u'\\') key.pop_back();
    return key;
}

SimulatedFile* Windows::FindFile(const Text& path) {
    const auto found = files.find(FileKey(path));
    return found == files.end() ? nullptr : &found->second;
}
const SimulatedFile* Windows::FindFile(const Text& path) const {
    const auto found = files.find(FileKey(path));
    return found == files.end() ? nullptr : &found->second;
}

void Windows::AddFolder(const Text& path, std::vector<Text> explicitAces, bool protectedDacl) {
    SimulatedFile& folder = files[FileKey(path)];
    folder.name = LastComponent(path);
    folder.directory = true;
    folder.protectedDacl = protectedDacl;
    folder.aces = std::move(explicitAces);
    if (folder.fileIndex == 0) folder.fileIndex = ++nextFileIndex;
    Reinherit(path);
}

void Windows::AddLink(const Text& path, const Text& target, bool directory, std::vector<Text> explicitAces) {
    Remove(path);
    SimulatedFile& link = files[FileKey(path)];
    link.name = LastComponent(path);
    link.directory = directory;
    link.reparsePoint = true;
    link.linkTarget = target;
    link.aces = std::move(explicitAces);
    link.fileIndex = ++nextFileIndex;
    Reinherit(path);
}

Text Windows::ResolvedKey(const Text& path, bool followLast) const {
    Text key = FileKey(path);
    // Each link met restarts the walk at its target; a loop of links ends
    // after as many as Windows follows.
    for (int links = 0; links < 63; ++links) {
        bool followed = false;
        for (std::size_t end = key.find(u'\\'); ; end = key.find(u'\\', end + 1)) {
            const bool last = end == Text::npos;
            if (last && !followLast) break;
            const auto found = files.find(last ? key : key.substr(0, end));
            if (found != files.end() && found->second.reparsePoint && !found->second.linkTarget.empty()) {
                key = FileKey(found->second.linkTarget) + (last ? Text() : key.substr(end));
                followed = true;
                break;
            }
            if (last) break;
        }
        if (!followed) break;
    }
    return key;
}

void Windows::AddFile(const Text& path, std::vector<Text> explicitAces, bool protectedDacl, std::string contents) {
    SimulatedFile& file = files[FileKey(path)];
    file.name = LastComponent(path);
    file.protectedDacl = protectedDacl;
    file.aces = std::move(explicitAces);
    file.contents = std::move(contents);
    if (file.fileIndex == 0) file.fileIndex = ++nextFileIndex;
    Reinherit(path);
}

void Windows::Remove(const Text& path) {
    const Text key = FileKey(path);
    std::erase_if(files, [&](const auto& entry) {
        const bool gone = entry.first == key || entry.first.rfind(key + u'\\', 0) == 0;
        if (gone && !entry.second.sameFileAs.empty())
            if (const auto first = files.find(entry.second.sameFileAs); first != files.end()) --first->second.links;
        return gone;
    });
}

void Windows::AddHardLink(const Text& path, const Text& existing) {
    const Text first = ObjectKey(FileKey(existing));
    Remove(path);
    SimulatedFile& name = files[FileKey(path)];
    name.name = LastComponent(path);
    name.sameFileAs = first;
    ++files[first].links;
}

Text Windows::ObjectKey(const Text& key) const {
    const auto found = files.find(key);
    return found == files.end() || found->second.sameFileAs.empty() ? key : found->second.sameFileAs;
}

Text Windows::DaclOf(const Text& path) const {
    const SimulatedFile* file = FindFile(ObjectKey(FileKey(path)));
    return file ? DaclText(file->protectedDacl, file->aces) : Text();
}

void Windows::SetExplicitAces(const Text& path, std::vector<Text> aces) {
    if (SimulatedFile* file = FindFile(path)) {
        file->aces = std::move(aces);
        Reinherit(path);
    }
}

void Windows::SetProtected(const Text& path, bool protectedDacl) {
    if (SimulatedFile* file = FindFile(path)) {
        file->protectedDacl = protectedDacl;
        Reinherit(path);
    }
}

void Windows::Reinherit(const Text& path) {
    const Text key = FileKey(path);
    auto remake = [&](const Text& itemKey, SimulatedFile& item) {
        // A second name holds no list: the file's first name does.
        if (!item.sameFileAs.empty()) return;
        std::vector<Text> aces = ExplicitOf(item.aces);
        if (!item.protectedDacl) {
            const auto parent = files.find(ParentKey(itemKey));
            if (parent != files.end()) {
                const auto inherited = InheritedBy(parent->second.aces, item.directory);
                aces.insert(aces.end(), inherited.begin(), inherited.end());
            }
        }
        item.aces = std::move(aces);
    };
    const auto self = files.find(key);
    if (self == files.end()) return;
    remake(key, self->second);
    // A folder's key sorts before everything below it: parents are made first.
    const Text below = key + u'\\';
    for (auto it = files.lower_bound(below); it != files.end() && it->first.rfind(below, 0) == 0; ++it)
        remake(it->first, it->second);
}

win::Handle OpenDiskFile(Windows& w, const Text& path, std::uint32_t access, std::uint32_t disposition,
                         bool inheritable, std::uint32_t flags) {
    const Text key = w.ResolvedKey(path, (flags & win::FileFlagOpenReparsePoint) == 0);
    const auto found = w.files.find(key);
    const Text parent = ParentKey(key);
    const bool folderAllowed = (flags & win::FileFlagBackupSemantics) != 0 && disposition == win::OpenExisting;
    if (found != w.files.end() && found->second.directory && !folderAllowed) {
        w.lastError = win::ErrorAccessDenied;
        return win::InvalidHandleValue;
    }
    const bool writing = (access & win::GenericWrite) != 0;
    if (disposition == win::CreateAlways && writing) {
        if (!IsRoot(parent) && (w.files.count(parent) == 0 || !w.files[parent].directory)) {
            w.lastError = win::ErrorPathNotFound;
            return win::InvalidHandleValue;
        }
        if (found == w.files.end()) {
            w.AddFile(path);
        } else {
            found->second.contents.clear();
        }
    } else if (disposition == win::OpenExisting) {
        if (found == w.files.end()) {
            w.lastError = IsRoot(parent) || w.files.count(parent) ? win::ErrorFileNotFound : win::ErrorPathNotFound;
            return win::InvalidHandleValue;
        }
    } else {
        w.lastError = win::ErrorInvalidParameter;
        return win::InvalidHandleValue;
    }
    const std::uintptr_t raw = w.nextHandle++;
    Windows::FileHandle handle{};
    handle.kind = Windows::FileKind::DiskFile;
    handle.inheritable = inheritable;
    handle.path = key;
    handle.writable = writing;
    handle.access = access;
    w.openFiles[raw] = handle;
    return win::Handle{raw};
}

bool ReadDiskFile(Windows& w, Windows::FileHandle& file, void* buffer, std::uint32_t bytesToRead,
                  std::uint32_t* bytesRead) {
    const auto found = w.files.find(file.path);
    if (found == w.files.end()) {
        w.lastError = win::ErrorFileNotFound;
        return false;
    }
    const std::string& contents = found->second.contents;
    const std::size_t count = std::min<std::size_t>(bytesToRead, contents.size() - std::min(file.position, contents.size()));
    if (count != 0) std::memcpy(buffer, contents.data() + file.position, count);
    file.position += count;
    *bytesRead = static_cast<std::uint32_t>(count);
    return true;
}

}  // namespace sim

namespace win {

using sim::Active;
using sim::Text;

bool WriteFile(Handle file, const void* buffer, std::uint32_t bytesToWrite, std::uint32_t* bytesWritten) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *bytesWritten = 0;
    if (w.Enter("WriteFile")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorWriteFault;
        return false;
    }
    const auto found = w.openFiles.find(sim::Raw(file));
    if (found != w.openFiles.end() && found->second.kind == sim::Windows::FileKind::Nul) {
        *bytesWritten = bytesToWrite;  // the null device takes everything and keeps nothing
        return true;
    }
    if (found == w.openFiles.end() || found->second.kind != sim::Windows::FileKind::DiskFile ||
        !found->second.writable || w.files.count(found->second.path) == 0) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    w.files[found->second.path].contents.append(static_cast<const char*>(buffer), bytesToWrite);
    *bytesWritten = bytesToWrite;
    return true;
}

bool FlushFileBuffers(Handle file) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("FlushFileBuffers")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorWriteFault;
        return false;
    }
    const auto found = w.openFiles.find(sim::Raw(file));
    if (found == w.openFiles.end() ||
        (found->second.kind != sim::Windows::FileKind::DiskFile && found->second.kind != sim::Windows::FileKind::Nul)) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    return true;
}

bool MoveFileExW(const char16_t* existing, const char16_t* replacement, std::uint32_t flags) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text from = sim::Copy(existing);
    if (w.Enter("MoveFileExW", from)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return false;
    }
    if (w.dryRun) return true;
    const Text fromKey = sim::Windows::FileKey(from);
    const Text toKey = sim::Windows::FileKey(sim::Copy(replacement));
    const auto source = w.files.find(fromKey);
    if (source == w.files.end() || source->second.directory) {
        w.lastError = source == w.files.end() ? ErrorFileNotFound : ErrorAccessDenied;
        return false;
    }
    for (const auto& [key, open] : w.openFiles)
        if (open.kind == sim::Windows::FileKind::DiskFile && (open.path == fromKey || open.path == toKey)) {
            w.lastError = ErrorSharingViolation;
            return false;
        }
    if (const auto target = w.files.find(toKey); target != w.files.end()) {
        if (target->second.directory || (flags & MovefileReplaceExisting) == 0) {
            w.lastError = target->second.directory ? ErrorAccessDenied : ErrorAlreadyExists;
            return false;
        }
    }
    sim::SimulatedFile moved = source->second;
    moved.name = sim::Copy(replacement).substr(sim::Copy(replacement).rfind(u'\\') + 1);
    w.files.erase(source);
    w.files[toKey] = std::move(moved);  // a moved file keeps its access list
    return true;
}

bool DeleteFileW(const char16_t* name) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text path = sim::Copy(name);
    if (w.Enter("DeleteFileW", path)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return false;
    }
    if (w.dryRun) {
        w.lastError = ErrorSuccess;
        return true;
    }
    const auto found = w.files.find(sim::Windows::FileKey(path));
    if (found == w.files.end() || found->second.directory) {
        w.lastError = found == w.files.end() ? ErrorFileNotFound : ErrorAccessDenied;
        return false;
    }
    for (const auto& [key, open] : w.openFiles)
        if (open.kind == sim::Windows::FileKind::DiskFile && open.path == found->first) {
            w.lastError = ErrorSharingViolation;
            return false;
        }
    w.files.erase(found);
    return true;
}

namespace {
void Fill(const std::pair<Text, std::uint32_t>& entry, FindData* data) {
    data->attributes = entry.second;
    const std::size_t count = std::min<std::size_t>(entry.first.size(), 259);
    std::copy_n(entry.first.begin(), count, data->fileName);
    data->fileName[count] = u'\0';
}
}  // namespace

FindHandle FindFirstFileW(const char16_t* pattern, FindData* data) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text text = sim::Copy(pattern);
    if (w.Enter("FindFirstFileW", text)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return InvalidFindHandle;
    }
    // A path without wildcards: that one entry, if it is there; 2 when its
    // folder is, 3 when not.
    if (text.find_first_of(u"*?") == Text::npos) {
        const Text key = sim::Windows::FileKey(text);
        const auto found = w.files.find(key);
        if (found == w.files.end() || sim::IsRoot(key)) {
            const std::size_t cut = key.find_last_of(u'\\');
            const Text parent = cut == Text::npos ? Text() : key.substr(0, cut);
            const bool parentThere = cut != Text::npos && (sim::IsRoot(parent) || w.files.count(parent) != 0);
            w.lastError = parentThere && !sim::IsRoot(key) ? ErrorFileNotFound : ErrorPathNotFound;
            return InvalidFindHandle;
        }
        std::uint32_t attributes = found->second.directory ? FileAttributeDirectory : FileAttributeNormal;
        if (found->second.reparsePoint) attributes |= FileAttributeReparsePoint;
        sim::Windows::Search search;
        search.entries = {{found->second.name, attributes}};
        Fill(search.entries[0], data);
        search.next = 1;
        const std::uintptr_t raw = w.nextHandle++;
        w.openSearches[raw] = std::move(search);
        return FindHandle{raw};
    }
    // Otherwise only "<folder>\*" is simulated: every entry of the folder.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, u"\\*") != 0) {
        w.lastError = ErrorInvalidParameter;
        return InvalidFindHandle;
    }
    const Text key = w.ResolvedKey(text.substr(0, text.size() - 2));
    const auto folder = w.files.find(key);
    if (!sim::IsRoot(key) && (folder == w.files.end() || !folder->second.directory)) {
        w.lastError = folder == w.files.end() ? ErrorPathNotFound : ErrorDirectory;
        return InvalidFindHandle;
    }
    sim::Windows::Search search;
    search.entries = {{u".", FileAttributeDirectory}, {u"..", FileAttributeDirectory}};
    const Text below = key + u'\\';
    for (auto it = w.files.lower_bound(below); it != w.files.end() && it->first.rfind(below, 0) == 0; ++it) {
        if (it->first.find(u'\\', below.size()) != Text::npos) continue;
        std::uint32_t attributes = it->second.directory ? FileAttributeDirectory : FileAttributeNormal;
        if (it->second.reparsePoint) attributes |= FileAttributeReparsePoint;
        search.entries.emplace_back(it->second.name, attributes);
    }
    Fill(search.entries[0], data);
    search.next = 1;
    const std::uintptr_t raw = w.nextHandle++;
    w.openSearches[raw] = std::move(search);
    return FindHandle{raw};
}

bool FindNextFileW(FindHandle handle, FindData* data) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("FindNextFileW")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return false;
    }
    const auto found = w.openSearches.find(static_cast<std::uintptr_t>(handle));
    if (found == w.openSearches.end()) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    if (found->second.next >= found->second.entries.size()) {
        w.lastError = ErrorNoMoreFiles;
        return false;
    }
    Fill(found->second.entries[found->second.next++], data);
    return true;
}

bool FindClose(FindHandle handle) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("FindClose");
    return w.openSearches.erase(static_cast<std::uintptr_t>(handle)) != 0;
}

namespace {

std::uint32_t ReadSecurity(sim::Windows& w, const Text& key, std::uint32_t objectType,
                           std::uint32_t securityInformation, SecurityDescriptor* descriptor) {
    if (objectType != SeFileObject || (securityInformation & DaclSecurityInformation) == 0)
        return sim::Fail(w, ErrorInvalidParameter);
    const auto found = w.files.find(w.ObjectKey(key));
    if (found == w.files.end())
        return sim::Fail(w, sim::IsRoot(sim::ParentKey(key)) || w.files.count(sim::ParentKey(key))
                                ? ErrorFileNotFound
                                : ErrorPathNotFound);
    if (found->second.failGetSecurityWith != 0) return sim::Fail(w, found->second.failGetSecurityWith);
    const std::uintptr_t raw = w.nextHandle++;
    w.openDescriptors[raw] = {found->second.protectedDacl, found->second.aces};
    *descriptor = SecurityDescriptor{raw};
    return ErrorSuccess;
}

std::uint32_t WriteSecurity(sim::Windows& w, const Text& key, std::uint32_t objectType,
                            std::uint32_t securityInformation, Acl dacl) {
    const auto descriptor = w.openDescriptors.find(static_cast<std::uintptr_t>(dacl));
    if (objectType != SeFileObject || (securityInformation & DaclSecurityInformation) == 0 ||
        descriptor == w.openDescriptors.end())
        return ErrorInvalidParameter;
    const auto found = w.files.find(w.ObjectKey(key));
    if (found == w.files.end()) return ErrorFileNotFound;
    sim::SimulatedFile* file = &found->second;
    if (file->failSetSecurityWith != 0) return file->failSetSecurityWith;
    // The entries marked inherited in the list given are not kept: Windows
    // makes them again from the folder, unless the list is protected.
    if ((securityInformation & ProtectedDaclSecurityInformation) != 0) file->protectedDacl = true;
    if ((securityInformation & UnprotectedDaclSecurityInformation) != 0) file->protectedDacl = false;
    file->aces = sim::ExplicitOf(descriptor->second.aces);
    w.Reinherit(key);
    return ErrorSuccess;
}

// The disk file or folder behind an open handle, with the access it was opened with.
const sim::Windows::FileHandle* OpenObject(sim::Windows& w, Handle object) {
    const auto found = w.openFiles.find(sim::Raw(object));
    if (found == w.openFiles.end() || found->second.kind != sim::Windows::FileKind::DiskFile) return nullptr;
    return &found->second;
}

}  // namespace
}  // namespace win

namespace sim {
// The object behind an open handle, a hard link's first name's; null (and
// the last error set) for no open file.
const SimulatedFile* ObjectBehind(Windows& w, win::Handle handle) {
    const auto* open = win::OpenObject(w, handle);
    const auto found = open ? w.files.find(w.ObjectKey(open->path)) : w.files.end();
    if (found == w.files.end()) {
        w.lastError = win::ErrorInvalidHandle;
        return nullptr;
    }
    return &found->second;
}
}  // namespace sim

namespace win {
namespace {

}  // namespace

std::uint32_t GetNamedSecurityInfoW(const char16_t* name, std::uint32_t objectType, std::uint32_t securityInformation,
                                    SecurityDescriptor* descriptor) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text path = sim::Copy(name);
    *descriptor = SecurityDescriptor{};
    if (w.Enter("GetNamedSecurityInfoW", path)) return sim::Fail(w, w.injectedError ? w.injectedError : ErrorAccessDenied);
    return ReadSecurity(w, w.ResolvedKey(path), objectType, securityInformation, descriptor);
}

std::uint32_t SetNamedSecurityInfoW(const char16_t* name, std::uint32_t objectType, std::uint32_t securityInformation,
                                    Acl dacl) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text path = sim::Copy(name);
    if (w.Enter("SetNamedSecurityInfoW", path)) return w.injectedError ? w.injectedError : ErrorAccessDenied;
    if (w.dryRun) return ErrorSuccess;
    return WriteSecurity(w, w.ResolvedKey(path), objectType, securityInformation, dacl);
}

std::uint32_t GetSecurityInfo(Handle object, std::uint32_t objectType, std::uint32_t securityInformation,
                              SecurityDescriptor* descriptor) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *descriptor = SecurityDescriptor{};
    if (w.Enter("GetSecurityInfo")) return sim::Fail(w, w.injectedError ? w.injectedError : ErrorAccessDenied);
    const auto* open = OpenObject(w, object);
    if (open == nullptr) return sim::Fail(w, ErrorInvalidHandle);
    if ((open->access & ReadControl) == 0) return sim::Fail(w, ErrorAccessDenied);
    return ReadSecurity(w, open->path, objectType, securityInformation, descriptor);
}

std::uint32_t SetSecurityInfo(Handle object, std::uint32_t objectType, std::uint32_t securityInformation,
                              Acl dacl) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("SetSecurityInfo")) return w.injectedError ? w.injectedError : ErrorAccessDenied;
    if (w.dryRun) return ErrorSuccess;
    const auto* open = OpenObject(w, object);
    if (open == nullptr) return ErrorInvalidHandle;
    if ((open->access & WriteDac) == 0) return ErrorAccessDenied;
    return WriteSecurity(w, open->path, objectType, securityInformation, dacl);
}

bool GetFileInformationByHandle(Handle file, FileInformation* information) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *information = FileInformation{};
    if (w.Enter("GetFileInformationByHandle")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return false;
    }
    const sim::SimulatedFile* object = sim::ObjectBehind(w, file);
    if (object == nullptr) return false;
    information->attributes = sim::AttributesOf(*object);
    information->volumeSerialNumber = w.volumeSerialNumber;
    information->fileIndexHigh = static_cast<std::uint32_t>(object->fileIndex >> 32);
    information->fileIndexLow = static_cast<std::uint32_t>(object->fileIndex);
    information->numberOfLinks = object->links;
    return true;
}

bool GetFileIdInfo(Handle file, FileIdInfo* information) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *information = FileIdInfo{};
    if (!w.fileIdInfoFunction) {
        w.lastError = ErrorProcNotFound;
        return false;
    }
    if (w.Enter("GetFileIdInfo")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorInvalidParameter;
        return false;
    }
    const sim::SimulatedFile* object = sim::ObjectBehind(w, file);
    if (object == nullptr) return false;
    information->volumeSerialNumber = w.volumeSerialNumber;
    for (int i = 0; i < 8; ++i) {
        information->fileId[i] = static_cast<std::uint8_t>(object->fileIndex >> (8 * i));
        information->fileId[8 + i] = static_cast<std::uint8_t>(w.fileIdHigh >> (8 * i));
    }
    return true;
}

bool SetKernelObjectSecurity(Handle object, std::uint32_t securityInformation,
                             SecurityDescriptor descriptor) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("SetKernelObjectSecurity")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return false;
    }
    if (w.dryRun) return true;
    const auto* open = OpenObject(w, object);
    const auto given = w.openDescriptors.find(static_cast<std::uintptr_t>(descriptor));
    if (open == nullptr || given == w.openDescriptors.end() || (securityInformation & DaclSecurityInformation) == 0) {
        w.lastError = open == nullptr ? ErrorInvalidHandle : ErrorInvalidParameter;
        return false;
    }
    if ((open->access & WriteDac) == 0) {
        w.lastError = ErrorAccessDenied;
        return false;
    }
    const auto found = w.files.find(w.ObjectKey(open->path));
    if (found == w.files.end()) {
        w.lastError = ErrorFileNotFound;
        return false;
    }
    if (found->second.failSetSecurityWith != 0) {
        w.lastError = found->second.failSetSecurityWith;
        return false;
    }
    // The list as given, inherited entries and all; nothing below changes.
    found->second.protectedDacl = given->second.protectedDacl;
    found->second.aces = given->second.aces;
    return true;
}

std::uint32_t NtOpenFile(Handle parent, const char16_t* name, std::uint32_t access, Handle* object) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text given = sim::Copy(name);
    *object = InvalidHandleValue;
    if (w.Enter("NtOpenFile", given)) return w.injectedError ? w.injectedError : ErrorAccessDenied;
    Text path;
    if (parent == Handle{}) {
        // "\??\C:\..." and "\??\UNC\server\share\...": the path after the prefix.
        if (given.compare(0, 4, u"\\??\\") != 0) return ErrorPathNotFound;
        path = given.compare(4, 4, u"UNC\\") == 0 ? u"\\\\" + given.substr(8) : given.substr(4);
    } else {
        const auto* folder = OpenObject(w, parent);
        if (folder == nullptr) return ErrorInvalidHandle;
        const auto found = w.files.find(folder->path);
        const bool root = sim::IsRoot(folder->path);
        if (!root && (found == w.files.end() || !found->second.directory)) return ErrorDirectory;
        // A link's own entry holds nothing.
        if (!root && found->second.reparsePoint) return ErrorFileNotFound;
        if (given.empty() || given == u"." || given == u".." || given.front() == u'\\') return ErrorInvalidName;
        path = folder->path + u'\\' + given;
    }
    const Text key = w.ResolvedKey(path, false);
    const auto found = w.files.find(key);
    if (found == w.files.end()) {
        const Text up = sim::ParentKey(key);
        return sim::IsRoot(up) || w.files.count(up) ? ErrorFileNotFound : ErrorPathNotFound;
    }
    if (found->second.failOpenWith != 0) return found->second.failOpenWith;
    const std::uintptr_t raw = w.nextHandle++;
    sim::Windows::FileHandle handle{};
    handle.kind = sim::Windows::FileKind::DiskFile;
    handle.path = key;
    // RunAction's dry run opens without the right to set the list.
    handle.access = w.pretendedStarts ? access & ~WriteDac : access;
    w.openFiles[raw] = handle;
    *object = Handle{raw};
    return ErrorSuccess;
}

std::uint32_t NtQueryGrantedAccess(Handle object, std::uint32_t* granted) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *granted = 0;
    if (w.Enter("NtQueryGrantedAccess")) return w.injectedError ? w.injectedError : ErrorInvalidHandle;
    const auto* open = OpenObject(w, object);
    if (open == nullptr) return ErrorInvalidHandle;
    *granted = open->access;
    return ErrorSuccess;
}

std::uint32_t NtQueryDirectoryFile(Handle folder, bool restart, DirectoryEntry* entry) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *entry = DirectoryEntry{};
    if (w.Enter("NtQueryDirectoryFile")) return w.injectedError ? w.injectedError : ErrorAccessDenied;
    const auto open = w.openFiles.find(sim::Raw(folder));
    if (open == w.openFiles.end() || open->second.kind != sim::Windows::FileKind::DiskFile) return ErrorInvalidHandle;
    auto& handle = open->second;
    if ((handle.access & FileListDirectory) == 0) return ErrorAccessDenied;
    if (restart || !handle.listed) {
        const auto found = w.files.find(handle.path);
        if (!sim::IsRoot(handle.path) && (found == w.files.end() || !found->second.directory)) return ErrorDirectory;
        handle.listing = {{u".", FileAttributeDirectory}, {u"..", FileAttributeDirectory}};
        // A link's own entry holds nothing.
        const Text below = handle.path + u'\\';
        if (sim::IsRoot(handle.path) || !found->second.reparsePoint)
            for (auto it = w.files.lower_bound(below); it != w.files.end() && it->first.rfind(below, 0) == 0; ++it)
                if (it->first.find(u'\\', below.size()) == Text::npos) {
                    const auto object = w.files.find(w.ObjectKey(it->first));
                    handle.listing.emplace_back(it->second.name,
                                                sim::AttributesOf(object == w.files.end() ? it->second : object->second));
                }
        handle.nextEntry = 0;
        handle.listed = true;
    }
    if (handle.nextEntry >= handle.listing.size()) {
        const Text key = handle.path;  // the hook may open and close handles
        if (w.afterListing) w.afterListing(key);
        return ErrorNoMoreFiles;
    }
    const auto& [name, attributes] = handle.listing[handle.nextEntry++];
    entry->attributes = attributes;
    entry->nameChars = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), 255));
    std::copy_n(name.begin(), entry->nameChars, entry->name);
    return ErrorSuccess;
}

bool GetSecurityDescriptorDacl(SecurityDescriptor descriptor, bool* present, Acl* dacl, bool* defaulted) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *present = false;
    *dacl = Acl{};
    *defaulted = false;
    if (w.Enter("GetSecurityDescriptorDacl")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorInvalidSecurityDescriptor;
        return false;
    }
    if (w.openDescriptors.count(static_cast<std::uintptr_t>(descriptor)) == 0) {
        w.lastError = ErrorInvalidSecurityDescriptor;
        return false;
    }
    // The list lives inside the descriptor: the same address stands for it.
    *present = true;
    *dacl = Acl{static_cast<std::uintptr_t>(descriptor)};
    return true;
}

bool ConvertSecurityDescriptorToStringSecurityDescriptorW(SecurityDescriptor descriptor, std::uint32_t revision,
                                                          std::uint32_t securityInformation, char16_t** text,
                                                          std::uint32_t* length) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *text = nullptr;
    if (w.Enter("ConvertSecurityDescriptorToStringSecurityDescriptorW")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorNotEnoughMemory;
        return false;
    }
    const auto found = w.openDescriptors.find(static_cast<std::uintptr_t>(descriptor));
    if (found == w.openDescriptors.end() || revision != SddlRevision1 ||
        (securityInformation & DaclSecurityInformation) == 0) {
        w.lastError = found == w.openDescriptors.end() ? ErrorInvalidSecurityDescriptor : ErrorInvalidParameter;
        return false;
    }
    const Text made = sim::DaclText(found->second.protectedDacl, found->second.aces);
    if (length != nullptr) *length = static_cast<std::uint32_t>(made.size());
    auto buffer = std::make_unique<char16_t[]>(made.size() + 1);
    std::copy(made.begin(), made.end(), buffer.get());
    *text = buffer.get();
    w.localTexts[buffer.get()] = std::move(buffer);
    return true;
}

bool ConvertStringSecurityDescriptorToSecurityDescriptorW(const char16_t* text, std::uint32_t revision,
                                                          SecurityDescriptor* descriptor, std::uint32_t* size) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text sddl = sim::Copy(text);
    *descriptor = SecurityDescriptor{};
    if (w.Enter("ConvertStringSecurityDescriptorToSecurityDescriptorW", sddl)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorNotEnoughMemory;
        return false;
    }
    sim::Windows::Descriptor parsed;
    if (revision != SddlRevision1 || !sim::ParseDacl(sddl, parsed)) {
        w.lastError = ErrorInvalidParameter;
        return false;
    }
    const std::uintptr_t raw = w.nextHandle++;
    w.openDescriptors[raw] = std::move(parsed);
    *descriptor = SecurityDescriptor{raw};
    if (size != nullptr) *size = static_cast<std::uint32_t>(20 + 8 * w.openDescriptors[raw].aces.size());
    return true;
}

void LocalFree(void* memory) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("LocalFree");
    if (memory == nullptr) return;
    if (w.localTexts.erase(memory) != 0) return;
    w.openDescriptors.erase(reinterpret_cast<std::uintptr_t>(memory));
}

}  // namespace win
