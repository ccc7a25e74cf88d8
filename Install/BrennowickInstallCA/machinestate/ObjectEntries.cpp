#include "ObjectEntries.h"

#include "../security/AccessEntries.h"

#include <algorithm>

namespace ca {
namespace {

constexpr std::initializer_list<TextView> GrantedSids = {NetworkServiceSid, IisUsersSid, UsersSid};

// The 128-bit form where the object has one, else the 64-bit one.
std::string IdentityOf(const ObjectIdentity& identity) {
    const bool wide = identity.indexHigh != 0 || identity.volume > 0xFFFFFFFFu;
    return IdentityText(identity.volume, wide, identity.indexHigh, identity.index, wide);
}

bool Granted(TextView entry);

// The granted accounts' entries, explicit then inherited, each in the list's order.
std::vector<Text> GrantedEntriesOf(const AccessList& list) {
    std::vector<Text> entries = EntriesOf(list, GrantedSids);
    for (const Text& entry : list.inheritedEntries)
        if (Granted(entry)) entries.push_back(entry);
    return entries;
}

bool Granted(TextView entry) {
    const TextView sid = EntrySid(entry);
    return sid == NetworkServiceSid || sid == IisUsersSid || sid == UsersSid;
}

// The granted accounts' inherited entries made the recorded ones: those
// recorded stay where they are, the others go, and what is missing comes
// where the first that went stood (or last). What the grant on a folder
// left in what it holds goes with it, since no set passes anything down.
void ReplaceInheritedEntries(AccessList& list, std::vector<Text> recorded) {
    std::vector<Text> made;
    std::size_t at = Text::npos;
    for (Text& entry : list.inheritedEntries) {
        if (Granted(entry)) {
            const auto kept = std::find(recorded.begin(), recorded.end(), entry);
            if (kept == recorded.end()) {
                at = std::min(at, made.size());
                continue;
            }
            recorded.erase(kept);
        }
        made.push_back(std::move(entry));
    }
    made.insert(made.begin() + static_cast<std::ptrdiff_t>(std::min(at, made.size())), recorded.begin(), recorded.end());
    list.inheritedEntries = std::move(made);
}

bool Missing(std::uint32_t error) {
    return error == win::ErrorFileNotFound || error == win::ErrorPathNotFound || error == win::ErrorInvalidName;
}

}  // namespace

std::uint32_t ReadObjectEntries(const OpenObject& object, StateEntry& entry) {
    using Object = StateEntry::Object;
    entry.value.clear();
    entry.identity.clear();
    if (object.Why() == LeftAlone::ReparsePoint) {
        entry.object = Object::Link;
        return 0;
    }
    entry.identity = IdentityOf(object.identity);
    if (object.Why() == LeftAlone::MoreThanOneName) {
        entry.object = Object::MultiName;
        return 0;
    }
    entry.object = object.folder ? Object::Folder : Object::File;
    AccessList list;
    if (const std::uint32_t error = ReadAccessListOn(object.handle.get(), list)) return error;
    entry.value = JoinedEntries(GrantedEntriesOf(list));
    return 0;
}

std::uint32_t ReadTargetEntries(const Text& installFolder, StateEntry& entry, WalkOutcome& reached,
                                std::uint32_t access) {
    using Object = StateEntry::Object;
    reached = OpenByWalk(installFolder, entry.path, access);
    std::uint32_t error = reached.error;
    if (reached.Reached()) {
        error = ReadObjectEntries(reached.object, entry);
    } else if (reached.why == LeftAlone::ReparsePoint) {
        entry.object = reached.stoppedAt == entry.path ? Object::Link : Object::BehindLink;
        return 0;
    } else if (reached.why == LeftAlone::MoreThanOneName) {
        entry.object = Object::MultiName;
        return 0;
    } else if (reached.missing) {
        entry.kind = StateEntry::Kind::Missing;
        return 0;
    }
    if (error == 0) return 0;
    entry.kind = StateEntry::Kind::Unreadable;
    entry.value = UnsignedDecimalText(error);
    entry.identity.clear();
    return error;
}

PutBackOutcome PutBackObjectEntries(const Text& root, const Text& path, const StateEntry& recorded) {
    WalkOutcome reached = OpenByWalk(root, path, win::WriteDac);
    if (!reached.Reached()) {
        if (reached.missing || Missing(reached.error)) return {PutBackResult::Removed, 0};
        if (reached.why == LeftAlone::ReparsePoint) return {PutBackResult::Link, 0};
        if (reached.why == LeftAlone::MoreThanOneName) return {PutBackResult::MoreNames, 0};
        return {PutBackResult::Failed, reached.error};
    }
    const win::Handle object = reached.object.handle.get();
    if (IdentityOf(reached.object.identity) != recorded.identity) return {PutBackResult::Replaced, 0};
    std::vector<Text> entries;
    AccessList list;
    if (!SplitEntries(recorded.value, entries)) return {PutBackResult::Failed, win::ErrorInvalidAcl};
    if (const std::uint32_t error = ReadAccessListOn(object, list)) return {PutBackResult::Failed, error};
    const AccessList before = list;
    std::vector<Text> explicitEntries;
    std::vector<Text> inheritedEntries;
    for (const Text& entry : entries) (IsInheritedEntry(entry) ? inheritedEntries : explicitEntries).push_back(entry);
    ReplaceEntriesOf(list, GrantedSids, explicitEntries);
    ReplaceInheritedEntries(list, std::move(inheritedEntries));
    if (list == before) return {PutBackResult::Unchanged, 0};
    if (const std::uint32_t error = WriteAccessListOn(object, list)) return {PutBackResult::Failed, error};
    // What was set is read back: a line says "put back" only when it was.
    AccessList after;
    if (const std::uint32_t error = ReadAccessListOn(object, after)) return {PutBackResult::Failed, error};
    if (after == before) return {PutBackResult::NotSet, 0};
    std::vector<Text> now = GrantedEntriesOf(after);
    std::sort(now.begin(), now.end());
    std::sort(entries.begin(), entries.end());
    return {now == entries ? PutBackResult::PutBack : PutBackResult::Differs, 0};
}

}  // namespace ca
