#include "Grants.h"

#include "../ActionEntry.h"
#include "../ProcessRunner.h"
#include "../SessionServices.h"
#include "AccessEntries.h"
#include "../actions/WellKnownAccounts.h"

#include <new>

namespace ca {
namespace {

// A progress message every so many objects of a tree: the dialog stays
// alive and Cancel is heard, without a message per file.
constexpr std::int32_t ObjectsPerBeat = 64;

class TreeGrant final : public ObjectVisitor {
public:
    TreeGrant(win::MsiHandle install, const std::vector<TextView>& sids, bool dryRun, ToolWatch& watch,
              TreeGrantCounts& counts)
        : install_(install), sids_(sids), dryRun_(dryRun), watch_(watch), counts_(counts) {}

    bool Visit(OpenObject& object) override {
        switch (const LeftAlone why = object.Why()) {
        case LeftAlone::ReparsePoint:
        case LeftAlone::MoreThanOneName:
            ++(why == LeftAlone::ReparsePoint ? counts_.reparsePoints : counts_.hardLinked);
            LogInfo(install_, "Left alone: \"%s\" %s", {object.path, LeftAloneReason(why)});
            return Beat();
        case LeftAlone::No:
            break;
        }
        const ObjectGrant grant = GrantOn(object, sids_, dryRun_);
        if (grant.result == GrantResult::Failed) return Failed(object.path, grant.error);
        ++(grant.result == GrantResult::Granted ? counts_.granted : counts_.alreadySo);
        return Beat();
    }
    bool Failed(const Text& path, std::uint32_t error) override {
        ++counts_.failed;
        LogInfo(install_, "Could not give \"%s\" the grant (error %d)", {path, error});
        return Beat();
    }

private:
    bool Beat() { return ++seen_ % ObjectsPerBeat != 0 || watch_.Beat(); }

    win::MsiHandle install_;
    const std::vector<TextView>& sids_;
    bool dryRun_;
    ToolWatch& watch_;
    TreeGrantCounts& counts_;
    std::int32_t seen_ = 0;
};

}  // namespace

std::vector<TextView> GrantedSids(bool usersToo) {
    if (usersToo) return {NetworkServiceSid, UsersSid, IisUsersSid};
    return {NetworkServiceSid, IisUsersSid};
}

std::vector<Text> FullControlEntries(const std::vector<TextView>& sids, bool folder) {
    std::vector<Text> entries;
    for (const TextView sid : sids) entries.push_back((folder ? u"A;OICI;FA;;;" : u"A;;FA;;;") + Text(sid));
    return entries;
}

ObjectGrant GrantOn(const OpenObject& object, const std::vector<TextView>& sids, bool dryRun) {
    AccessList list;
    if (const std::uint32_t error = ReadAccessListOn(object.handle.get(), list)) return {GrantResult::Failed, error};
    // A list that controls nothing lets everyone in already.
    if (list.flags.find(u"NO_ACCESS_CONTROL") != Text::npos) return {GrantResult::AlreadySo, 0};
    // Each account's entries replaced by its one new entry, in the order
    // cacls takes them: a list already so comes out as it was.
    if (!ReplaceEntriesOf(list, sids, FullControlEntries(sids, object.folder))) return {GrantResult::AlreadySo, 0};
    if (dryRun) return {GrantResult::Granted, 0};
    const std::uint32_t error = WriteAccessListOn(object.handle.get(), list);
    return {error == 0 ? GrantResult::Granted : GrantResult::Failed, error};
}

bool GrantBelow(win::MsiHandle install, const OpenObject& top, const std::vector<TextView>& sids, bool dryRun,
                ToolWatch& watch, TreeGrantCounts& counts) {
    TreeGrant grant(install, sids, dryRun, watch, counts);
    return WalkBelow(top, win::WriteDac, grant);
}

namespace {

// The account's name as Windows gives it, or its SID where this Windows has
// none (Wine has no IIS_IUSRS); any other failure ends the action.
Text AccountName(TextView sidText) {
    const Text text(sidText);
    // A fixed SID text fails to parse only for want of memory.
    const UniqueSid sid = ParseSidString(text.c_str());
    if (!sid) throw std::bad_alloc();
    AccountNameBuffers buffers;
    std::uint32_t nameChars = AccountNameChars;
    std::uint32_t domainChars = AccountNameChars;
    std::uint32_t use = 0;
    if (win::LookupAccountSidW(nullptr, sid.get(), buffers.name, &nameChars, buffers.domain, &domainChars, &use)) {
        const TextView name(buffers.name, AccountNameChars);
        return Text(name.substr(0, name.find(u'\0')));
    }
    const std::uint32_t error = win::GetLastError();
    if (error != win::ErrorNoneMapped) throw ActionErrorCode(error);
    return text;
}

}  // namespace

Text AccountNames(const std::vector<TextView>& sids) {
    Text names;
    for (std::size_t i = 0; i < sids.size(); ++i) {
        if (i != 0) names += i + 1 == sids.size() ? u" and " : u", ";
        names += AccountName(sids[i]);
    }
    return names;
}

}  // namespace ca
