// A Windows service that does nothing but run: registered with "sc create"
// under the name the library starts, so that StartRequiredServices meets
// the real net and service manager. It reports SERVICE_RUNNING once the
// service manager has started it and stops on SERVICE_CONTROL_STOP (or
// SERVICE_CONTROL_SHUTDOWN).
#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopRequested = nullptr;

void Report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(stopRequested);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t** arguments) {
    statusHandle = RegisterServiceCtrlHandlerExW(arguments[0], Control, nullptr);
    if (statusHandle == nullptr) return;
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopRequested == nullptr) {
        Report(SERVICE_STOPPED);
        return;
    }
    Report(SERVICE_RUNNING);
    WaitForSingleObject(stopRequested, INFINITE);
    CloseHandle(stopRequested);
    Report(SERVICE_STOPPED);
}

}  // namespace

int wmain() {
    // The name is ignored for a service of its own process.
    wchar_t name[] = L"";
    const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}
