// Restore and Forget: the record put back, then deleted, each with its
// summary line.
#include "../ActionEntry.h"
#include "../ServiceState.h"
#include "../SessionServices.h"
#include "MachineStateSteps.h"
#include "ObjectEntries.h"
#include "StateRecordFile.h"
#include "StateTools.h"

namespace ca {
namespace {

using Kind = StateEntry::Kind;
using Object = StateEntry::Object;

Text EntriesText(const Text& entries) { return entries.empty() ? Text(u"none") : entries; }

// The entries of the access lists, target by target: each target with a line
// of its own; the objects of a tree in one line that counts them, with a
// line for each that is not put back (an object removed with the folder
// that held it is counted, not named again).
class AccessListSteps {
public:
    AccessListSteps(win::MsiHandle install, ToolWatch& watch, RollbackTally& tally)
        : install_(install), watch_(watch), total_(tally) {}
    ~AccessListSteps() { EndTree(); }

    void Step(const StateEntry& entry) {
        if (entry.kind == Kind::Below) {
            Below(entry);
            return;
        }
        EndTree();
        if (base_.empty()) base_ = entry.path;  // the install folder, the first target
        target_ = entry.kind == Kind::Target ? entry.path : Text();
        removedFolder_.clear();
        watch_.Announce(entry.path);
        Target(entry);
    }

private:
    void Target(const StateEntry& entry) {
        if (entry.kind == Kind::Missing) {
            LogInfo(install_, "%s did not exist before: left as it is", {entry.path});
            ++total_.leftAlone;
            return;
        }
        if (entry.kind == Kind::Unreadable) {
            LogInfo(install_, "The entries of %s were not recorded (error %s): left as it is",
                    {entry.path, entry.value});
            ++total_.leftAlone;
            return;
        }
        if (entry.object == Object::Link || entry.object == Object::BehindLink || entry.object == Object::MultiName) {
            LogInfo(install_, entry.object == Object::MultiName
                                  ? "%s had more than one name before (a hard link): left as it is"
                                  : entry.object == Object::Link
                                        ? "%s was a link before (a junction or a symbolic link): left as it is"
                                        : "%s lay behind a link before: left as it is",
                    {entry.path});
            ++total_.leftAlone;
            return;
        }
        const PutBackOutcome outcome = PutBackObjectEntries(base_, entry.path, entry);
        Count(outcome.result, total_);
        switch (outcome.result) {
            case PutBackResult::PutBack:
                LogInfo(install_, "Put back the entries of %s on %s as recorded: %s",
                        {GrantedAccountsText, entry.path, EntriesText(entry.value)});
                break;
            case PutBackResult::Unchanged:
                LogInfo(install_, "The entries of %s on %s are as recorded: left as they are",
                        {GrantedAccountsText, entry.path});
                break;
            default: LogNotPutBack(entry.path, entry, outcome);
        }
    }

    void Below(const StateEntry& entry) {
        if (target_.empty()) return;  // the reader takes no such line
        const Text path = JoinPath(target_, entry.path);
        if (++below_ % ObjectsPerAnnouncement == 0) watch_.Announce(path);
        if (entry.object == Object::Link || entry.object == Object::MultiName) {
            ++tree_.leftAlone;
            return;
        }
        const PutBackOutcome outcome = PutBackObjectEntries(target_, path, entry);
        Count(outcome.result, tree_);
        if (outcome.result == PutBackResult::PutBack || outcome.result == PutBackResult::Unchanged) return;
        if (outcome.result == PutBackResult::Removed) {
            if (!removedFolder_.empty() && path.size() > removedFolder_.size() &&
                path.compare(0, removedFolder_.size(), removedFolder_) == 0 && path[removedFolder_.size()] == u'\\')
                return;
            if (entry.object == Object::Folder) removedFolder_ = path;
        }
        LogNotPutBack(path, entry, outcome);
    }

