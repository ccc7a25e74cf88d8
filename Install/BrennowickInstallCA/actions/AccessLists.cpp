#include "AccessLists.h"

#include "../SessionServices.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ca {

AccessListText ReadAccessList(const Text& path) {
    AccessListText read;
    UniqueSecurityDescriptor descriptor;
    read.error = win::GetNamedSecurityInfoW(path.c_str(), win::SeFileObject, win::DaclSecurityInformation,
                                            descriptor.put());
    if (read.error != 0) return read;
    std::uint32_t length = 0;
    if (!win::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), win::SddlRevision1,
                                                                   win::DaclSecurityInformation, read.owner.put(),
                                                                   &length)) {
        read.error = win::GetLastError();
        return read;
    }
    // The length Windows gives may count the terminator; the text ends at it.
    if (read.owner.get() != nullptr) read.sddl = TextView(read.owner.get(), length);
    if (const std::size_t end = read.sddl.find(u'\0'); end != TextView::npos) read.sddl = read.sddl.substr(0, end);
    // The DACL's flags stand between "D:" and its first entry; "P" is
    // SE_DACL_PROTECTED (the others are "AI", "AR" and "NO_ACCESS_CONTROL").
    const std::size_t entries = std::min(read.sddl.find(u'('), read.sddl.size());
    read.protectedDacl = read.sddl.substr(0, 2) == u"D:" && read.sddl.find(u'P', 2) < entries;
    return read;
}

std::uint32_t PutBackAccessList(const Text& path, const Text& sddl, bool protectedDacl) {
    UniqueSecurityDescriptor descriptor;
    if (!win::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), win::SddlRevision1,
                                                                   descriptor.put(), nullptr))
        return win::GetLastError();
    bool present = false;
    bool defaulted = false;
    win::Acl dacl{};
    if (!win::GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) return win::GetLastError();
    // No DACL at all would give everyone full access: never set that.
    if (!present || dacl == win::Acl{}) return win::ErrorInvalidAcl;
    const std::uint32_t protection =
        protectedDacl ? win::ProtectedDaclSecurityInformation : win::UnprotectedDaclSecurityInformation;
    return win::SetNamedSecurityInfoW(path.c_str(), win::SeFileObject, win::DaclSecurityInformation | protection, dacl);
}

void ForEachBelow(const Text& folder, TreeVisitor& visitor) {
    // The entries of one folder are taken whole before going down, so that
    // one search at a time is open.
    std::vector<std::pair<Text, bool>> entries;  // path, to enter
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
            const bool enter = (data.attributes & win::FileAttributeDirectory) != 0 &&
                               (data.attributes & win::FileAttributeReparsePoint) == 0;
            entries.emplace_back(JoinPath(folder, Text(name)), enter);
        } while (win::FindNextFileW(search.get(), &data));
        const std::uint32_t error = win::GetLastError();
        if (error != win::ErrorNoMoreFiles) visitor.Unlisted(folder, error);
    }
    for (const auto& [path, enter] : entries) {
        visitor.Visit(path);
        if (enter) ForEachBelow(path, visitor);
    }
}

}  // namespace ca
