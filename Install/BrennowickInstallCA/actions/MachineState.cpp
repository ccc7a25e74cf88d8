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
//
// A rollback applies only this installation's record: Save deletes any
// earlier one (and any earlier word of a service start) before it looks at
// anything, and fails while nothing has changed yet when it cannot. Lists
// are read and put back through handles on the objects themselves: a link
// is recorded as a link, and a list goes back only onto the object it was
// read from, when it differs.
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../ServiceState.h"
#include "../SessionServices.h"
#include "../StringResources.h"
#include "../ToolFailurePolicy.h"
#include "../security/AccessLists.h"
#include "DeferredRunInputs.h"
#include "MachineStateRecord.h"
#include "../security/SecurityTargets.h"
#include "StateRecordFile.h"

#include <string>
#include <vector>

namespace ca {
namespace {

using Kind = StateEntry::Kind;

constexpr const char16_t* PoolTool = u"system32\\inetsrv\\APPCMD";
constexpr const char16_t* PoolQuery = u"list apppool \"BrennowickAppPool\" /text:enable32BitAppOnWin64";
constexpr const char16_t* PoolName = u"BrennowickAppPool";
// A record of 10,000 files takes about 2 MB; one of a size far beyond any
// real tree (some 300,000 files) is not read further than this, and its
// cut last line is left out.
constexpr std::size_t LargestRecord = 64u << 20;

// The record's file, or the empty text (and one line saying why) when the
// inputs cannot name it.
Text RecordPath(win::MsiHandle install, const Text& windowsFolder, const Text& productCode) {
    if (!IsProductCode(productCode)) {
        LogInfo(install, "The product code \"%s\" is not one: no record of the machine's state is used",
                         {productCode});
        return Text();
    }
    if (AbsoluteRootLength(windowsFolder) == 0) {
        LogInfo(install, "The Windows folder \"%s\" is not absolute: no record of the machine's state is used",
                         {windowsFolder});
        return Text();
    }
    return StateRecordPath(windowsFolder, productCode);
}

// "error 2 (The system cannot find the file specified.)", or without the
// text where the system has none.
Text ErrorWithText(std::uint32_t error) {
    const Text text = SystemErrorText(error);
    return text.empty() ? FormatText("error %s", {UnsignedDecimalText(error)})
                        : FormatText("error %s (%s)", {UnsignedDecimalText(error), text});
}

// Deletes the record or the word beside it: true when it is gone (or never was).
bool DeleteStateFile(const Text& path, std::uint32_t& error) {
    error = win::DeleteFileW(path.c_str()) ? 0 : win::GetLastError();
    return error == 0 || error == win::ErrorFileNotFound;
}

void LogRecordDeleted(win::MsiHandle install, const Text& record) {
    std::uint32_t error = 0;
    if (!DeleteStateFile(record, error))
        LogInfo(install, "Could not delete the record %s: %s", {record, ErrorWithText(error)});
    else if (error == 0)
        LogInfo(install, "Deleted the record %s", {record});
    else
        LogInfo(install, "There is no record %s to delete", {record});
}

Text ServiceName() {
    Text name;
    LoadResourceString(name, ServiceNameString);
    return name;
}

const char16_t* ProtectionText(bool protectedDacl) { return protectedDacl ? u"protected" : u"not protected"; }

// --- Save ---

// `link` is the path itself or a folder on the way to it.
void RecordLink(win::MsiHandle install, const Text& path, const Text& link, Kind kind, StateRecordWriter& record) {
    if (link == path)
        LogInfo(install, "%s is a link (a junction or a symbolic link): its target's access list is not recorded, "
                         "and nothing is put back through it",
                {path});
    else
        LogInfo(install, "%s lies behind the link %s: its access list is not recorded, and nothing is put back "
                         "through it",
                {path, link});
    record.Add(kind, path, {});
}

// True when the access list itself was recorded.
bool RecordAccessList(win::MsiHandle install, const Text& path, Kind kind, StateRecordWriter& record) {
    const AccessListText read = ReadAccessList(path);
    if (read.error == 0 && read.link) {
        RecordLink(install, path, path, kind == Kind::AccessList ? Kind::Link : Kind::LinkBelow, record);
        return false;
    }
    if (kind == Kind::AccessListBelow && read.error != 0) {
        // Gone since the folder was listed, or not readable: nothing to put back.
        LogInfo(install, "The access list of %s could not be read (error %d): it will not be put back",
                         {path, read.error});
        return false;
    }
    if (read.error == win::ErrorFileNotFound || read.error == win::ErrorPathNotFound) {
        if (kind == Kind::AccessList) LogInfo(install, "%s does not exist: nothing to put back", {path});
        record.Add(Kind::Missing, path, {});
        return false;
    }
    if (read.error != 0) {
        LogInfo(install, "The access list of %s could not be read (error %d): it will not be put back",
                         {path, read.error});
        record.Add(Kind::Unreadable, path, UnsignedDecimalText(read.error));
        return false;
    }
    if (kind == Kind::AccessList)
        LogInfo(install, "Access list of %s (%s): %s", {path, ProtectionText(read.protectedDacl), read.sddl});
    record.Add(kind, path, read.sddl, read.protectedDacl, read.identity);
    return true;
}

// Every this many entries of a tree, the action data names the one at hand.
constexpr std::size_t EntriesPerAnnouncement = 256;

// Cancel heard by Save: it stops where it is, before anything has changed.
// `toolStopped`: heard by the runner, which has logged its own line.
struct SaveCancelled {
    bool toolStopped = false;
};

// Each file and folder under the target: its access list, or why it has none.
class TreeRecorder final : public TreeVisitor {
public:
    TreeRecorder(win::MsiHandle install, StateRecordWriter& record, ToolWatch& watch) noexcept
        : install_(install), record_(record), watch_(watch) {}
    void Visit(const Text& path, bool link) override {
        if (++visited_ % EntriesPerAnnouncement == 0 && !watch_.Announce(path)) throw SaveCancelled();
        if (link)
            RecordLink(install_, path, path, Kind::LinkBelow, record_);
        else
            RecordAccessList(install_, path, Kind::AccessListBelow, record_);
    }
    void Unlisted(const Text& folder, std::uint32_t error) override {
        LogInfo(install_, "The contents of %s could not be listed (error %d): their access lists will not be put back",
                {folder, error});
    }

private:
    win::MsiHandle install_;
    StateRecordWriter& record_;
    ToolWatch& watch_;
    std::size_t visited_ = 0;
};

void RecordTree(win::MsiHandle install, const Text& folder, StateRecordWriter& record, ToolWatch& watch) {
    const std::size_t before = record.Count();
    TreeRecorder recorder(install, record, watch);
    ForEachBelow(folder, recorder);
    LogInfo(install, "Access lists of %d files and folders under %s recorded",
            {static_cast<std::uint32_t>(record.Count() - before), folder});
}

// APPCMD prints "true" or "false"; for a pool that does not exist it exits
// with 1168 (ERROR_NOT_FOUND). Any other outcome reads nothing: "", with why.
struct PoolReading {
    Text value;  // "true", "false", "absent" or ""
    Text why;    // of a reading that failed: "APPCMD exited with code 5"
};

Text ToolOutcome(const ToolRun& run, TextView tool) {
    if (run.startError != 0) return FormatText("%s could not be started (%s)", {tool, ErrorWithText(run.startError)});
    if (run.timedOutAfter != 0)
        return FormatText("%s did not end within %s seconds", {tool, UnsignedDecimalText(run.timedOutAfter)});
    if (!run.exitKnown) return FormatText("%s's exit code is not known", {tool});
    return FormatText("%s exited with code %s", {tool, UnsignedDecimalText(run.exitCode)});
}

// Two lines are enough to tell an answer of one line from any other.
PoolReading ReadPool(win::MsiHandle install, const Text& windowsFolder, ToolWatch& watch) {
    const Text tool = JoinPath(windowsFolder, PoolTool);
    const ToolRun run = RunTool(install, tool.c_str(), PoolQuery, WaitUntilEnded, &watch, 2);
    if (run.cancelled) throw SaveCancelled{true};
    PoolReading reading;
    if (run.startError != 0 || !run.exitKnown || run.exitCode != 0) {
        if (run.startError == 0 && run.exitKnown && run.exitCode == win::ErrorNotFound)
            reading.value = u"absent";
        else
            reading.why = ToolOutcome(run, u"APPCMD");
    } else if (run.output.size() == 1) {
        const Text answer = TrimWhiteSpace(run.output[0]);
        if (answer == u"true" || answer == u"false") reading.value = answer;
    }
    if (reading.value.empty() && reading.why.empty()) reading.why = u"APPCMD answered neither true nor false";
    return reading;
}

void RecordPool(win::MsiHandle install, const Text& windowsFolder, StateRecordWriter& record, ToolWatch& watch) {
    watch.Announce(PoolName);
    const PoolReading reading = ReadPool(install, windowsFolder, watch);
    if (reading.value.empty()) {
        LogInfo(install, "The enable32BitAppOnWin64 of BrennowickAppPool could not be read (%s): it will not be put "
                         "back",
                {reading.why});
        return;
    }
    LogInfo(install, reading.value == u"absent"
                         ? Text(u"BrennowickAppPool does not exist: nothing to put back")
                         : FormatText("enable32BitAppOnWin64 of BrennowickAppPool: %s", {reading.value}));
    record.AddFirst(Kind::Pool, {}, reading.value);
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

void RecordService(win::MsiHandle install, StateRecordWriter& record, ToolWatch& watch) {
    const Text name = ServiceName();
    if (!watch.Announce(name)) throw SaveCancelled();
    const ServiceStatusReport status = QueryServiceRunState(name);
    if (status.state == ServiceRunState::Unknown)
        LogInfo(install, "The state of the service %s could not be read (error %d): it will not be put back",
                         {name, status.error});
    else
        LogInfo(install, "Service %s: %s", {name, StateWord(status.state)});
    record.AddFirst(Kind::Service, name, StateWord(status.state));
}

// An earlier installation that neither committed nor rolled back left its
// record (or word of a start): it must never be applied for this one. When
// it cannot be deleted, Save fails while nothing has been changed yet.
void DropEarlierRecord(win::MsiHandle install, const Text& record, const Text& word) {
    for (const Text* path : {&record, &word}) {
        std::uint32_t error = 0;
        if (DeleteStateFile(*path, error)) continue;
        LogInfo(install, "The earlier record %s could not be deleted (%s): it must not be put back for this "
                         "installation",
                {*path, ErrorWithText(error)});
        throw ActionErrorCode(error);
    }
}

std::uint32_t RecordState(win::MsiHandle install, const Text& installFolder, const Text& windowsFolder,
                          const Text& record, ToolWatch& watch);

std::uint32_t SaveState(win::MsiHandle install) {
    Text data = GetInstallerProperty(install, u"CustomActionData");
    const Text installFolder = PopToken(data);
    const Text windowsFolder = PopToken(data);
    const Text rollbackDisabled = PopToken(data);
    const Text timeout = FieldValue(data, u"BRENNOWICK_TOOL_TIMEOUT");
    const Text productCode = GetInstallerProperty(install, u"ProductCode");
    if (!IsProductCode(productCode)) {
        LogInfo(install, "ProductCode is \"%s\", which is no product code: refused with error 87", {productCode});
        throw ActionErrorCode(win::ErrorInvalidParameter);
    }
    RequireAbsolutePath(install, WindowsFolderField, windowsFolder);
    RequireNoQuotationMark(install, WindowsFolderField, windowsFolder);
    const Text record = StateRecordPath(windowsFolder, productCode);
    if (!rollbackDisabled.empty()) {
        win::DeleteFileW(record.c_str());  // an older record must not be put back later
        win::DeleteFileW(StartWordPath(windowsFolder, productCode).c_str());
    } else {
        // Whatever stops Save from here on, the rollback that follows finds
        // no record of an earlier installation to put back for this one.
        DropEarlierRecord(install, record, StartWordPath(windowsFolder, productCode));
    }
    const std::optional<std::uint32_t> limit = ToolTimeoutNamed(timeout);
    if (!limit) {
        RefuseToolTimeout(install, u"SaveMachineState", timeout, u"Nothing has been changed yet.");
        return ActionFailed;
    }
    if (!rollbackDisabled.empty()) {
        LogInfo(install, "Rollback is disabled (RollbackDisabled): the machine's state is not recorded");
        return ActionSucceeded;
    }
    RequireAbsolutePath(install, InstallFolderField, installFolder);
    ToolWatch watch(install, *limit);
    try {
        return RecordState(install, installFolder, windowsFolder, record, watch);
    } catch (const SaveCancelled& cancelled) {
        // A tool that was stopped has said so in the runner's own line.
        if (!cancelled.toolStopped)
            LogInfo(install, "Cancelled: SaveMachineState stopped while it recorded \"%s\"; nothing has been changed",
                    {watch.Target()});
        return ActionCancelled;
    }
}

// Records each target and what lies below, the pool and the service.
std::uint32_t RecordState(win::MsiHandle install, const Text& installFolder, const Text& windowsFolder,
                          const Text& record, ToolWatch& watch) {
    const bool is64BitWindows = ReadIsOs64Bit(install) == u"1";
    StateRecordWriter writer;
    for (const SecurityTarget& target : SecurityTargets(installFolder, windowsFolder, is64BitWindows)) {
        if (!watch.Announce(target.path)) throw SaveCancelled();
        // A folder on the way that is a link would lead the read elsewhere.
        if (const LinkOnTheWay link = FirstLinkOnTheWay(installFolder, target.path, false);
            link.error == 0 && !link.path.empty() && link.path != target.path) {
            RecordLink(install, target.path, link.path, Kind::Link, writer);
            continue;
        }
        if (RecordAccessList(install, target.path, Kind::AccessList, writer) && target.recursive)
            RecordTree(install, target.path, writer, watch);
    }
    if (is64BitWindows) RecordPool(install, windowsFolder, writer, watch);
    RecordService(install, writer, watch);

    const std::string& bytes = writer.Finish();
    if (bytes.size() > LargestRecord) {
        ShowInstallerMessage(install,
                             FormatText("SaveMachineState: the record of the machine's state would hold %s entries "
                                        "in %s bytes, more than the %s bytes that a rollback reads. Nothing has "
                                        "been changed yet: the installation stops here.",
                                        {UnsignedDecimalText(static_cast<std::uint32_t>(writer.Count())),
                                         UnsignedDecimalText(static_cast<std::uint32_t>(bytes.size())),
                                         UnsignedDecimalText(static_cast<std::uint32_t>(LargestRecord))}),
                             win::InstallMessageError | win::MbIconError);
        return ActionFailed;
    }
    const FileFailure failure = WriteFileWhole(record, bytes);
    if (failure.function != nullptr) {
        LogInfo(install, "The record of the machine's state could not be written to %s: %s failed with error %d",
                         {record, failure.function, failure.error});
        throw ActionErrorCode(failure.error);
    }
    LogInfo(install, "The machine's state is recorded in %s (%d entries)",
                     {record, static_cast<std::uint32_t>(writer.Count())});
    return ActionSucceeded;
}

// --- Restore ---

bool SamePath(TextView a, TextView b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] + 32) : a[i];
        const char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? static_cast<char16_t>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// Puts back the access lists: each target with a line of its own; the files
// and folders under the recursive target in one line that counts them, with
// a line for each that is not put back. A file or folder that is a target
// of its own is put back as that target only.
class AccessListSteps {
public:
    AccessListSteps(win::MsiHandle install, const std::vector<StateEntry>& entries, ToolWatch& watch)
        : install_(install), watch_(watch) {
        for (const StateEntry& entry : entries)
            if (entry.kind != Kind::AccessListBelow && entry.kind != Kind::LinkBelow) targets_.push_back(&entry.path);
    }
    ~AccessListSteps() { EndTree(); }

