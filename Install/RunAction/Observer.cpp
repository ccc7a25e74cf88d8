#include "Observer.h"

#include "DryRunScreen.h"
#include "Guarded.h"
#include "ImportRedirection.h"
#include "InstallerUi.h"
#include "Output.h"
#include "ProgramSearch.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace runaction {
namespace {

Observation observed;
// Set while the action's own MsiProcessMessage runs: only those messages are
// the action's; the engine's own (opening the package...) are not printed.
bool inActionMessage = false;
// The process handles a dry run gave out: each is a program that ran and
// ended with 0.
std::set<HANDLE> pretended;
// The null-device handles a dry run gave out for files opened to be written.
std::set<HANDLE> writesToNothing;

std::wstring Text(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

std::wstring KindOf(UINT type) {
    switch (type >> 24) {
        case INSTALLMESSAGE_ERROR >> 24: return L"error";
        case INSTALLMESSAGE_WARNING >> 24: return L"warning";
        case INSTALLMESSAGE_INFO >> 24: return L"info";
        default: {
            wchar_t other[24];
            std::swprintf(other, 24, L"message 0x%08X", type);
            return other;
        }
    }
}

// The runner's line for a tool that has ended, "<tool> exited with code <n>":
// in a dry run no tool ran, and its 0 is the one RunAction answered.
bool IsExitCodeLine(const std::wstring& text) {
    constexpr std::wstring_view middle = L" exited with code ";
    const std::size_t at = text.find(middle);
    if (at == 0 || at == std::wstring::npos) return false;
    const std::wstring_view tool = std::wstring_view(text).substr(0, at);
    const std::wstring_view code = std::wstring_view(text).substr(at + middle.size());
    if (tool.find_first_of(L" :") != std::wstring_view::npos || code.empty()) return false;
    for (const wchar_t c : code) {
        if (c < L'0' || c > L'9') return false;
    }
    return true;
}

int WINAPI OnMessage(LPVOID, UINT type, MSIHANDLE record) {
    return Guarded(-1, [&] {
        if (!inActionMessage) return 0;
        // The action's progress text and its progress messages are for a
        // dialog, not for the log this prints: they are taken without an
        // answer, so that --answer never reads as the user's Cancel.
        if ((type >> 24) == (INSTALLMESSAGE_ACTIONDATA >> 24) || (type >> 24) == (INSTALLMESSAGE_PROGRESS >> 24))
            return 0;
        std::wstring text = installer_ui::Formatted(*observed.installer, observed.session, record);
        if (observed.dryRun && (type >> 24) == (INSTALLMESSAGE_INFO >> 24) && IsExitCodeLine(text)) {
            text += L" (not run: dry run)";
        }
        PrintLine(KindOf(type) + L": " + text);
        return observed.answer;
    });
}

int WINAPI ActionProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE record) {
    const bool outer = inActionMessage;
    inActionMessage = true;
    const int answer = Guarded(-1, [&] { return observed.installer->ProcessMessage(install, type, record); });
    inActionMessage = outer;
    return answer;
}

// A program that started and has ended: handles the caller can wait on
// (signalled at once), ask for the exit code and close, as it would a real
// process and thread.
BOOL Pretend(LPPROCESS_INFORMATION started) {
    if (started == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const HANDLE ended = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (ended == nullptr) return FALSE;
    HANDLE thread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), ended, GetCurrentProcess(), &thread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        const DWORD error = GetLastError();
        CloseHandle(ended);
        SetLastError(error);
        return FALSE;
    }
    pretended.insert(ended);
    *started = PROCESS_INFORMATION{ended, thread, 0, 0};
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI ActionCreateProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags,
                                LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                LPPROCESS_INFORMATION started) {
    return Guarded(FALSE, [&]() -> BOOL {
        PrintLine((observed.dryRun ? L"would run: " : L"run: ") +
                  (commandLine != nullptr ? Text(commandLine) : Text(application)));
        const Program program = ProgramOf(application, commandLine);
        if (program.path.empty()) {
            // Not where the custom-action server would find it: the start
            // fails as it would there, also in a dry run.
            PrintLine(L"program: none found for \"" + program.name + L"\"; the start fails with error 2");
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        PrintLine(L"program: " + program.path);
        if (observed.dryRun) return Pretend(started);
        // The program found, by its full path: Windows searches no further.
        return CreateProcessW(program.path.c_str(), commandLine, processAttributes, threadAttributes, inherit,
                              flags, environment, directory, startup, started);
    });
}

BOOL WINAPI ActionGetExitCodeProcess(HANDLE process, LPDWORD code) {
    return Guarded(FALSE, [&]() -> BOOL {
        if (!observed.dryRun || pretended.count(process) == 0) return GetExitCodeProcess(process, code);
        if (code == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *code = 0;
        return TRUE;
    });
}

// Whether an opening of a file would change it: write or delete access, or
// a disposition that creates or truncates.
bool OpensToChange(DWORD access, DWORD disposition) {
    constexpr DWORD changing = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                               FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER;
    return (access & changing) != 0 || disposition == CREATE_NEW || disposition == CREATE_ALWAYS ||
           disposition == OPEN_ALWAYS || disposition == TRUNCATE_EXISTING;
}

bool IsNullDevice(LPCWSTR name) {
    const std::wstring text = Text(name);
    return text == L"NUL" || text == L"\\\\.\\NUL";
}

// The objects a dry run opened for their access lists, by handle, for the
// line that names what would have been set.
std::map<HANDLE, std::wstring> openedForAccessList;

// What a real run wrote, by the path a file ended up at, and whether that
// path was there before: what the run left behind is told from it.
std::map<std::wstring, bool> writtenExistedBefore;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void NoteWritten(const std::wstring& path, bool existed) { writtenExistedBefore.emplace(path, existed); }

// " (failed: error N)" after a change that did not happen; empty after one that did.
std::wstring Failure(bool done, DWORD error) {
    return done ? std::wstring() : L" (failed: error " + std::to_wstring(error) + L")";
}

// In a dry run a file opened to be changed is the null device instead: what
// is written goes nowhere, and the file stays as it was. An existing object
// opened only to have its access list set is opened without that right, so
// that it can still be read and told apart; SetSecurityInfo then sets nothing.
// A real run names each file it opens to write.
HANDLE WINAPI ActionCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile) {
    return Guarded(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        constexpr DWORD accessListRights = WRITE_DAC | WRITE_OWNER;
        if (disposition == OPEN_EXISTING && (access & accessListRights) != 0 &&
            !OpensToChange(access & ~accessListRights, disposition)) {
            const DWORD granted = observed.dryRun ? access & ~accessListRights : access;
            const HANDLE object = CreateFileW(name, granted, share, security, disposition, flags, templateFile);
            if (object != INVALID_HANDLE_VALUE) openedForAccessList[object] = Text(name);
            return object;
        }
        if (!OpensToChange(access, disposition) || IsNullDevice(name)) {
            return CreateFileW(name, access, share, security, disposition, flags, templateFile);
        }
        if (!observed.dryRun) {
            const bool existed = Exists(Text(name));
            const HANDLE file = CreateFileW(name, access, share, security, disposition, flags, templateFile);
            const DWORD error = GetLastError();
            PrintLine(L"write: " + Text(name) + Failure(file != INVALID_HANDLE_VALUE, error));
            if (file != INVALID_HANDLE_VALUE) NoteWritten(Text(name), existed);
            SetLastError(error);
            return file;
        }
        PrintLine(L"would write: " + Text(name));
        const HANDLE nothing = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, security,
                                           OPEN_EXISTING, 0, nullptr);
        if (nothing != INVALID_HANDLE_VALUE) writesToNothing.insert(nothing);
        return nothing;
    });
}

