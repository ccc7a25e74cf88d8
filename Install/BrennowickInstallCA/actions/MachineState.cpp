// SaveMachineState, RestoreMachineState and ForgetMachineState: what the
// configuration actions change is recorded before they run, put back when
// the installation rolls back, and the record is dropped when it commits.
//
// Save (deferred, before the first configuration action) takes the same
// CustomActionData as ConfigureSecurity, so it looks at the same targets,
// plus RollbackDisabled: "[INSTALLDIR]|[WindowsFolder]|[RollbackDisabled]".
// Restore (rollback) takes "[WindowsFolder]", Forget (commit)
// "[WindowsFolder]|[ProductCode]": a commit action cannot read ProductCode.
// The record is Installer\<ProductCode>.brennowick-state in the system's
// Windows folder (whatever [WindowsFolder] says), which only administrators
// can write.
//
// A rollback applies only this installation's record: Save deletes any
// earlier one (and any earlier word of a service start) before it looks at
// anything, and fails while nothing has changed yet when it cannot. Only the
// entries that ConfigureSecurity grants are recorded and put back, through
// handles on the objects themselves: a link is recorded as a link, and
// entries go back only onto the object they were read from, when they
// differ. The steps are in machinestate/.
#include "../ActionFields.h"
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../SessionServices.h"
#include "../ToolFailurePolicy.h"
#include "../machinestate/MachineStateSteps.h"
#include "../machinestate/StateRecordFile.h"
#include "../machinestate/StateTools.h"
#include "../security/SecurityTargets.h"
#include "DeferredRunInputs.h"

#include <string>