    static void Count(PutBackResult result, RollbackTally& tally) {
        switch (result) {
            case PutBackResult::PutBack: ++tally.putBack; break;
            case PutBackResult::Unchanged: ++tally.asRecorded; break;
            case PutBackResult::NotSet: ++tally.wouldPutBack; break;
            case PutBackResult::Link:
            case PutBackResult::MoreNames:
            case PutBackResult::Replaced: ++tally.leftAlone; break;
            case PutBackResult::Removed: ++tally.removed; break;
            case PutBackResult::Differs:
            case PutBackResult::Failed: ++tally.notPutBack; break;
        }
    }

    void LogNotPutBack(const Text& path, const StateEntry& entry, const PutBackOutcome& outcome) {
        switch (outcome.result) {
            case PutBackResult::NotSet:
                LogInfo(install_, "would put back the entries of %s on %s as recorded: %s (not set: dry run)",
                        {GrantedAccountsText, path, EntriesText(entry.value)});
                break;
            case PutBackResult::Link:
                LogInfo(install_, "%s is a link now, or lies behind one: left as it is, since nothing is written "
                                  "through a link",
                        {path});
                break;
            case PutBackResult::MoreNames:
                LogInfo(install_, "%s has more than one name now (a hard link), and its one access list is also "
                                  "that of its other names: left as it is",
                        {path});
                break;
            case PutBackResult::Replaced:
                LogInfo(install_, "%s is not the file or folder that was recorded: left as it is", {path});
                break;
            case PutBackResult::Removed:
                LogInfo(install_, entry.object == Object::Folder
                                      ? "%s is no longer there, with what it held: nothing to put back"
                                      : "%s is no longer there: nothing to put back",
                        {path});
                break;
            case PutBackResult::Differs:
                LogInfo(install_, "Could not put back the entries of %s on %s: the list reads back "
                                  "otherwise than it was set",
                        {GrantedAccountsText, path});
                break;
            default:
                LogInfo(install_, "Could not put back the entries of %s on %s (%s): %s",
                        {GrantedAccountsText, path, EntriesText(entry.value), ErrorWithText(outcome.error)});
        }
    }

    void EndTree() {
        const std::size_t count = tree_.putBack + tree_.asRecorded + tree_.leftAlone + tree_.removed +
                                  tree_.notPutBack + tree_.wouldPutBack;
        if (count == 0) return;
        const auto n = [](std::size_t value) { return static_cast<std::uint32_t>(value); };
        const Text would =
            tree_.wouldPutBack == 0 ? Text() : FormatText(", %d would be put back (dry run)", {n(tree_.wouldPutBack)});
        LogInfo(install_, "%d files and folders under %s: %d put back, %d already as recorded, %d left alone, "
                          "%d no longer there, %d could not be put back%s",
                {n(count), target_, n(tree_.putBack), n(tree_.asRecorded), n(tree_.leftAlone), n(tree_.removed),
                 n(tree_.notPutBack), would});
        total_.putBack += tree_.putBack;
        total_.asRecorded += tree_.asRecorded;
        total_.leftAlone += tree_.leftAlone;
        total_.removed += tree_.removed;
        total_.notPutBack += tree_.notPutBack;
        total_.wouldPutBack += tree_.wouldPutBack;
        tree_ = RollbackTally();
        below_ = 0;
    }

