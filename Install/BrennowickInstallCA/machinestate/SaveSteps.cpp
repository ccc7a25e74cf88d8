// Save: what the configuration actions may change, recorded before they run.
#include "../ActionEntry.h"
#include "../ServiceState.h"
#include "../SessionServices.h"
#include "../actions/DeferredRunInputs.h"
#include "MachineStateSteps.h"
#include "ObjectEntries.h"
#include "../security/SecurityTargets.h"
#include "StateRecordFile.h"
#include "StateTools.h"

namespace ca {
namespace {

using Kind = StateEntry::Kind;
using Object = StateEntry::Object;

bool SamePath(TextView a, TextView b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] + 32) : a[i];
        const char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? static_cast<char16_t>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

const char16_t* ObjectWord(Object object) { return object == Object::Folder ? u"folder" : u"file"; }

Text EntriesText(const Text& entries) { return entries.empty() ? Text(u"none") : entries; }

// Each file and folder under a target, but those that are targets of their
// own: its entries, or why it has none.
class TreeRecorder final : public ObjectVisitor {
public:
    TreeRecorder(win::MsiHandle install, const Text& tree, const std::vector<SecurityTarget>& targets,
                 StateRecordWriter& writer, ToolWatch& watch) noexcept
        : install_(install), tree_(tree), targets_(targets), writer_(writer), watch_(watch) {}

    bool Visit(OpenObject& object) override {
        for (const SecurityTarget& target : targets_)
            if (SamePath(target.path, object.path)) return true;
        if (++visited_ % ObjectsPerAnnouncement == 0 && !watch_.Announce(object.path)) {
            cancelled_ = true;
            return false;
        }
        StateEntry entry;
        entry.kind = Kind::Below;
        entry.path = RelativePath(object.path);
        if (const std::uint32_t error = ReadObjectEntries(object, entry); error != 0)
            return Failed(object.path, error);
        if (entry.object == Object::Link || entry.object == Object::MultiName)
            LogInfo(install_, "%s %s: nothing is put back on it", {object.path, LeftAloneReason(object.Why())});
        writer_.Add(entry);
        ++recorded_;
        return true;
    }
    bool Failed(const Text& path, std::uint32_t error) override {
        // Gone since its folder was listed, or not readable: nothing to put back.
        LogInfo(install_, "%s could not be read (%s): its entries will not be put back", {path, ErrorWithText(error)});
        ++unreadable_;
        return true;
    }
    // The tree's line; throws SaveCancelled when Cancel ended the walk.
    void End() const {
        if (cancelled_) throw SaveCancelled();
        if (unreadable_ == 0)
            LogInfo(install_, "Recorded %d files and folders under %s", {static_cast<std::uint32_t>(recorded_), tree_});
        else
            LogInfo(install_, "Recorded %d files and folders under %s; %d could not be read",
                    {static_cast<std::uint32_t>(recorded_), tree_, static_cast<std::uint32_t>(unreadable_)});
    }

private:
    Text RelativePath(const Text& path) const {
        std::size_t start = tree_.size();
        while (start < path.size() && path[start] == u'\\') ++start;
        return path.substr(start);
    }