namespace ca {
namespace {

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

// --- Save ---

std::uint32_t SaveState(win::MsiHandle install) {
    const ActionFields fields = ReadActionFields(install, SaveFields::Layout);
    const Text& installFolder = fields[SaveFields::InstallFolder];
    const Text& windowsFolder = fields[SaveFields::WindowsFolder];
    const Text& rollbackDisabled = fields[SaveFields::RollbackDisabled];
    const Text& timeout = fields[SaveFields::ToolTimeout];
    const Text productCode = GetInstallerProperty(install, u"ProductCode");
    if (!IsProductCode(productCode)) {
        LogInfo(install, "ProductCode is \"%s\", which is no product code: refused with error 87", {productCode});
        throw ActionErrorCode(win::ErrorInvalidParameter);
    }
    if (fields.Fits()) {
        RequireAbsolutePath(install, WindowsFolderField, windowsFolder);
        RequireNoQuotationMark(install, WindowsFolderField, windowsFolder);
    }
    std::uint32_t error = 0;
    const Text stateFolder = ReadSystemWindowsFolder(install, windowsFolder, error);
    if (stateFolder.empty()) throw ActionErrorCode(error);
    const Text record = StateRecordPath(stateFolder, productCode);
    if (!rollbackDisabled.empty()) {
        win::DeleteFileW(record.c_str());  // an older record must not be put back later
        win::DeleteFileW(StartWordPath(stateFolder, productCode).c_str());
    } else {
        // Whatever stops Save from here on (refused fields included), the
        // rollback that follows finds no record of an earlier installation
        // to put back for this one.
        DropEarlierRecord(install, record, StartWordPath(stateFolder, productCode));
    }
    if (!fields.Fits()) {
        RefuseActionFields(install, u"SaveMachineState", fields, u"Nothing has been changed yet.");
        return ActionFailed;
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
        StateRecording recording;
        RecordState(install, installFolder, windowsFolder, watch, recording);
        return WriteStateRecord(install, record, recording);
    } catch (const SaveCancelled& cancelled) {
        // A tool that was stopped has said so in the runner's own line.
        if (!cancelled.toolStopped)
            LogInfo(install, "Cancelled: SaveMachineState stopped while it recorded \"%s\"; nothing has been changed",
                    {watch.Target()});
        return ActionCancelled;
    }
}

// --- Restore ---

// RestoreMachineState or ForgetMachineState called outside the script's
// rollback or commit: the package's CustomAction type lacks that bit, as
// wixl writes Execute="rollback" and "commit". Such an action runs at once,
// in the immediate sequence: Restore's installation has no rollback of
// ours, and Forget's record is never dropped at the commit. The log says so
// loudly, and how to mend the package.
void WarnNotScheduled(win::MsiHandle install, const char16_t* action, const char16_t* kind, const char16_t* type,
                      const char16_t* consequence) {
    LogInfo(install,
            "Warning: %s ran as an ordinary action, not as a %s action (its CustomAction type lacks the %s bit, "
            "as wixl writes it), so %s. Fix the package: give %s the type %s",
            {action, kind, kind, consequence, action, type});
}

std::uint32_t RestoreState(win::MsiHandle install) {
    if (!win::MsiGetMode(install, win::MsiRunModeRollback)) {
        WarnNotScheduled(install, u"RestoreMachineState", u"rollback", u"3393", u"this installation cannot be rolled back");
        return ActionSucceeded;
    }
    // A rollback never fails: fields that do not fit are not read (the
    // tools run without a limit, APPCMD is the system's), and the record is
    // put back all the same.
    const ActionFields fields = ReadActionFields(install, RestoreFields::Layout);
    if (!fields.Fits())
        LogInfo(install, "RestoreMachineState: %s: its fields are not read, and its tools run without a time limit",
                {fields.misfit});
    std::uint32_t error = 0;
    const Text stateFolder = ReadSystemWindowsFolder(install, fields[RestoreFields::WindowsFolder], error);
    if (stateFolder.empty()) return ActionSucceeded;
    const Text& windowsFolder = fields[RestoreFields::WindowsFolder].empty() ? stateFolder
                                                                             : fields[RestoreFields::WindowsFolder];
    const Text productCode = GetInstallerProperty(install, u"ProductCode");
    const Text record = RecordPath(install, stateFolder, productCode);
    if (record.empty()) return ActionSucceeded;
    // A rollback cannot be cancelled, and it never fails: a limit that names
    // none is no limit.
    const Text& timeout = fields[RestoreFields::ToolTimeout];
    std::optional<std::uint32_t> limit = ToolTimeoutNamed(timeout);
    if (!limit) {
        LogInfo(install, "BRENNOWICK_TOOL_TIMEOUT is \"%s\", which is no time limit: the tools run without one",
                {timeout});
        limit = 0;
    }
    ToolWatch watch(install, *limit, false);
    RollBack(install, windowsFolder, record, StartWordPath(stateFolder, productCode), watch);
    return ActionSucceeded;
}

// --- Forget ---

std::uint32_t ForgetState(win::MsiHandle install) {
    if (!win::MsiGetMode(install, win::MsiRunModeCommit)) {
        WarnNotScheduled(install, u"ForgetMachineState", u"commit", u"3649",
                         u"it does not run when the installation commits, and the record of the machine's state "
                         u"stays behind");
        return ActionSucceeded;
    }
    const ActionFields fields = ReadActionFields(install, ForgetFields::Layout);
    if (!fields.Fits()) {
        LogInfo(install, "ForgetMachineState: %s: no record is deleted", {fields.misfit});
        return ActionSucceeded;
    }
    std::uint32_t error = 0;
    const Text stateFolder = ReadSystemWindowsFolder(install, fields[ForgetFields::WindowsFolder], error);
    if (stateFolder.empty()) return ActionSucceeded;
    const Text& productCode = fields[ForgetFields::ProductCode];
    const Text record = RecordPath(install, stateFolder, productCode);
    if (record.empty()) return ActionSucceeded;
    std::uint32_t ignored = 0;
    DeleteStateFile(StartWordPath(stateFolder, productCode), ignored);
    LogCommitSummary(install, record, EndRecord(install, record));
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
