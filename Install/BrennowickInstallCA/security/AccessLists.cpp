#include "AccessLists.h"

#include "../SessionServices.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ca {

win::Handle OpenAsItself(const Text& path, std::uint32_t access) {
    return win::CreateFileW(path.c_str(), access, win::FileShareRead | win::FileShareWrite | win::FileShareDelete,
                            false, win::OpenExisting, win::FileFlagBackupSemantics | win::FileFlagOpenReparsePoint);
}

bool Identify(win::Handle object, ObjectIdentity& identity, bool& link, bool* folder) {
    win::FileInformation information;
    if (!win::GetFileInformationByHandle(object, &information)) return false;
    identity.volume = information.volumeSerialNumber;
    identity.index = (std::uint64_t{information.fileIndexHigh} << 32) | information.fileIndexLow;
    link = (information.attributes & win::FileAttributeReparsePoint) != 0;
    if (folder != nullptr) *folder = (information.attributes & win::FileAttributeDirectory) != 0;
    return true;
}

void ReadDacl(win::Handle object, AccessListText& read) {
    UniqueSecurityDescriptor descriptor;
    read.error = win::GetSecurityInfo(object, win::SeFileObject, win::DaclSecurityInformation, descriptor.put());
    if (read.error != 0) return;
    std::uint32_t length = 0;
    if (!win::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), win::SddlRevision1,
                                                                   win::DaclSecurityInformation, read.owner.put(),
                                                                   &length)) {
        read.error = win::GetLastError();
        return;
    }
    // The length Windows gives may count the terminator; the text ends at it.
    if (read.owner.get() != nullptr) read.sddl = TextView(read.owner.get(), length);
    if (const std::size_t end = read.sddl.find(u'\0'); end != TextView::npos) read.sddl = read.sddl.substr(0, end);
    // The DACL's flags stand between "D:" and its first entry; "P" is
    // SE_DACL_PROTECTED (the others are "AI", "AR" and "NO_ACCESS_CONTROL").
    const std::size_t entries = std::min(read.sddl.find(u'('), read.sddl.size());
    read.protectedDacl = read.sddl.substr(0, 2) == u"D:" && read.sddl.find(u'P', 2) < entries;
}

AccessListText ReadAccessList(const Text& path) {
    AccessListText read;
    const win::Handle opened = OpenAsItself(path, win::ReadControl);
    if (opened == win::InvalidHandleValue) {
        read.error = win::GetLastError();
        return read;
    }
    const UniqueHandle object(opened);
    if (!Identify(object.get(), read.identity, read.link, &read.folder)) {
        read.error = win::GetLastError();
        return read;
    }
    if (!read.link) ReadDacl(object.get(), read);
    return read;
}

namespace {

// Whether the path itself is a link: a path or folder that does not exist is
// none; any other failure is `error`.
// What is not there, or has a name no file can have, is no link: `missing`
// says so.
bool IsLink(const Text& path, std::uint32_t& error, bool& missing) {
    error = 0;
    missing = false;
    const win::Handle opened = OpenAsItself(path, win::FileReadAttributes);
    if (opened == win::InvalidHandleValue) {
        error = win::GetLastError();
        missing = error == win::ErrorFileNotFound || error == win::ErrorPathNotFound || error == win::ErrorInvalidName;
        if (missing) error = 0;
        return false;
    }
    const UniqueHandle object(opened);
    ObjectIdentity identity;
    bool link = false;
    if (!Identify(object.get(), identity, link)) error = win::GetLastError();
    return link;
}

}  // namespace

void ForEachBelow(const Text& folder, TreeVisitor& visitor) {
    // The entries of one folder are taken whole before going down, so that
    // one search at a time is open.
    std::vector<std::pair<Text, std::uint32_t>> entries;  // path, attributes
    {
        win::FindData data;
        const win::FindHandle first = win::FindFirstFileW(JoinPath(folder, u"*").c_str(), &data);
        if (first == win::InvalidFindHandle) {
            visitor.Unlisted(folder, win::GetLastError());
            return;
        }
        UniqueSearch search(first);
        do {
            data.fileName[259] = u'\0';
            const TextView name(data.fileName);
            if (name == u"." || name == u"..") continue;
            entries.emplace_back(JoinPath(folder, Text(name)), data.attributes);
        } while (win::FindNextFileW(search.get(), &data));
        const std::uint32_t error = win::GetLastError();
        if (error != win::ErrorNoMoreFiles) visitor.Unlisted(folder, error);
    }
    for (const auto& [path, attributes] : entries) {
        const bool link = (attributes & win::FileAttributeReparsePoint) != 0;
        visitor.Visit(path, link);
        if ((attributes & win::FileAttributeDirectory) != 0 && !link) ForEachBelow(path, visitor);
    }
}

}  // namespace ca

namespace ca {
namespace {

// Remembers the first link of a walk, or the first folder it could not list.
class LinkFinder final : public TreeVisitor {
public:
    void Visit(const Text& path, bool link) override {
        if (link && found.path.empty()) found.path = path;
    }
    // What does not exist (or is no folder) holds no link.
    void Unlisted(const Text& folder, std::uint32_t error) override {
        const bool nothing = error == win::ErrorFileNotFound || error == win::ErrorPathNotFound ||
                             error == win::ErrorDirectory;
        if (found.path.empty() && !nothing) found = {folder, error};
    }
    LinkOnTheWay found;
};

}  // namespace

LinkOnTheWay FirstLinkOnTheWay(const Text& base, const Text& target, bool wholeTree) {
    std::size_t end = base.size();
    while (end > AbsoluteRootLength(base) && base[end - 1] == u'\\') --end;
    const bool inside = end > 0 && target.size() > end && target[end] == u'\\' &&
                        target.compare(0, end, base, 0, end) == 0;
    std::uint32_t error = 0;
    bool missing = false;
    // The base itself and each folder between it and the target.
    for (std::size_t at = inside ? end : Text::npos; at < target.size(); at = target.find(u'\\', at + 1)) {
        Text folder(target, 0, at);
        if (IsLink(folder, error, missing) || error != 0) return {std::move(folder), error};
    }
    if (IsLink(target, error, missing) || error != 0) return {target, error};
    if (missing) return {{}, 0, true};
    if (!wholeTree) return {};
    LinkFinder finder;
    ForEachBelow(target, finder);
    return finder.found;
}

}  // namespace ca