// The null device keeps nothing to flush: its flush succeeds, as a file's would.
BOOL WINAPI ActionFlushFileBuffers(HANDLE file) {
    return Guarded(FALSE, [&]() -> BOOL {
        if (observed.dryRun && writesToNothing.count(file) != 0) return TRUE;
        return FlushFileBuffers(file);
    });
}

BOOL WINAPI ActionMoveFile(LPCWSTR existing, LPCWSTR replacement, DWORD flags) {
    return Guarded(FALSE, [&]() -> BOOL {
        if (!observed.dryRun) {
            const bool existed = replacement != nullptr && Exists(Text(replacement));
            const BOOL moved = MoveFileExW(existing, replacement, flags);
            const DWORD error = GetLastError();
            PrintLine(L"move: " + Text(existing) + L" to " + Text(replacement) + Failure(moved, error));
            if (moved && replacement != nullptr) NoteWritten(Text(replacement), existed);
            SetLastError(error);
            return moved;
        }
        PrintLine(L"would move: " + Text(existing) + L" to " + Text(replacement));
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL WINAPI ActionDeleteFile(LPCWSTR name) {
    return Guarded(FALSE, [&]() -> BOOL {
        if (!observed.dryRun) {
            const BOOL deleted = DeleteFileW(name);
            const DWORD error = GetLastError();
            PrintLine(L"delete: " + Text(name) + Failure(deleted, error));
            SetLastError(error);
            return deleted;
        }
        PrintLine(L"would delete: " + Text(name));
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

using SetNamedSecurity = DWORD(WINAPI*)(LPWSTR, int, DWORD, void*, void*, void*, void*);
SetNamedSecurity realSetNamedSecurity = nullptr;

DWORD WINAPI ActionSetNamedSecurityInfo(LPWSTR name, int type, DWORD information, void* owner, void* group,
                                        void* dacl, void* sacl) {
    return Guarded<DWORD>(ERROR_FUNCTION_FAILED, [&]() -> DWORD {
        if (!observed.dryRun) {
            const DWORD status = realSetNamedSecurity != nullptr
                                     ? realSetNamedSecurity(name, type, information, owner, group, dacl, sacl)
                                     : ERROR_PROC_NOT_FOUND;
            PrintLine(L"set the access list of: " + Text(name) + Failure(status == ERROR_SUCCESS, status));
            return status;
        }
        PrintLine(L"would set the access list of: " + Text(name));
        return ERROR_SUCCESS;
    });
}

using SetSecurity = DWORD(WINAPI*)(HANDLE, int, DWORD, void*, void*, void*, void*);
SetSecurity realSetSecurity = nullptr;

DWORD WINAPI ActionSetSecurityInfo(HANDLE object, int type, DWORD information, void* owner, void* group, void* dacl,
                                   void* sacl) {
    return Guarded<DWORD>(ERROR_FUNCTION_FAILED, [&]() -> DWORD {
        const auto opened = openedForAccessList.find(object);
        const std::wstring shown =
            opened != openedForAccessList.end() ? opened->second : std::wstring(L"an object opened earlier");
        if (!observed.dryRun) {
            const DWORD status = realSetSecurity != nullptr
                                     ? realSetSecurity(object, type, information, owner, group, dacl, sacl)
                                     : ERROR_PROC_NOT_FOUND;
            PrintLine(L"set the access list of: " + shown + Failure(status == ERROR_SUCCESS, status));
            return status;
        }
        PrintLine(L"would set the access list of: " + shown);
        return ERROR_SUCCESS;
    });
}

using SetKernelSecurity = BOOL(WINAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
SetKernelSecurity realSetKernelSecurity = nullptr;

// An object the library opened itself (relative to its folder's handle, not
// through CreateFileW) is named by the path Windows gives its handle, where
// this Windows has the call (Vista and later).
std::wstring ShownObject(HANDLE object) {
    const auto opened = openedForAccessList.find(object);
    if (opened != openedForAccessList.end()) return opened->second;
    using FinalPath = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    const auto finalPath = reinterpret_cast<FinalPath>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    if (finalPath != nullptr) {
        std::wstring path(32768, L'\0');
        const DWORD length = finalPath(object, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length != 0 && length < path.size()) {
            path.resize(length);
            if (path.rfind(L"\\\\?\\", 0) == 0 && path.rfind(L"\\\\?\\UNC\\", 0) != 0) path.erase(0, 4);
            return path;
        }
    }
    return L"an object opened earlier";
}

// The library sets a list on a handle it opened as the object itself; in a
// dry run nothing is set, and the line says what would have been.
BOOL WINAPI ActionSetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION information,
                                          PSECURITY_DESCRIPTOR descriptor) {
    return Guarded(FALSE, [&]() -> BOOL {
        const std::wstring shown = ShownObject(object);
        if (!observed.dryRun) {
            const BOOL set = realSetKernelSecurity != nullptr ? realSetKernelSecurity(object, information, descriptor)
                                                              : FALSE;
            const DWORD error = realSetKernelSecurity != nullptr ? GetLastError() : ERROR_PROC_NOT_FOUND;
            PrintLine(L"set the access list of: " + shown + Failure(set, error));
            SetLastError(error);
            return set;
        }
        PrintLine(L"would set the access list of: " + shown);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

// ntdll's NtOpenFile, by which the library opens each object relative to its
// folder's handle. In a dry run the object is opened without the rights to
// change its access list or owner: it can still be read and told apart, and
// the library, which reads the handle's granted access, knows it runs dry
// and says what it would do. A real run passes the call through.
using OpenFile = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, void*, void*, ULONG, ULONG);
OpenFile realNtOpenFile = nullptr;

LONG NTAPI ActionNtOpenFile(PHANDLE object, ACCESS_MASK access, void* attributes, void* status, ULONG share,
                            ULONG options) {
    constexpr LONG procedureNotFound = static_cast<LONG>(0xC000007AL);  // STATUS_PROCEDURE_NOT_FOUND
    return Guarded<LONG>(procedureNotFound, [&]() -> LONG {
        if (realNtOpenFile == nullptr) return procedureNotFound;
        constexpr ACCESS_MASK accessListRights = WRITE_DAC | WRITE_OWNER;
        return realNtOpenFile(object, observed.dryRun ? access & ~accessListRights : access, attributes, status,
                              share, options);
    });
}

// The module's look-ups: CreateProcessW and GetExitCodeProcess give
// RunAction's own, as the import table does; in a dry run a function that
// would start a program or change a service unseen is not found, and said so.
// The name a loaded module exports at an ordinal; empty when none.
std::string NameAtOrdinal(HMODULE module, WORD ordinal) {
    const auto* const base = reinterpret_cast<const BYTE*>(module);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return {};
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return {};
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0) return {};
    const auto* const exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* const names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* const ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (ordinals[i] + exports->Base == ordinal) return reinterpret_cast<const char*>(base + names[i]);
    }
    return {};
}

template <class Function> void* Address(Function* function) { return reinterpret_cast<void*>(function); }

// RunAction's own function for one the module may look up: the kernel32,
// advapi32 and ntdll ones it redirects. Null for every other name.
void* OwnFunction(const std::string& name) {
    if (name == "CreateProcessW") return Address(ActionCreateProcess);
    if (name == "GetExitCodeProcess") return Address(ActionGetExitCodeProcess);
    if (name == "CreateFileW") return Address(ActionCreateFile);
    if (name == "FlushFileBuffers") return Address(ActionFlushFileBuffers);
    if (name == "MoveFileExW") return Address(ActionMoveFile);
    if (name == "DeleteFileW") return Address(ActionDeleteFile);
    if (name == "SetNamedSecurityInfoW") return Address(ActionSetNamedSecurityInfo);
    if (name == "SetSecurityInfo") return Address(ActionSetSecurityInfo);
    if (name == "SetKernelObjectSecurity") return Address(ActionSetKernelObjectSecurity);
    if (name == "NtOpenFile") return Address(ActionNtOpenFile);
    return nullptr;
}

// The module's look-ups: the functions RunAction redirects give RunAction's
// own, as the import table does; in a dry run a function that would change
// the machine unseen is not found, and said so.
FARPROC WINAPI ActionGetProcAddress(HMODULE module, LPCSTR name) {
    return Guarded<FARPROC>(nullptr, [&]() -> FARPROC {
        const FARPROC found = GetProcAddress(module, name);
        if (found == nullptr) return nullptr;
        const DWORD error = GetLastError();
        // A number in the low word is an ordinal.
        const std::string looked = reinterpret_cast<ULONG_PTR>(name) > 0xFFFF
                                       ? std::string(name)
                                       : NameAtOrdinal(module, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
        if (void* const own = OwnFunction(looked)) return reinterpret_cast<FARPROC>(own);
        if (ChangesUnseen(looked)) {
            // A dry run starts nothing unseen; a real run goes on, as the
            // installation would, and says what it could not see.
            std::wstring function;
            for (const char c : looked) function += static_cast<wchar_t>(static_cast<unsigned char>(c));
            if (!observed.dryRun) {
                PrintLine(L"unobserved: a look-up of " + function + L", which RunAction does not observe");
                SetLastError(error);
                return found;
            }
            PrintLine(L"refused: a look-up of " + function +
                      L", which RunAction does not observe; it fails with error 127");
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        SetLastError(error);
        return found;
    });
}

UINT WINAPI ActionSetProperty(MSIHANDLE install, LPCWSTR name, LPCWSTR value) {
    return Guarded<UINT>(ERROR_FUNCTION_FAILED, [&]() -> UINT {
        const std::wstring shown = L"set: " + Text(name) + L" = " + Text(value);
        if (observed.deferred && install == observed.session) {
            // A deferred action's writes reach no property; the call still succeeds.
            PrintLine(shown + L" (no effect in a deferred action)");
            return ERROR_SUCCESS;
        }
        const UINT status = observed.installer->SetPropertyW(install, name, value);
        PrintLine(status == ERROR_SUCCESS ? shown : shown + L" (refused: error " + std::to_wstring(status) + L")");
        return status;
    });
}

// A commit action cannot read ProductCode either.
bool ReadableWhenDeferred(LPCWSTR name) {
    const std::wstring property = Text(name);
    return property == L"CustomActionData" || property == L"UserSID" ||
           (property == L"ProductCode" && observed.scriptMode != MSIRUNMODE_COMMIT);
}

UINT WINAPI ActionGetProperty(MSIHANDLE install, LPCWSTR name, LPWSTR value, LPDWORD capacity) {
    return Guarded<UINT>(ERROR_FUNCTION_FAILED, [&]() -> UINT {
        if (!observed.deferred || install != observed.session || name == nullptr || ReadableWhenDeferred(name)) {
            return observed.installer->GetPropertyW(install, name, value, capacity);
        }
        // Any other property reads as the empty text, with the real function's
        // answers for an empty value: no room for the terminator is ERROR_MORE_DATA.
        if (capacity == nullptr) return value != nullptr ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
        if (value == nullptr) {
            *capacity = 0;
            return ERROR_SUCCESS;
        }
        const DWORD room = *capacity;
        *capacity = 0;
        if (room == 0) return ERROR_MORE_DATA;
        value[0] = L'\0';
        return ERROR_SUCCESS;
    });
}

BOOL WINAPI ActionGetMode(MSIHANDLE install, MSIRUNMODE mode) {
    return Guarded(FALSE, [&]() -> BOOL {
        if (!observed.deferred || install != observed.session) return observed.installer->GetMode(install, mode);
        // A run of the installation script: SCHEDULED is true, and ROLLBACK or
        // COMMIT where the action runs as one; every other mode false.
        return mode == MSIRUNMODE_SCHEDULED || static_cast<int>(mode) == observed.scriptMode ? TRUE : FALSE;
    });
}


void* Exported(const wchar_t* dll, const char* name) {
    const HMODULE module = GetModuleHandleW(dll);
    return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

void* Kernel32(const char* name) { return Exported(L"kernel32.dll", name); }

}  // namespace

void ListenToMessages(const Installer& installer) {
    installer_ui::Listen(installer, OnMessage);
}

Coverage Observe(HMODULE module, const Installer& installer) {
    observed.installer = &installer;
    // advapi32 is loaded already: the module imports it.
    realSetNamedSecurity = reinterpret_cast<SetNamedSecurity>(Exported(L"advapi32.dll", "SetNamedSecurityInfoW"));
    realSetSecurity = reinterpret_cast<SetSecurity>(Exported(L"advapi32.dll", "SetSecurityInfo"));
    realSetKernelSecurity =
        reinterpret_cast<SetKernelSecurity>(Exported(L"advapi32.dll", "SetKernelObjectSecurity"));
    // ntdll is in every process.
    realNtOpenFile = reinterpret_cast<OpenFile>(Exported(L"ntdll.dll", "NtOpenFile"));
    // The real addresses through GetProcAddress, as the loader resolved the
    // module's imports (forwarders included), not through RunAction's own
    // import thunks.
    const std::vector<Redirection> redirections = {
        {"CreateProcessW", Kernel32("CreateProcessW"), Address(ActionCreateProcess)},
        {"GetExitCodeProcess", Kernel32("GetExitCodeProcess"), Address(ActionGetExitCodeProcess)},
        {"GetProcAddress", Kernel32("GetProcAddress"), Address(ActionGetProcAddress)},
        {"CreateFileW", Kernel32("CreateFileW"), Address(ActionCreateFile)},
        {"FlushFileBuffers", Kernel32("FlushFileBuffers"), Address(ActionFlushFileBuffers)},
        {"MoveFileExW", Kernel32("MoveFileExW"), Address(ActionMoveFile)},
        {"DeleteFileW", Kernel32("DeleteFileW"), Address(ActionDeleteFile)},
        {"SetNamedSecurityInfoW", Address(realSetNamedSecurity), Address(ActionSetNamedSecurityInfo)},
        {"SetSecurityInfo", Address(realSetSecurity), Address(ActionSetSecurityInfo)},
        {"SetKernelObjectSecurity", Address(realSetKernelSecurity), Address(ActionSetKernelObjectSecurity)},
        {"NtOpenFile", Address(realNtOpenFile), Address(ActionNtOpenFile)},
        {"MsiSetPropertyW", Address(installer.SetPropertyW), Address(ActionSetProperty)},
        {"MsiGetPropertyW", Address(installer.GetPropertyW), Address(ActionGetProperty)},
        {"MsiGetMode", Address(installer.GetMode), Address(ActionGetMode)},
        {"MsiProcessMessage", Address(installer.ProcessMessage), Address(ActionProcessMessage)},
    };
    const std::vector<Redirected> answers = RedirectImports(module, redirections);
    Coverage coverage;
    for (std::size_t i = 0; i < redirections.size(); ++i) {
        const std::string ascii = redirections[i].name;
        const std::wstring name(ascii.begin(), ascii.end());
        const Redirected& answer = answers[i];
        if (answer.slots == 0) {
            // Not imported: never called through the import table, which is
            // harmless but for CreateProcessW, the one way to change the machine.
            if (ascii != "CreateProcessW") continue;
            ++coverage.observed;
            coverage.unredirected.push_back(name + L" (not in the import table: called by an address of its own)");
            continue;
        }
        ++coverage.observed;
        if (answer.rewritten < answer.slots) {
            coverage.unredirected.push_back(name + L" (" + std::to_wstring(answer.slots - answer.rewritten) + L" of " +
                                            std::to_wstring(answer.slots) + L" import slots not writable)");
        }
    }
    return coverage;
}

void Watch(const Observation& observation) { observed = observation; }

void RemoveWordOfStart() {
    constexpr std::wstring_view wordSuffix = L".brennowick-started";
    for (const auto& [path, existed] : writtenExistedBefore) {
        if (path.size() < wordSuffix.size() ||
            _wcsicmp(path.c_str() + path.size() - wordSuffix.size(), wordSuffix.data()) != 0 || !Exists(path)) {
            continue;
        }
        if (existed) {
            PrintLine(L"kept: " + path + L": it was there before this run. It tells the rollback of an installation "
                      L"to stop the service; delete it (del \"" + path + L"\") unless an installation is under way");
            continue;
        }
        const bool removed = DeleteFileW(path.c_str()) != FALSE;
        PrintLine(removed ? L"removed: " + path + L" (word of the service start, which only the rollback of an "
                                                  L"installation reads; RunAction runs no rollback)"
                          : L"kept: " + path + L": it could not be removed (error " + std::to_wstring(GetLastError()) +
                                L"); delete it (del \"" + path + L"\")");
    }
    writtenExistedBefore.clear();
}

std::wstring Describe(const Coverage& coverage) {
    std::wstring text = std::to_wstring(coverage.unredirected.size()) + L" of " + std::to_wstring(coverage.observed) +
                        L" imports that RunAction observes " +
                        (coverage.unredirected.size() == 1 ? L"is" : L"are") + L" not redirected:";
    for (std::size_t i = 0; i < coverage.unredirected.size(); ++i) {
        text += (i == 0 ? L" " : L", ") + coverage.unredirected[i];
    }
    return text;
}

}  // namespace runaction
