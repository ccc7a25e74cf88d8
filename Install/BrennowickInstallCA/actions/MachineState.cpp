// SaveMachineState, RestoreMachineState and ForgetMachineState: what the
// configuration actions change is recorded before they run, put back when
// the installation rolls back, and the record is dropped when it commits.
//
// Save (deferred, before the first configuration action) takes the same
// CustomActionData as ConfigureSecurity, so it looks at the same targets,
// plus RollbackDisabled: "[INSTALLDIR]|[WindowsFolder]|[RollbackDisabled]".
// Restore (rollback) takes "[WindowsFolder]", Forget (commit)
// "[WindowsFolder]|[ProductCode]": a commit action cannot read ProductCode.
// The record is [WindowsFolder]Installer\<ProductCode>.brennowick-state, in
// the folder only administrators can write.
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../ServiceState.h"
#include "../SessionServices.h"
#include "../StringResources.h"
#include "AccessLists.h"
#include "DeferredRunInputs.h"
#include "MachineStateRecord.h"
#include "SecurityTargets.h"
#include "StateRecordFile.h"

#include <string>
#include <vector>

namespace ca {
namespace {

using Kind = StateEntry::Kind;

constexpr const char16_t* PoolTool = u"system32\\inetsrv\\APPCMD";
constexpr const char16_t* PoolQuery = u"list apppool \"BrennowickAppPool\" /text:enable32BitAppOnWin64";
// A record of 10,000 files takes about 2 MB; one of a size far beyond any
// real tree (some 300,000 files) is not read further than this, and its
// cut last line is left out.
constexpr std::size_t LargestRecord = 64u << 20;

bool IsProductCode(TextView code) {
    if (code.size() != 38 || code.front() != u'{' || code.back() != u'}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char16_t c = code[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
        if (dash ? c != u'-' : !hex) return false;
    }
    return true;
}

// The record's file, or the empty text (and one line saying why) when the
// inputs cannot name it.
Text RecordPath(win::MsiHandle install, const Text& windowsFolder, const Text& productCode) {
    if (!IsProductCode(productCode)) {
        LogInfo(install, u"The product code \"%s\" is not one: no record of the machine's state is used",
                         {productCode});
        return Text();
    }
    if (AbsoluteRootLength(windowsFolder) == 0) {
        LogInfo(install, u"The Windows folder \"%s\" is not absolute: no record of the machine's state is used",
                         {windowsFolder});
        return Text();
    }
    return JoinPath(JoinPath(windowsFolder, u"Installer"), productCode + u".brennowick-state");
}

Text ServiceName() {
    Text name;
    LoadResourceString(name, ServiceNameString);
    return name;
}

const char16_t* ProtectionText(bool protectedDacl) { return protectedDacl ? u"protected" : u"not protected"; }

// --- Save ---

// True when the access list itself was recorded.
bool RecordAccessList(win::MsiHandle install, const Text& path, Kind kind, StateRecordWriter& record) {
    const AccessListText read = ReadAccessList(path);
    if (kind == Kind::AccessListBelow && read.error != 0) {
        // Gone since the folder was listed, or not readable: nothing to put back.
        LogInfo(install, u"The access list of %s could not be read (error %d): it will not be put back",
                         {path, read.error});
        return false;
    }
    if (read.error == win::ErrorFileNotFound || read.error == win::ErrorPathNotFound) {
        if (kind == Kind::AccessList) LogInfo(install, u"%s does not exist: nothing to put back", {path});
        record.Add(Kind::Missing, path, {});
        return false;
    }
    if (read.error != 0) {
        LogInfo(install, u"The access list of %s could not be read (error %d): it will not be put back",
                         {path, read.error});
        record.Add(Kind::Unreadable, path, UnsignedDecimalText(read.error));
        return false;
    }
    if (kind == Kind::AccessList)
        LogInfo(install, u"Access list of %s (%s): %s", {path, ProtectionText(read.protectedDacl), read.sddl});
    record.Add(kind, path, read.sddl, read.protectedDacl);
    return true;
}

// Each file and folder under the target: its access list, or why it has none.
class TreeRecorder final : public TreeVisitor {
public:
    TreeRecorder(win::MsiHandle install, StateRecordWriter& record) noexcept : install_(install), record_(record) {}
    void Visit(const Text& path) override { RecordAccessList(install_, path, Kind::AccessListBelow, record_); }
    void Unlisted(const Text& folder, std::uint32_t error) override {
        LogInfo(install_, u"The contents of %s could not be listed (error %d): their access lists will not be put back",
                {folder, error});
    }

private:
    win::MsiHandle install_;
    StateRecordWriter& record_;
};

void RecordTree(win::MsiHandle install, const Text& folder, StateRecordWriter& record) {
    const std::size_t before = record.Count();
    TreeRecorder recorder(install, record);
    ForEachBelow(folder, recorder);
    LogInfo(install, u"Access lists of %d files and folders under %s recorded",
            {static_cast<std::uint32_t>(record.Count() - before), folder});
}

// APPCMD prints "true" or "false"; for a pool that does not exist it exits
// with an error.
void RecordPool(win::MsiHandle install, const Text& windowsFolder, StateRecordWriter& record) {
    const Text tool = JoinPath(windowsFolder, PoolTool);
    const ToolRun run = RunTool(install, tool.c_str(), PoolQuery, WaitUntilEnded);
    Text value;
    if (run.startError == 0 && run.exitKnown && run.exitCode != 0) {
        value = u"absent";
    } else if (run.startError == 0 && run.exitKnown && run.output.size() == 1) {
        const Text answer = TrimWhiteSpace(run.output[0]);
        if (answer == u"true" || answer == u"false") value = answer;
    }
    if (value.empty()) {
        LogInfo(install, u"The enable32BitAppOnWin64 of BrennowickAppPool could not be read: it will not be put back");
        return;
    }
    LogInfo(install, value == u"absent"
                         ? Text(u"BrennowickAppPool does not exist: nothing to put back")
                         : FormatText(u"enable32BitAppOnWin64 of BrennowickAppPool: %s", {value}));
    record.Add(Kind::Pool, {}, value);
}

const char16_t* StateWord(ServiceRunState state) {
    switch (state) {
        case ServiceRunState::Missing: return u"missing";
        case ServiceRunState::Stopped: return u"stopped";
        case ServiceRunState::Running: return u"running";
        case ServiceRunState::Pending: return u"pending";
        case ServiceRunState::Unknown: break;
    }
    return u"unknown";
}

void RecordService(win::MsiHandle install, StateRecordWriter& record) {
    const Text name = ServiceName();
    const ServiceStatusReport status = QueryServiceRunState(name);
    if (status.state == ServiceRunState::Unknown)
        LogInfo(install, u"The state of the service %s could not be read (error %d): it will not be put back",
                         {name, status.error});
    else
        LogInfo(install, u"Service %s: %s", {name, StateWord(status.state)});
    record.Add(Kind::Service, name, StateWord(status.state));
}

std::uint32_t SaveState(win::MsiHandle install) {
    Text data = GetInstallerProperty(install, u"CustomActionData");
    const Text installFolder = PopToken(data);
    const Text windowsFolder = PopToken(data);
    const Text rollbackDisabled = PopToken(data);
    const Text productCode = GetInstallerProperty(install, u"ProductCode");
    if (!IsProductCode(productCode)) {
        LogInfo(install, u"ProductCode is \"%s\", which is no product code: refused with error 87", {productCode});
        throw ActionErrorCode(win::ErrorInvalidParameter);
    }
    RequireAbsolutePath(install, WindowsFolderField, windowsFolder);
    RequireNoQuotationMark(install, WindowsFolderField, windowsFolder);
    const Text record = JoinPath(JoinPath(windowsFolder, u"Installer"), productCode + u".brennowick-state");
    if (!rollbackDisabled.empty()) {
        LogInfo(install, u"Rollback is disabled (RollbackDisabled): the machine's state is not recorded");
        win::DeleteFileW(record.c_str());  // an older record must not be put back later
        return ActionSucceeded;
    }
    RequireAbsolutePath(install, InstallFolderField, installFolder);
    const bool is64BitWindows = ReadIsOs64Bit(install) == u"1";

    StateRecordWriter writer;
    for (const SecurityTarget& target : SecurityTargets(installFolder, windowsFolder, is64BitWindows)) {
        if (RecordAccessList(install, target.path, Kind::AccessList, writer) && target.recursive)
            RecordTree(install, target.path, writer);
    }
    if (is64BitWindows) RecordPool(install, windowsFolder, writer);
    RecordService(install, writer);

    const FileFailure failure = WriteFileWhole(record, writer.Finish());
    if (failure.function != nullptr) {
        LogInfo(install, u"The record of the machine's state could not be written to %s: %s failed with error %d",
                         {record, failure.function, failure.error});
        throw ActionErrorCode(failure.error);
    }
    LogInfo(install, u"The machine's state is recorded in %s (%d entries)",
                     {record, static_cast<std::uint32_t>(writer.Count())});
    return ActionSucceeded;
}

// --- Restore ---

// Puts back the access lists from `at` on: one target and the files and
// folders under it.
class AccessListSteps {
public:
    explicit AccessListSteps(win::MsiHandle install) : install_(install) {}
    ~AccessListSteps() { EndTree(); }