    void Step(const StateEntry& entry) {
        if (entry.kind != Kind::AccessListBelow && entry.kind != Kind::LinkBelow) {
            Target(entry);
            return;
        }
        for (const Text* target : targets_)
            if (SamePath(*target, entry.path)) return;
        if (++below_ % EntriesPerAnnouncement == 0) watch_.Announce(entry.path);
        if (entry.kind == Kind::LinkBelow) {
            ++belowLinks_;
            return;
        }
        const PutBackOutcome outcome = PutBackAccessList(entry.path, entry.value, entry.protectedDacl, entry.identity);
        if (outcome.result == PutBackResult::PutBack) ++belowPutBack_;
        if (outcome.result == PutBackResult::Unchanged) ++belowUnchanged_;
        if (outcome.result != PutBackResult::PutBack && outcome.result != PutBackResult::Unchanged) LogNotPutBack(entry, outcome);
    }

private:
    void Target(const StateEntry& entry) {
        EndTree();
        tree_ = entry.path;
        watch_.Announce(entry.path);
        if (entry.kind == Kind::Missing) {
            LogInfo(install_, "%s did not exist before: left as it is", {entry.path});
            return;
        }
        if (entry.kind == Kind::Unreadable) {
            LogInfo(install_, "The access list of %s was not recorded (error %s): left as it is",
                              {entry.path, entry.value});
            return;
        }
        if (entry.kind == Kind::Link) {
            LogInfo(install_, "%s was a link before (a junction or a symbolic link): left as it is", {entry.path});
            return;
        }
        const PutBackOutcome outcome = PutBackAccessList(entry.path, entry.value, entry.protectedDacl, entry.identity);
        if (outcome.result == PutBackResult::PutBack)
            LogInfo(install_, "Put back the access list of %s (%s): %s",
                              {entry.path, ProtectionText(entry.protectedDacl), entry.value});
        else if (outcome.result == PutBackResult::Unchanged)
            LogInfo(install_, "The access list of %s is as recorded: left as it is", {entry.path});
        else
            LogNotPutBack(entry, outcome);
    }

