// The processes of the simulated Windows: starts, waits, handles and the
// thread's last error.
#include "SimulatedInternals.h"

namespace win {

using sim::Active;
using sim::Text;

bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool inheritHandles,
                    std::uint32_t creationFlags, const void* environment,
                    const char16_t* currentDirectory, const StartupInfo& startup,
                    ProcessInformation* information) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *information = ProcessInformation{};
    sim::ProcessStart start;
    if (applicationName) start.applicationName = Text(applicationName);
    start.commandLine = sim::Copy(commandLine);
    start.inheritHandles = inheritHandles;
    start.creationFlags = creationFlags;
    start.environmentGiven = environment != nullptr;
    if (currentDirectory) start.currentDirectory = Text(currentDirectory);
    start.startup = startup;
    if (w.Enter("CreateProcessW", start.commandLine)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorFileNotFound;
        return false;
    }
    // Windows refuses a command line of 32,767 characters or more with 206
    // before it looks for the program; Wine starts one of any length.
    if (commandLine != nullptr && start.commandLine.size() >= 32767) {
        w.lastError = ErrorFilenameExcedRange;
        return false;
    }
    if (const std::uint32_t refused = w.startResult ? w.startResult(start) : 0; refused != 0) {
        w.lastError = refused;
        return false;
    }
    // CreateProcessW may write into the command line: make sure callers cope.
    if (commandLine != nullptr && commandLine[0] != u'\0') commandLine[0] = u'\0';
    w.starts.push_back(start);
    const std::uintptr_t process = w.nextHandle++;
    const std::uintptr_t thread = w.nextHandle++;
    w.openProcesses.insert(process);
    w.openThreads.insert(thread);
    w.processStartOf[process] = w.starts.size() - 1;
    information->process = Handle{process};
    information->thread = Handle{thread};
    information->processId = static_cast<std::uint32_t>(process);
    information->threadId = static_cast<std::uint32_t>(thread);
    return true;
}

std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("WaitForSingleObject")) return 0xFFFFFFFF;  // WAIT_FAILED
    if (!w.openProcesses.count(sim::Raw(handle))) return 0xFFFFFFFF;
    auto& start = w.starts[w.processStartOf[sim::Raw(handle)]];
    start.waited = true;
    start.waitMilliseconds = milliseconds;
    return 0;  // WAIT_OBJECT_0: the process has ended
}

bool CloseHandle(Handle handle) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("CloseHandle");
    const std::uintptr_t raw = sim::Raw(handle);
    if (w.openProcesses.erase(raw) || w.openThreads.erase(raw)) return true;
    w.lastError = ErrorInvalidHandle;
    return false;
}

void GetNativeSystemInfo(NativeSystemInfo* info) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("GetNativeSystemInfo");  // it cannot fail
    info->processorArchitecture = w.nativeArchitecture;
}

std::uint32_t GetLastError() noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("GetLastError");
    return w.lastError;
}
}  // namespace win
