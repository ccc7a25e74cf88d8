#include "DryRunScreen.h"

#include <array>

namespace runaction {
namespace {

// The C runtime's families: each prefix with every suffix (_execl, _wexecvpe...).
constexpr std::array<std::string_view, 6> RuntimeStarters = {"_exec", "_wexec", "exec", "_spawn", "_wspawn", "spawn"};
constexpr std::array<std::string_view, 8> RuntimeSuffixes = {"l", "le", "lp", "lpe", "v", "ve", "vp", "vpe"};

constexpr std::array<std::string_view, 66> Exact = {
    // programs
    "CreateProcessA", "WinExec", "system", "_wsystem", "_popen", "_wpopen", "popen",
    // files and folders
    "CreateFileA", "CreateFile2", "OpenFile", "_lcreat", "_lopen", "MoveFileA", "MoveFileW", "MoveFileExA",
    "DeleteFileA", "SetFileInformationByHandle", "DeviceIoControl", "fopen", "_wfopen", "_fsopen", "_wfsopen",
    "freopen", "_wfreopen", "_open", "_wopen", "_sopen", "_wsopen", "open", "_creat", "_wcreat", "creat",
    "remove", "_wremove", "rename", "_wrename", "_unlink", "_wunlink", "unlink", "_mkdir", "_wmkdir", "mkdir",
    "_rmdir", "_wrmdir", "rmdir", "_chmod", "_wchmod", "chmod",
    // access lists
    "SetNamedSecurityInfoA", "SetFileSecurityA", "SetFileSecurityW",
    "TreeSetNamedSecurityInfoA", "TreeSetNamedSecurityInfoW", "TreeResetNamedSecurityInfoA",
    "TreeResetNamedSecurityInfoW", "SetNamedSecurityInfoExA", "SetNamedSecurityInfoExW",
    // ntdll's file calls but NtOpenFile, which RunAction redirects (its twin ZwOpenFile it does not)
    "NtCreateFile", "ZwCreateFile", "ZwOpenFile", "NtSetSecurityObject", "ZwSetSecurityObject",
    "NtSetInformationFile", "ZwSetInformationFile", "NtDeleteFile", "ZwDeleteFile",
};
constexpr std::array<std::string_view, 20> Families = {
    "CreateProcessAsUser", "CreateProcessWith",    "CreateProcessInternal", "ShellExecute",
    "StartService",        "ControlService",       "CreateService",         "ChangeServiceConfig",
    "DeleteService",       "CreateFileTransacted", "MoveFileWithProgress",  "MoveFileTransacted",
    "CopyFile",            "ReplaceFile",          "DeleteFileTransacted",  "RemoveDirectory",
    "CreateDirectory",     "SetFileAttributes",    "CreateHardLink",        "CreateSymbolicLink",
};

bool IsRuntimeStarter(std::string_view name) {
    for (const std::string_view prefix : RuntimeStarters) {
        if (!name.starts_with(prefix)) continue;
        for (const std::string_view suffix : RuntimeSuffixes) {
            if (name.substr(prefix.size()) == suffix) return true;
        }
    }
    return false;
}

}  // namespace

bool ChangesUnseen(std::string_view name) {
    for (const std::string_view exact : Exact) {
        if (name == exact) return true;
    }
    for (const std::string_view family : Families) {
        if (name.starts_with(family)) return true;
    }
    return IsRuntimeStarter(name);
}

std::vector<std::string> UnseenChanges(const ImageImports& imports) {
    std::vector<std::string> findings;
    for (const std::string& dll : imports.delayLoadedDlls) {
        findings.push_back("delay-loaded imports of " + (dll.empty() ? std::string("a DLL") : dll));
    }
    for (const ImportedFunction& function : imports.functions) {
        if (function.name.empty()) {
            findings.push_back("ordinal " + std::to_string(function.ordinal) + " of " + function.dll +
                               ", whose name is not known");
        } else if (ChangesUnseen(function.name)) {
            findings.push_back(function.name + " of " + function.dll);
        }
    }
    return findings;
}

}  // namespace runaction