    void LogNotPutBack(const StateEntry& entry, const PutBackOutcome& outcome) {
        if (outcome.result == PutBackResult::Link)
            LogInfo(install_, "Could not put back the access list of %s: it is a link now (a junction or a symbolic "
                              "link), and nothing is written through a link",
                    {entry.path});
        else if (outcome.result == PutBackResult::Replaced)
            LogInfo(install_, "Could not put back the access list of %s: it is not the file or folder whose list was "
                              "recorded, and is left as it is",
                    {entry.path});
        else
            LogInfo(install_, "Could not put back the access list of %s (%s): %s: %s",
                    {entry.path, ProtectionText(entry.protectedDacl), entry.value, ErrorWithText(outcome.error)});
    }

    void EndTree() {
        if (below_ == 0) return;
        const std::size_t notPutBack = below_ - belowPutBack_ - belowUnchanged_ - belowLinks_;
        LogInfo(install_, "Access lists of %d files and folders under %s: %d put back, %d already as recorded, "
                          "%d links left as they are, %d could not be put back",
                {static_cast<std::uint32_t>(below_), tree_, static_cast<std::uint32_t>(belowPutBack_),
                 static_cast<std::uint32_t>(belowUnchanged_), static_cast<std::uint32_t>(belowLinks_),
                 static_cast<std::uint32_t>(notPutBack)});
        below_ = belowPutBack_ = belowUnchanged_ = belowLinks_ = 0;
    }