    win::MsiHandle install_;
    ToolWatch& watch_;
    RollbackTally& total_;
    RollbackTally tree_;
    Text base_;           // the first target, the install folder: the others are walked to from it
    Text target_;         // the target whose tree the `below` entries are of
    Text removedFolder_;  // the last folder of the tree found removed
    std::size_t below_ = 0;
};

// The flag is set only when it differs from the recorded value.
void RestorePool(win::MsiHandle install, const Text& windowsFolder, const StateEntry& entry, ToolWatch& watch,
                 RollbackTally& tally) {
    if (entry.value == u"absent") {
        LogInfo(install, "BrennowickAppPool did not exist before: left as it is");
        ++tally.leftAlone;
        return;
    }
    const PoolReading reading = ReadPool(install, windowsFolder, watch);
    if (reading.pretended) {
        LogInfo(install, "would put back enable32BitAppOnWin64 of BrennowickAppPool as %s (not read: dry run)",
                {entry.value});
        ++tally.wouldPutBack;
        return;
    }
    if (reading.value == entry.value) {
        LogInfo(install, "enable32BitAppOnWin64 of BrennowickAppPool is %s, as recorded: left as it is", {entry.value});
        ++tally.asRecorded;
        return;
    }
    const ToolRun run = SetPool(install, windowsFolder, entry.value, watch);
    if (run.startError == 0 && run.exitKnown && run.exitCode == 0) {
        LogInfo(install, "Put back enable32BitAppOnWin64 of BrennowickAppPool as %s", {entry.value});
        ++tally.putBack;
    } else {
        LogInfo(install, "Could not put back enable32BitAppOnWin64 of BrennowickAppPool as %s: %s",
                {entry.value, ToolOutcome(run, u"APPCMD")});
        ++tally.notPutBack;
    }
}

// A service that was running, starting or stopping before is left as it
// is; one that was not is stopped again only when this installation started
// it (StartRequiredServices left word of the start).
void RestoreService(win::MsiHandle install, const StateEntry& entry, bool startedHere, ToolWatch& watch,
                    RollbackTally& tally) {
    if (entry.value == u"running" || entry.value == u"pending" || entry.value == u"unknown") {
        LogInfo(install, "Service %s was %s before: left as it is", {entry.path, entry.value});
        ++tally.leftAlone;
        return;
    }
    if (!startedHere) {
        LogInfo(install, "Service %s was %s before, and this installation did not start it: left as it is",
                {entry.path, entry.value});
        ++tally.leftAlone;
        return;
    }
    const ServiceStatusReport now = QueryServiceRunState(entry.path);
    if (now.state != ServiceRunState::Running && now.state != ServiceRunState::Pending) {
        LogInfo(install, "Service %s is not running, as before: left as it is", {entry.path});
        ++tally.asRecorded;
        return;
    }
    const Text command = FormatText("net stop \"%s\"", {entry.path});
    watch.Announce(entry.path);
    const ToolRun run = RunTool(install, nullptr, command.c_str(), WaitUntilEnded, &watch, 0);
    if (run.pretended) {
        LogInfo(install, "would put back the service %s as not running (net stop not run: dry run)", {entry.path});
        ++tally.wouldPutBack;
        return;
    }
    const ServiceStatusReport after = QueryServiceRunState(entry.path);
    const bool stopped = after.state == ServiceRunState::Stopped || after.state == ServiceRunState::Missing;
    LogInfo(install, stopped ? u"Put back the service %s as not running: %s, the service is %s now"
                             : u"Could not put back the service %s as not running: %s, the service is %s now",
            {entry.path, ToolOutcome(run, u"net"), StateWord(after.state)});
    ++(stopped ? tally.putBack : tally.notPutBack);
}

// One step that fails (memory, a string) is logged and counted; the rest go on.
template <class Step> void Guarded(win::MsiHandle install, TextView what, RollbackTally& tally, Step&& step) noexcept {
    try {
        step();
    } catch (...) {
        const std::uint32_t error = CurrentFailureNumber();
        ++tally.notPutBack;
        try {
            LogInfo(install, "Could not put back %s: error %d", {what, error});
        } catch (...) {
        }
    }
}

const char* EndText(RecordEnd end) {
    switch (end) {
        case RecordEnd::Deleted: return "the record %s is deleted";
        case RecordEnd::NoneThere: return "there is no record %s";
        case RecordEnd::Kept: return "the record %s is kept (dry run)";
        case RecordEnd::NotRead: return "the record %s could not be read, and is kept";
        case RecordEnd::NotDeleted: break;
    }
    return "the record %s could not be deleted";
}

}  // namespace

void PutBackState(win::MsiHandle install, const Text& windowsFolder, const std::vector<StateEntry>& entries,
                  bool startedHere, ToolWatch& watch, RollbackTally& tally) {
    {
        AccessListSteps steps(install, watch, tally);
        for (const StateEntry& entry : entries)
            if (entry.kind != Kind::Pool && entry.kind != Kind::Service)
                Guarded(install, entry.path, tally, [&] { steps.Step(entry); });
    }
    for (const StateEntry& entry : entries) {
        if (entry.kind == Kind::Pool) {
            Guarded(install, PoolName, tally, [&] {
                watch.Announce(PoolName);
                RestorePool(install, windowsFolder, entry, watch, tally);
            });
        } else if (entry.kind == Kind::Service) {
            Guarded(install, entry.path, tally, [&] { RestoreService(install, entry, startedHere, watch, tally); });
        }
    }
}

void RollBack(win::MsiHandle install, const Text& windowsFolder, const Text& record, const Text& word,
              ToolWatch& watch) {
    RollbackTally tally;
    std::string bytes;
    if (const std::uint32_t error = ReadFileUpTo(record, LargestStateRecord, bytes); error != 0) {
        LogInfo(install, "No record of the machine's state could be read from %s (error %d): nothing is put back",
                {record, error});
        const bool none = error == win::ErrorFileNotFound || error == win::ErrorPathNotFound;
        LogRollbackSummary(install, tally, record, none ? RecordEnd::NoneThere : RecordEnd::NotRead);
        return;
    }
    const ParsedStateRecord parsed = ParseStateRecord(bytes);
    bytes = std::string();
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
        std::string started;
        const bool startedHere = ReadFileUpTo(word, 64, started) == 0;
        PutBackState(install, windowsFolder, parsed.entries, startedHere, watch, tally);
    }
    std::uint32_t ignored = 0;
    DeleteStateFile(word, ignored);
    LogRollbackSummary(install, tally, record, EndRecord(install, record));
}