    void Target(const StateEntry& entry) {
        EndTree();
        if (entry.kind == Kind::Missing) {
            LogInfo(install_, u"%s did not exist before: left as it is", {entry.path});
            return;
        }
        if (entry.kind == Kind::Unreadable) {
            LogInfo(install_, u"The access list of %s was not recorded (error %s): left as it is",
                              {entry.path, entry.value});
            return;
        }
        const std::uint32_t result = PutBackAccessList(entry.path, entry.value, entry.protectedDacl);
        LogInfo(install_, u"Put back the access list of %s (%s): %s: result %d",
                          {entry.path, ProtectionText(entry.protectedDacl), entry.value, result});
        tree_ = entry.path;
    }

    // Under the recursive target only the failures get a line of their own.
    void Below(const StateEntry& entry) {
        ++below_;
        const std::uint32_t result = PutBackAccessList(entry.path, entry.value, entry.protectedDacl);
        if (result != 0) {
            ++belowFailed_;
            LogInfo(install_, u"Put back the access list of %s (%s): %s: result %d",
                              {entry.path, ProtectionText(entry.protectedDacl), entry.value, result});
        }
    }

    void EndTree() {
        if (below_ == 0) return;
        LogInfo(install_, u"Put back the access lists of %d files and folders under %s: %d failed",
                          {static_cast<std::uint32_t>(below_), tree_,
                           static_cast<std::uint32_t>(belowFailed_)});
        below_ = 0;
        belowFailed_ = 0;
    }

private:
    win::MsiHandle install_;
    Text tree_;
    std::size_t below_ = 0;
    std::size_t belowFailed_ = 0;
};

void RestorePool(win::MsiHandle install, const Text& windowsFolder, const StateEntry& entry) {
    if (entry.value == u"absent") {
        LogInfo(install, u"BrennowickAppPool did not exist before: left as it is");
        return;
    }
    const Text tool = JoinPath(windowsFolder, PoolTool);
    const Text arguments = FormatText(u"set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:%s", {entry.value});
    const ToolRun run = RunTool(install, tool.c_str(), arguments.c_str(), WaitUntilEnded);
    if (run.startError != 0)
        LogInfo(install, u"Put back enable32BitAppOnWin64 of BrennowickAppPool as %s: APPCMD could not be started (error %d)",
                         {entry.value, run.startError});
    else if (!run.exitKnown)
        LogInfo(install, u"Put back enable32BitAppOnWin64 of BrennowickAppPool as %s: APPCMD's exit code is not known",
                         {entry.value});
    else
        LogInfo(install, u"Put back enable32BitAppOnWin64 of BrennowickAppPool as %s: APPCMD exited with code %d",
                         {entry.value, run.exitCode});
}

// A service that was not running before is stopped again; one that was is
// left running.
void RestoreService(win::MsiHandle install, const StateEntry& entry) {
    if (entry.value == u"running" || entry.value == u"unknown") {
        LogInfo(install, u"Service %s was %s before: left as it is", {entry.path, entry.value});
        return;
    }
    const ServiceStatusReport now = QueryServiceRunState(entry.path);
    if (now.state != ServiceRunState::Running && now.state != ServiceRunState::Pending) {
        LogInfo(install, u"Service %s was %s before and is not running: left as it is",
                         {entry.path, entry.value});
        return;
    }
    const Text command = FormatText(u"net stop \"%s\"", {entry.path});
    const ToolRun run = RunTool(install, nullptr, command.c_str(), WaitUntilEnded);
    const ServiceStatusReport after = QueryServiceRunState(entry.path);
    const char16_t* how = run.startError != 0 ? u"could not be started (error %s)"
                          : run.exitKnown       ? u"exited with code %s"
                                                : u"ended with an unknown exit code";
    const Text number = UnsignedDecimalText(run.startError != 0 ? run.startError : run.exitCode);
    LogInfo(install, u"Stopped the service %s, which was %s before: net %s, the service is %s now",
                     {entry.path, entry.value, FormatText(how, {number}), StateWord(after.state)});
}

// Where the entries are put back: the access-list steps only while the
// access lists are.
struct PutBackPlace {
    win::MsiHandle install;
    const Text& windowsFolder;
    AccessListSteps* steps;
};

void PutBack(const PutBackPlace& place, const StateEntry& entry) {
    switch (entry.kind) {
        case Kind::AccessListBelow: place.steps->Below(entry); break;
        case Kind::AccessList:
        case Kind::Missing:
        case Kind::Unreadable: place.steps->Target(entry); break;
        case Kind::Pool: RestorePool(place.install, place.windowsFolder, entry); break;
        case Kind::Service: RestoreService(place.install, entry); break;
    }
}

// One step that fails (memory, a string) is logged; the rest go on.
void Guarded(const PutBackPlace& place, TextView what, const StateEntry& entry) noexcept {
    try {
        PutBack(place, entry);
    } catch (...) {
        const std::uint32_t error = CurrentFailureNumber();
        try {
            LogInfo(place.install, u"Putting back %s failed with error %d", {what, error});
        } catch (...) {
        }
    }
}

// RestoreMachineState or ForgetMachineState called outside the script's
// rollback or commit: the package's CustomAction type lacks that bit, as
// wixl writes Execute="rollback" and "commit". Such an action runs at once,
// in the immediate sequence, so the installation has no rollback of ours:
// the log says so loudly, and how to mend the package.
void WarnNotScheduled(win::MsiHandle install, const char16_t* action, const char16_t* kind, const char16_t* type) {
    LogInfo(install,
            u"Warning: %s ran as an ordinary action, not as a %s action (its CustomAction type lacks the %s bit, "
            u"as wixl writes it), so this installation cannot be rolled back. Fix the package: give %s the type %s",
            {action, kind, kind, action, type});
}

std::uint32_t RestoreState(win::MsiHandle install) {
    if (!win::MsiGetMode(install, win::MsiRunModeRollback)) {
        WarnNotScheduled(install, u"RestoreMachineState", u"rollback", u"3393");
        return ActionSucceeded;
    }
    Text data = GetInstallerProperty(install, u"CustomActionData");
    const Text windowsFolder = PopToken(data);
    const Text record = RecordPath(install, windowsFolder, GetInstallerProperty(install, u"ProductCode"));
    if (record.empty()) return ActionSucceeded;
    std::string bytes;
    if (const std::uint32_t error = ReadFileUpTo(record, LargestRecord, bytes); error != 0) {
        LogInfo(install, u"No record of the machine's state could be read from %s (error %d): nothing is put back",
                         {record, error});
        return ActionSucceeded;
    }
    const ParsedStateRecord parsed = ParseStateRecord(bytes);
    bytes = std::string();
    if (!parsed.recognized) {
        LogInfo(install, u"%s is not a record of the machine's state that this library reads: nothing is put back",
                         {record});
    } else {
        if (parsed.damagedLines != 0)
            LogInfo(install, u"%d lines of the record %s are damaged, the first at line %d: they are left out",
                             {static_cast<std::uint32_t>(parsed.damagedLines), record,
                              static_cast<std::uint32_t>(parsed.firstDamagedLine)});
        if (!parsed.complete)
            LogInfo(install, u"The record %s is not complete: putting back the %d entries it holds",
                             {record, static_cast<std::uint32_t>(parsed.entries.size())});
        {
            AccessListSteps steps(install);
            const PutBackPlace place{install, windowsFolder, &steps};
            for (const StateEntry& entry : parsed.entries) {
                if (entry.kind != Kind::Pool && entry.kind != Kind::Service) Guarded(place, entry.path, entry);
            }
        }
        const PutBackPlace place{install, windowsFolder, nullptr};
        for (const StateEntry& entry : parsed.entries) {
            if (entry.kind == Kind::Pool)
                Guarded(place, u"BrennowickAppPool", entry);
            else if (entry.kind == Kind::Service)
                Guarded(place, entry.path, entry);
        }
    }
    const bool deleted = win::DeleteFileW(record.c_str());
    const std::uint32_t error = deleted ? 0 : win::GetLastError();
    LogInfo(install, u"Deleted the record %s: result %d", {record, error});
    return ActionSucceeded;
}

// --- Forget ---

std::uint32_t ForgetState(win::MsiHandle install) {
    if (!win::MsiGetMode(install, win::MsiRunModeCommit)) {
        WarnNotScheduled(install, u"ForgetMachineState", u"commit", u"3649");
        return ActionSucceeded;
    }
    Text data = GetInstallerProperty(install, u"CustomActionData");
    const Text windowsFolder = PopToken(data);
    const Text productCode = PopToken(data);
    const Text record = RecordPath(install, windowsFolder, productCode);
    if (record.empty()) return ActionSucceeded;
    const bool deleted = win::DeleteFileW(record.c_str());
    const std::uint32_t error = deleted ? 0 : win::GetLastError();
    LogInfo(install, u"Deleted the record %s: result %d", {record, error});
    return ActionSucceeded;
}

}  // namespace
}  // namespace ca

CA_EXPORT SaveMachineState(win::MsiHandle install) {
    return ca::CustomActionEntry(install, u"SaveMachineState", ca::OtherFailures::Report,
                                 [&] { return ca::SaveState(install); });
}

// Neither fails the installation: a failure is reported, and the result is 0.
CA_EXPORT RestoreMachineState(win::MsiHandle install) {
    ca::CustomActionEntry(install, u"RestoreMachineState", ca::OtherFailures::Report,
                          [&] { return ca::RestoreState(install); });
    return ca::ActionSucceeded;
}

CA_EXPORT ForgetMachineState(win::MsiHandle install) {
    ca::CustomActionEntry(install, u"ForgetMachineState", ca::OtherFailures::Report,
                          [&] { return ca::ForgetState(install); });
    return ca::ActionSucceeded;
}
