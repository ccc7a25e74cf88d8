// A Windows service that does nothing but run: registered with "sc create"
// under the name the library starts, so that StartRequiredServices meets
// the real net and service manager. It reports SERVICE_RUNNING once the
// service manager has started it and stops on SERVICE_CONTROL_STOP (or
// SERVICE_CONTROL_SHUTDOWN).
//
// When a file BrennowickTestService.pending lies beside it (ASCII: the
// milliseconds on the first line, a file's path on the second), it first
// stays SERVICE_START_PENDING for that long, as a service that takes its time
// to come up: a wait hint of 1 s, the check point counted up every 300 ms,
// and the file of the second line made when the pending state begins. A test
// writes it: Wine's sc cannot change a service's command line.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopRequested = nullptr;
DWORD pendingMilliseconds = 0;
std::string pendingSign;  // empty: the service comes up at once

void Report(DWORD state, DWORD checkPoint = 0) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwCheckPoint = checkPoint;
    status.dwWaitHint = state == SERVICE_START_PENDING ? 1000 : 0;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(stopRequested);
    }
    return NO_ERROR;
}

void ComeUpSlowly() {
    DWORD checkPoint = 1;
    Report(SERVICE_START_PENDING, checkPoint);
    const HANDLE sign =
        CreateFileA(pendingSign.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (sign != INVALID_HANDLE_VALUE) CloseHandle(sign);
    for (DWORD waited = 0; waited < pendingMilliseconds; waited += 300) {
        Sleep(300);
        Report(SERVICE_START_PENDING, ++checkPoint);
    }
}

void WINAPI ServiceMain(DWORD, wchar_t** arguments) {
    statusHandle = RegisterServiceCtrlHandlerExW(arguments[0], Control, nullptr);
    if (statusHandle == nullptr) return;
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopRequested == nullptr) {
        Report(SERVICE_STOPPED);
        return;
    }
    if (!pendingSign.empty()) ComeUpSlowly();
    Report(SERVICE_RUNNING);
    WaitForSingleObject(stopRequested, INFINITE);
    CloseHandle(stopRequested);
    Report(SERVICE_STOPPED);
}

// Reads BrennowickTestService.pending beside the program, if there is one.
void ReadPendingFile() {
    char path[MAX_PATH + 16];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::string name(path, length);
    name = name.substr(0, name.find_last_of('.')) + ".pending";
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char text[1024];
    DWORD read = 0;
    const bool ok = ReadFile(file, text, sizeof text - 1, &read, nullptr) != FALSE;
    CloseHandle(file);
    if (!ok) return;
    const std::string content(text, read);
    const std::size_t end = content.find('\n');
    if (end == std::string::npos) return;
    pendingMilliseconds = static_cast<DWORD>(std::strtoul(content.c_str(), nullptr, 10));
    pendingSign = content.substr(end + 1);
    while (!pendingSign.empty() && (pendingSign.back() == '\n' || pendingSign.back() == '\r')) pendingSign.pop_back();
}

}  // namespace

int wmain() {
    ReadPendingFile();
    // The name is ignored for a service of its own process.
    wchar_t name[] = L"";
    const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}