RecordEnd EndRecord(win::MsiHandle install, const Text& record) {
    if (const std::uint32_t error = FileThere(record); error == win::ErrorFileNotFound || error == win::ErrorPathNotFound) {
        LogInfo(install, "There is no record %s to delete", {record});
        return RecordEnd::NoneThere;
    }
    std::uint32_t error = 0;
    if (!DeleteStateFile(record, error)) {
        LogInfo(install, "Could not delete the record %s: %s", {record, ErrorWithText(error)});
        return RecordEnd::NotDeleted;
    }
    if (FileThere(record) == 0) {
        LogInfo(install, "would delete the record %s (not deleted: dry run)", {record});
        return RecordEnd::Kept;
    }
    LogInfo(install, "Deleted the record %s", {record});
    return RecordEnd::Deleted;
}

void LogRollbackSummary(win::MsiHandle install, const RollbackTally& tally, const Text& record, RecordEnd end) {
    const auto n = [](std::size_t value) { return static_cast<std::uint32_t>(value); };
    const Text would =
        tally.wouldPutBack == 0 ? Text() : FormatText(", %d would be put back (dry run)", {n(tally.wouldPutBack)});
    LogInfo(install, "Rollback of the machine's state: %d put back, %d already as recorded, %d left alone, "
                     "%d no longer there, %d could not be put back%s; %s",
            {n(tally.putBack), n(tally.asRecorded), n(tally.leftAlone), n(tally.removed), n(tally.notPutBack), would,
             FormatText(EndText(end), {record})});
}

void LogCommitSummary(win::MsiHandle install, const Text& record, RecordEnd end) {
    LogInfo(install, "Commit of the machine's state: the installation is complete and nothing is put back; %s",
            {FormatText(EndText(end), {record})});
}

}  // namespace ca