    win::MsiHandle install_;
    ToolWatch& watch_;
    std::vector<const Text*> targets_;
    Text tree_;
    std::size_t below_ = 0;
    std::size_t belowPutBack_ = 0;
    std::size_t belowUnchanged_ = 0;
    std::size_t belowLinks_ = 0;
};

// The flag is set only when it differs from the recorded value.
void RestorePool(win::MsiHandle install, const Text& windowsFolder, const StateEntry& entry, ToolWatch& watch) {
    if (entry.value == u"absent") {
        LogInfo(install, "BrennowickAppPool did not exist before: left as it is");
        return;
    }
    if (ReadPool(install, windowsFolder, watch).value == entry.value) {
        LogInfo(install, "enable32BitAppOnWin64 of BrennowickAppPool is %s, as recorded: left as it is", {entry.value});
        return;
    }
    const Text tool = JoinPath(windowsFolder, PoolTool);
    const Text arguments = FormatText("set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:%s", {entry.value});
    const ToolRun run = RunTool(install, tool.c_str(), arguments.c_str(), WaitUntilEnded, &watch, 0);
    if (run.startError == 0 && run.exitKnown && run.exitCode == 0)
        LogInfo(install, "Put back enable32BitAppOnWin64 of BrennowickAppPool as %s", {entry.value});
    else
        LogInfo(install, "Could not put back enable32BitAppOnWin64 of BrennowickAppPool as %s: %s",
                {entry.value, ToolOutcome(run, u"APPCMD")});
}

// A service that was running, starting or stopping before is left as it
// is; one that was not is stopped again only when this installation started
// it (StartRequiredServices left word of the start).
void RestoreService(win::MsiHandle install, const StateEntry& entry, bool startedHere, ToolWatch& watch) {
    if (entry.value == u"running" || entry.value == u"pending" || entry.value == u"unknown") {
        LogInfo(install, "Service %s was %s before: left as it is", {entry.path, entry.value});
        return;
    }
    if (!startedHere) {
        LogInfo(install, "Service %s was %s before, and this installation did not start it: left as it is",
                {entry.path, entry.value});
        return;
    }
    const ServiceStatusReport now = QueryServiceRunState(entry.path);
    if (now.state != ServiceRunState::Running && now.state != ServiceRunState::Pending) {
        LogInfo(install, "Service %s is not running, as before: left as it is", {entry.path});
        return;
    }
    const Text command = FormatText("net stop \"%s\"", {entry.path});
    watch.Announce(entry.path);
    const ToolRun run = RunTool(install, nullptr, command.c_str(), WaitUntilEnded, &watch, 0);
    const ServiceStatusReport after = QueryServiceRunState(entry.path);
    const bool stopped = after.state == ServiceRunState::Stopped || after.state == ServiceRunState::Missing;
    LogInfo(install, stopped ? u"Put back the service %s as not running: %s, the service is %s now"
                             : u"Could not put back the service %s as not running: %s, the service is %s now",
            {entry.path, ToolOutcome(run, u"net"), StateWord(after.state)});
}

// Where the entries are put back: the access-list steps only while the
// access lists are.
struct PutBackPlace {
    win::MsiHandle install;
    const Text& windowsFolder;
    AccessListSteps* steps;
    bool startedHere;
    ToolWatch& watch;
};

void PutBack(const PutBackPlace& place, const StateEntry& entry) {
    switch (entry.kind) {
        case Kind::AccessListBelow:
        case Kind::AccessList:
        case Kind::Missing:
        case Kind::Unreadable:
        case Kind::Link:
        case Kind::LinkBelow: place.steps->Step(entry); break;
        case Kind::Pool:
            place.watch.Announce(PoolName);
            RestorePool(place.install, place.windowsFolder, entry, place.watch);
            break;
        case Kind::Service: RestoreService(place.install, entry, place.startedHere, place.watch); break;
    }
}

// One step that fails (memory, a string) is logged; the rest go on.
void Guarded(const PutBackPlace& place, TextView what, const StateEntry& entry) noexcept {
    try {
        PutBack(place, entry);
    } catch (...) {
        const std::uint32_t error = CurrentFailureNumber();
        try {
            LogInfo(place.install, "Could not put back %s: error %d", {what, error});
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
            "Warning: %s ran as an ordinary action, not as a %s action (its CustomAction type lacks the %s bit, "
            "as wixl writes it), so this installation cannot be rolled back. Fix the package: give %s the type %s",
            {action, kind, kind, action, type});
}

std::uint32_t RestoreState(win::MsiHandle install) {
    if (!win::MsiGetMode(install, win::MsiRunModeRollback)) {
        WarnNotScheduled(install, u"RestoreMachineState", u"rollback", u"3393");
        return ActionSucceeded;
    }
    Text data = GetInstallerProperty(install, u"CustomActionData");
    const Text windowsFolder = PopToken(data);
    const Text productCode = GetInstallerProperty(install, u"ProductCode");
    const Text record = RecordPath(install, windowsFolder, productCode);
    if (record.empty()) return ActionSucceeded;
    // A rollback cannot be cancelled, and it never fails: a limit that names
    // none is no limit.
    const Text timeout = FieldValue(data, u"BRENNOWICK_TOOL_TIMEOUT");
    std::optional<std::uint32_t> limit = ToolTimeoutNamed(timeout);
    if (!limit) {
        LogInfo(install, "BRENNOWICK_TOOL_TIMEOUT is \"%s\", which is no time limit: the tools run without one",
                {timeout});
        limit = 0;
    }
    ToolWatch watch(install, *limit, false);
    std::string bytes;
    if (const std::uint32_t error = ReadFileUpTo(record, LargestRecord, bytes); error != 0) {
        LogInfo(install, "No record of the machine's state could be read from %s (error %d): nothing is put back",
                         {record, error});
        return ActionSucceeded;
    }
    const ParsedStateRecord parsed = ParseStateRecord(bytes);
    bytes = std::string();
    const Text word = StartWordPath(windowsFolder, productCode);
    if (!parsed.recognized) {
        LogInfo(install, "%s is not a record of the machine's state that this library reads: nothing is put back",
                         {record});
    } else {
        if (parsed.damagedLines != 0)
            LogInfo(install, "%d lines of the record %s are damaged, the first at line %d: they are left out",
                             {static_cast<std::uint32_t>(parsed.damagedLines), record,
                              static_cast<std::uint32_t>(parsed.firstDamagedLine)});
        if (!parsed.complete)
            LogInfo(install, "The record %s is not complete: putting back the %d entries it holds",
                             {record, static_cast<std::uint32_t>(parsed.entries.size())});
        {
            AccessListSteps steps(install, parsed.entries, watch);
            const PutBackPlace place{install, windowsFolder, &steps, false, watch};
            for (const StateEntry& entry : parsed.entries) {
                if (entry.kind != Kind::Pool && entry.kind != Kind::Service) Guarded(place, entry.path, entry);
            }
        }
        std::string started;
        const PutBackPlace place{install, windowsFolder, nullptr, ReadFileUpTo(word, 64, started) == 0, watch};
        for (const StateEntry& entry : parsed.entries) {
            if (entry.kind == Kind::Pool)
                Guarded(place, u"BrennowickAppPool", entry);
            else if (entry.kind == Kind::Service)
                Guarded(place, entry.path, entry);
        }
    }
    std::uint32_t ignored = 0;
    DeleteStateFile(word, ignored);
    LogRecordDeleted(install, record);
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
    std::uint32_t ignored = 0;
    DeleteStateFile(StartWordPath(windowsFolder, productCode), ignored);
    LogRecordDeleted(install, record);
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