    win::MsiHandle install_;
    const Text& tree_;
    const std::vector<SecurityTarget>& targets_;
    StateRecordWriter& writer_;
    ToolWatch& watch_;
    std::size_t visited_ = 0;
    std::size_t recorded_ = 0;
    std::size_t unreadable_ = 0;
    bool cancelled_ = false;
};

// A target and, for the recursive one, its tree, with a line for each.
void RecordTarget(win::MsiHandle install, const Text& installFolder, const SecurityTarget& target,
                  const std::vector<SecurityTarget>& targets, StateRecordWriter& writer, ToolWatch& watch) {
    StateEntry entry;
    entry.kind = Kind::Target;
    entry.path = target.path;
    WalkOutcome reached;
    const std::uint32_t error =
        ReadTargetEntries(installFolder, entry, reached, target.recursive ? win::FileListDirectory : 0);
    writer.Add(entry);
    if (entry.kind == Kind::Missing) {
        LogInfo(install, "%s does not exist: nothing to put back", {target.path});
        return;
    }
    if (entry.kind == Kind::Unreadable) {
        LogInfo(install, "The entries of %s could not be read (%s): they will not be put back",
                {reached.Reached() ? target.path : reached.stoppedAt, ErrorWithText(error)});
        return;
    }
    if (entry.object == Object::BehindLink) {
        LogInfo(install, "%s lies behind %s, which %s: it is not recorded, and nothing is put back through it",
                {target.path, reached.stoppedAt, LeftAloneReason(reached.why)});
        return;
    }
    if (entry.object == Object::Link || entry.object == Object::MultiName) {
        LogInfo(install, "%s %s: it is not recorded, and nothing is put back on it",
                {target.path, LeftAloneReason(reached.Reached() ? reached.object.Why() : reached.why)});
        return;
    }
    LogInfo(install, "Recorded %s (%s): the entries of %s: %s",
            {target.path, ObjectWord(entry.object), GrantedAccountsText, EntriesText(entry.value)});
    if (!target.recursive || entry.object != Object::Folder) return;
    TreeRecorder recorder(install, target.path, targets, writer, watch);
    WalkBelow(reached.object, 0, recorder);
    recorder.End();
}

void RecordPool(win::MsiHandle install, const Text& windowsFolder, ToolWatch& watch, StateRecording& recording) {
    watch.Announce(PoolName);
    const PoolReading reading = ReadPool(install, windowsFolder, watch);
    if (reading.cancelled) throw SaveCancelled{true};
    if (reading.pretended) {
        LogInfo(install, "would record enable32BitAppOnWin64 of BrennowickAppPool (not read: dry run)");
        ++recording.notRead;
        return;
    }
    if (reading.value.empty()) {
        LogInfo(install, "The enable32BitAppOnWin64 of BrennowickAppPool could not be read (%s): it will not be put "
                         "back",
                {reading.why});
        return;
    }
    LogInfo(install, reading.value == u"absent"
                         ? Text(u"BrennowickAppPool does not exist: nothing to put back")
                         : FormatText("enable32BitAppOnWin64 of BrennowickAppPool: %s", {reading.value}));
    StateEntry entry;
    entry.kind = Kind::Pool;
    entry.value = reading.value;
    recording.writer.AddFirst(entry);
}

void RecordService(win::MsiHandle install, ToolWatch& watch, StateRecordWriter& writer) {
    const Text name = ServiceName();
    if (!watch.Announce(name)) throw SaveCancelled();
    const ServiceStatusReport status = QueryServiceRunState(name);
    if (status.state == ServiceRunState::Unknown)
        LogInfo(install, "The state of the service %s could not be read (error %d): it will not be put back",
                         {name, status.error});
    else
        LogInfo(install, "Service %s: %s", {name, StateWord(status.state)});
    StateEntry entry;
    entry.kind = Kind::Service;
    entry.path = name;
    entry.value = StateWord(status.state);
    writer.AddFirst(entry);
}

}  // namespace

void RecordState(win::MsiHandle install, const Text& installFolder, const Text& windowsFolder, ToolWatch& watch,
                 StateRecording& recording) {
    const bool is64BitWindows = ReadIsOs64Bit(install) == u"1";
    const std::vector<SecurityTarget> targets = SecurityTargets(installFolder, windowsFolder, is64BitWindows);
    for (const SecurityTarget& target : targets) {
        if (!watch.Announce(target.path)) throw SaveCancelled();
        RecordTarget(install, installFolder, target, targets, recording.writer, watch);
    }
    if (is64BitWindows) RecordPool(install, windowsFolder, watch, recording);
    RecordService(install, watch, recording.writer);
}

std::uint32_t WriteStateRecord(win::MsiHandle install, const Text& record, StateRecording& recording) {
    const auto entries = static_cast<std::uint32_t>(recording.writer.Count() + recording.notRead);
    const std::string& bytes = recording.writer.Finish();
    if (bytes.size() > LargestStateRecord) {
        ShowInstallerMessage(install,
                             FormatText("SaveMachineState: the record of the machine's state would hold %s entries "
                                        "in %s bytes, more than the %s bytes that a rollback reads. Nothing has "
                                        "been changed yet: the installation stops here.",
                                        {UnsignedDecimalText(entries),
                                         UnsignedDecimalText(static_cast<std::uint32_t>(bytes.size())),
                                         UnsignedDecimalText(static_cast<std::uint32_t>(LargestStateRecord))}),
                             win::InstallMessageError | win::MbIconError);
        return ActionFailed;
    }
    const FileFailure failure = WriteFileWhole(record, bytes);
    if (failure.function != nullptr) {
        LogInfo(install, "The record of the machine's state could not be written to %s: %s failed with error %d",
                         {record, failure.function, failure.error});
        throw ActionErrorCode(failure.error);
    }
    // A write that answered success and left nothing (a dry run's) is not
    // called a record.
    std::string written;
    const std::uint32_t error = ReadFileUpTo(record, bytes.size() + 1, written);
    if (error != 0 && error != win::ErrorFileNotFound && error != win::ErrorPathNotFound) {
        LogInfo(install, "The machine's state is recorded in %s (%d entries); it could not be read back (%s)",
                {record, entries, ErrorWithText(error)});
        return ActionSucceeded;
    }
    if (error != 0 || written != bytes) {
        LogInfo(install, "would record %d entries in %s (not written: dry run)", {entries, record});
        return ActionSucceeded;
    }
    LogInfo(install, "The machine's state is recorded in %s (%d entries)", {record, entries});
    return ActionSucceeded;
}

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

}  // namespace ca
