#include "Observer.h"

#include "ImportRedirection.h"
#include "InstallerUi.h"
#include "Output.h"

#include <string>

namespace runaction {
namespace {

Observation observed;
// Set while the action's own MsiProcessMessage runs: only those messages are
// the action's; the engine's own (opening the package...) are not printed.
bool inActionMessage = false;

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

int WINAPI OnMessage(LPVOID, UINT type, MSIHANDLE record) {
    if (!inActionMessage) return 0;
    PrintLine(KindOf(type) + L": " + installer_ui::Formatted(observed.session, record));
    return observed.answer;
}

int WINAPI ActionProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE record) {
    const bool outer = inActionMessage;
    inActionMessage = true;
    const int answer = MsiProcessMessage(install, type, record);
    inActionMessage = outer;
    return answer;
}

BOOL WINAPI ActionCreateProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags,
                                LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                LPPROCESS_INFORMATION started) {
    const std::wstring shown = commandLine != nullptr ? Text(commandLine) : Text(application);
    if (!observed.dryRun) {
        PrintLine(L"run: " + shown);
        return CreateProcessW(application, commandLine, processAttributes, threadAttributes, inherit, flags,
                              environment, directory, startup, started);
    }
    PrintLine(L"would run: " + shown);
    if (started == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A program that started and has ended: handles the caller can wait on
    // (signalled at once) and close, as it would a real process and thread.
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
    *started = PROCESS_INFORMATION{ended, thread, 0, 0};
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

UINT WINAPI ActionSetProperty(MSIHANDLE install, LPCWSTR name, LPCWSTR value) {
    const std::wstring shown = L"set: " + Text(name) + L" = " + Text(value);
    if (observed.deferred && install == observed.session) {
        // A deferred action's writes reach no property; the call still succeeds.
        PrintLine(shown + L" (no effect in a deferred action)");
        return ERROR_SUCCESS;
    }
    const UINT status = MsiSetPropertyW(install, name, value);
    PrintLine(status == ERROR_SUCCESS ? shown : shown + L" (refused: error " + std::to_wstring(status) + L")");
    return status;
}

bool ReadableWhenDeferred(LPCWSTR name) {
    const std::wstring property = Text(name);
    return property == L"CustomActionData" || property == L"ProductCode" || property == L"UserSID";
}

UINT WINAPI ActionGetProperty(MSIHANDLE install, LPCWSTR name, LPWSTR value, LPDWORD capacity) {
    if (!observed.deferred || install != observed.session || name == nullptr || ReadableWhenDeferred(name)) {
        return MsiGetPropertyW(install, name, value, capacity);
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
}

BOOL WINAPI ActionGetMode(MSIHANDLE install, MSIRUNMODE mode) {
    if (!observed.deferred || install != observed.session) return MsiGetMode(install, mode);
    // A deferred run of the installation script: SCHEDULED is true, ROLLBACK,
    // COMMIT and every other mode false.
    return mode == MSIRUNMODE_SCHEDULED ? TRUE : FALSE;
}

template <class Function> void* Address(Function* function) { return reinterpret_cast<void*>(function); }

void* Real(const wchar_t* module, const char* name) {
    const HMODULE loaded = GetModuleHandleW(module);
    return loaded != nullptr ? reinterpret_cast<void*>(GetProcAddress(loaded, name)) : nullptr;
}

}  // namespace

void ListenToMessages() {
    installer_ui::Listen(OnMessage);
}

bool Observe(HMODULE module, const Observation& observation) {
    observed = observation;
    // Through GetProcAddress, as the loader resolved the module's imports
    // (forwarders included), not through RunAction's own import thunks.
    return RedirectImports(
        module, {
                    {Real(L"kernel32.dll", "CreateProcessW"), Address(ActionCreateProcess)},
                    {Real(L"msi.dll", "MsiSetPropertyW"), Address(ActionSetProperty)},
                    {Real(L"msi.dll", "MsiGetPropertyW"), Address(ActionGetProperty)},
                    {Real(L"msi.dll", "MsiGetMode"), Address(ActionGetMode)},
                    {Real(L"msi.dll", "MsiProcessMessage"), Address(ActionProcessMessage)},
                });
}

}  // namespace runaction
