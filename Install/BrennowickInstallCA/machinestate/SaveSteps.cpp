// Save: what the configuration actions may change, recorded before they run.
#include "../ActionEntry.h"
#include "../ServiceState.h"
#include "../SessionServices.h"
#include "../actions/AccessLists.h"
#include "../actions/DeferredRunInputs.h"
#include "MachineStateSteps.h"
#include "ObjectEntries.h"
#include "../actions/SecurityTargets.h"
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

// `link` is the target itself or a folder on the way to it.
void RecordLinkedTarget(win::MsiHandle install, const Text& path, const Text& link, StateRecordWriter& writer) {
    StateEntry entry;
    entry.kind = Kind::Target;
    entry.path = path;
    if (link == path) {
        entry.object = Object::Link;
        LogInfo(install, "%s is a link (a junction or a symbolic link): what it leads to is not recorded, and "
                         "nothing is put back through it",
                {path});
    } else {
        entry.object = Object::BehindLink;
        LogInfo(install, "%s lies behind the link %s: it is not recorded, and nothing is put back through it",
                {path, link});
    }
    writer.Add(entry);
}

// True when the target was recorded as a file or folder whose tree may follow.
bool RecordTarget(win::MsiHandle install, const Text& installFolder, const Text& path, StateRecordWriter& writer) {
    if (const LinkOnTheWay link = FirstLinkOnTheWay(installFolder, path, false); link.error == 0 && !link.path.empty()) {
        RecordLinkedTarget(install, path, link.path, writer);
        return false;
    }
    StateEntry entry;
    entry.kind = Kind::Target;
    entry.path = path;
    const std::uint32_t error = ReadObjectEntries(path, entry);
    if (error == win::ErrorFileNotFound || error == win::ErrorPathNotFound) {
        LogInfo(install, "%s does not exist: nothing to put back", {path});
        entry.kind = Kind::Missing;
        entry.value.clear();
        writer.Add(entry);
        return false;
    }
    if (error != 0) {
        LogInfo(install, "The entries of %s could not be read (%s): they will not be put back",
                {path, ErrorWithText(error)});
        entry.kind = Kind::Unreadable;
        entry.value = UnsignedDecimalText(error);
        entry.identity.clear();
        writer.Add(entry);
        return false;
    }
    if (entry.object == Object::Link) {
        RecordLinkedTarget(install, path, path, writer);
        return false;
    }
    LogInfo(install, "Recorded %s (%s): the explicit entries of %s: %s",
            {path, ObjectWord(entry.object), GrantedAccountsText, EntriesText(entry.value)});
    writer.Add(entry);
    return true;
}

// Each file and folder under a target, but those that are targets of their
// own: its entries, or why it has none.
class TreeRecorder final : public TreeVisitor {
public:
    TreeRecorder(win::MsiHandle install, const Text& tree, const std::vector<SecurityTarget>& targets,
                 StateRecordWriter& writer, ToolWatch& watch) noexcept
        : install_(install), tree_(tree), targets_(targets), writer_(writer), watch_(watch) {}

    void Visit(const Text& path, bool link) override {
        for (const SecurityTarget& target : targets_)
            if (SamePath(target.path, path)) return;
        if (++visited_ % ObjectsPerAnnouncement == 0 && !watch_.Announce(path)) throw SaveCancelled();
        StateEntry entry;
        entry.kind = Kind::Below;
        entry.path = RelativePath(path);
        if (link) {
            entry.object = Object::Link;
        } else if (const std::uint32_t error = ReadObjectEntries(path, entry); error != 0) {
            // Gone since the folder was listed, or not readable: nothing to put back.
            LogInfo(install_, "The entries of %s could not be read (%s): they will not be put back",
                    {path, ErrorWithText(error)});
            ++unreadable_;
            return;
        }
        if (entry.object == Object::Link)
            LogInfo(install_, "%s is a link (a junction or a symbolic link): not entered, and nothing is put back "
                              "through it",
                    {path});
        writer_.Add(entry);
        ++recorded_;
    }
    void Unlisted(const Text& folder, std::uint32_t error) override {
        LogInfo(install_, "The contents of %s could not be listed (%s): their entries will not be put back",
                {folder, ErrorWithText(error)});
    }
    void LogCount() const {
        if (unreadable_ == 0)
            LogInfo(install_, "Recorded %d files and folders under %s",
                    {static_cast<std::uint32_t>(recorded_), tree_});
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
};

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
        if (!RecordTarget(install, installFolder, target.path, recording.writer) || !target.recursive) continue;
        TreeRecorder recorder(install, target.path, targets, recording.writer, watch);
        ForEachBelow(target.path, recorder);
        recorder.LogCount();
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
    if (const std::uint32_t error = ReadFileUpTo(record, bytes.size() + 1, written); error != 0) {
        LogInfo(install, "The machine's state is recorded in %s (%d entries); it could not be read back (%s)",
                {record, entries, ErrorWithText(error)});
        return ActionSucceeded;
    }
    if (written != bytes) {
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
