#include "ObjectEntries.h"

#include "../Owners.h"
#include "../actions/AccessLists.h"
#include "GrantedEntries.h"

namespace ca {
namespace {

// The 64-bit form: the volume's serial number and the file's index.
std::string IdentityOf(ObjectIdentity identity) {
    return IdentityText(identity.volume, false, 0, identity.index, false);
}

// Sets the DACL of the text on the open object, its protection as the text
// says; 0 or the error.
std::uint32_t SetDacl(win::Handle object, const Text& sddl, bool protectedDacl) {
    UniqueSecurityDescriptor descriptor;
    if (!win::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), win::SddlRevision1, descriptor.put(),
                                                                   nullptr))
        return win::GetLastError();
    bool present = false;
    bool defaulted = false;
    win::Acl dacl{};
    if (!win::GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) return win::GetLastError();
    // No DACL at all would give everyone full access: never set that.
    if (!present || dacl == win::Acl{}) return win::ErrorInvalidAcl;
    const std::uint32_t protection =
        protectedDacl ? win::ProtectedDaclSecurityInformation : win::UnprotectedDaclSecurityInformation;
    return win::SetSecurityInfo(object, win::SeFileObject, win::DaclSecurityInformation | protection, dacl);
}

}  // namespace

std::uint32_t ReadObjectEntries(const Text& path, StateEntry& entry) {
    const AccessListText read = ReadAccessList(path);
    if (read.error != 0) return read.error;
    entry.value.clear();
    entry.identity.clear();
    if (read.link) {
        entry.object = StateEntry::Object::Link;
        return 0;
    }
    entry.object = read.folder ? StateEntry::Object::Folder : StateEntry::Object::File;
    entry.identity = IdentityOf(read.identity);
    const std::optional<Text> granted = GrantedEntriesOf(read.sddl);
    if (!granted) return win::ErrorInvalidAcl;
    entry.value = *granted;
    return 0;
}

PutBackOutcome PutBackObjectEntries(const Text& path, const StateEntry& recorded) {
    const win::Handle opened = OpenAsItself(path, win::ReadControl | win::WriteDac);
    if (opened == win::InvalidHandleValue) {
        const std::uint32_t error = win::GetLastError();
        if (error == win::ErrorFileNotFound || error == win::ErrorPathNotFound) return {PutBackResult::Removed, 0};
        return {PutBackResult::Failed, error};
    }
    const UniqueHandle object(opened);
    AccessListText now;
    if (!Identify(object.get(), now.identity, now.link)) return {PutBackResult::Failed, win::GetLastError()};
    if (now.link) return {PutBackResult::Link, 0};
    if (IdentityOf(now.identity) != recorded.identity) return {PutBackResult::Replaced, 0};
    ReadDacl(object.get(), now);
    if (now.error != 0) return {PutBackResult::Failed, now.error};
    const std::optional<Text> wanted = WithGrantedEntries(now.sddl, recorded.value);
    if (!wanted) return {PutBackResult::Failed, win::ErrorInvalidAcl};
    if (*wanted == now.sddl) return {PutBackResult::Unchanged, 0};
    const Text before(now.sddl);
    if (const std::uint32_t error = SetDacl(object.get(), *wanted, now.protectedDacl); error != 0)
        return {PutBackResult::Failed, error};
    // What was set is read back: a line says "put back" only when it was.
    AccessListText after;
    ReadDacl(object.get(), after);
    if (after.error != 0) return {PutBackResult::Failed, after.error};
    if (after.sddl == before) return {PutBackResult::NotSet, 0};
    const std::optional<Text> granted = GrantedEntriesOf(after.sddl);
    return {granted && *granted == recorded.value ? PutBackResult::PutBack : PutBackResult::Differs, 0};
}

}  // namespace ca
