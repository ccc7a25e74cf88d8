// The platform layer on real Windows: every function forwards to Win32.
#include "Platform.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <msi.h>
#include <msiquery.h>
#include <winternl.h>

// ntdll exports it on every NT; the toolchain's header leaves it out.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                                               PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                                               PUNICODE_STRING FileName, BOOLEAN RestartScan);

static_assert(sizeof(char16_t) == sizeof(wchar_t), "UTF-16 texts are wchar_t on Windows");
static_assert(sizeof(win::MsiHandle) == sizeof(MSIHANDLE));

namespace win {
namespace {

const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* W(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
HKEY H(HKey key) { return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key)); }
HANDLE H(Handle handle) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)); }
HMODULE H(Module module) { return reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(module)); }
SC_HANDLE H(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(static_cast<std::uintptr_t>(handle)); }
HRSRC H(ResourceInfo info) { return reinterpret_cast<HRSRC>(static_cast<std::uintptr_t>(info)); }
template <class Opaque, class Pointer> Opaque O(Pointer pointer) {
    return static_cast<Opaque>(reinterpret_cast<std::uintptr_t>(pointer));
}
DWORD* D(std::uint32_t* value) { return reinterpret_cast<DWORD*>(value); }
PSECURITY_DESCRIPTOR S(SecurityDescriptor descriptor) {
    return reinterpret_cast<PSECURITY_DESCRIPTOR>(static_cast<std::uintptr_t>(descriptor));
}
HANDLE F(FindHandle search) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(search)); }
void CopyFindData(const WIN32_FIND_DATAW& found, FindData* data) {
    data->attributes = found.dwFileAttributes;
    static_assert(sizeof data->fileName == sizeof found.cFileName);
    for (std::size_t i = 0; i < MAX_PATH; ++i) data->fileName[i] = static_cast<char16_t>(found.cFileName[i]);
}

// A function of kernel32 that older Windows lack, looked up by name when it
// is needed, so that the DLL still loads there; null where it is missing.
template <class Function> Function Kernel32Function(const char* name) noexcept {
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return nullptr;
    // Through the one function type that converts to any other without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, name)));
}

}  // namespace

std::uint32_t MsiGetPropertyW(MsiHandle install, const char16_t* name, char16_t* value,
                              std::uint32_t* valueChars) noexcept {
    return ::MsiGetPropertyW(install, W(name), W(value), D(valueChars));
}
std::uint32_t MsiSetPropertyW(MsiHandle install, const char16_t* name,
                              const char16_t* value) noexcept {
    return ::MsiSetPropertyW(install, W(name), W(value));
}
MsiHandle MsiCreateRecord(std::uint32_t fieldCount) noexcept { return ::MsiCreateRecord(fieldCount); }
std::uint32_t MsiRecordSetStringW(MsiHandle record, std::uint32_t field,
                                  const char16_t* value) noexcept {
    return ::MsiRecordSetStringW(record, field, W(value));
}
std::uint32_t MsiRecordSetInteger(MsiHandle record, std::uint32_t field, std::int32_t value) noexcept {
    return ::MsiRecordSetInteger(record, field, value);
}
std::int32_t MsiProcessMessage(MsiHandle install, std::uint32_t messageType,
                               MsiHandle record) noexcept {
    return ::MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(messageType), record);
}
std::uint32_t MsiCloseHandle(MsiHandle any) noexcept { return ::MsiCloseHandle(any); }
bool MsiGetMode(MsiHandle install, std::int32_t runMode) noexcept {
    return ::MsiGetMode(install, static_cast<MSIRUNMODE>(runMode)) != FALSE;
}
std::uint32_t MsiGetProductInfoW(const char16_t* product, const char16_t* attribute,
                                 char16_t* value, std::uint32_t* valueChars) noexcept {
    return ::MsiGetProductInfoW(W(product), W(attribute), W(value), D(valueChars));
}

std::int32_t RegOpenKeyW(HKey root, const char16_t* subKey, HKey* result) noexcept {
    HKEY opened = nullptr;
    const LONG status = ::RegOpenKeyW(H(root), W(subKey), &opened);
    *result = O<HKey>(opened);
    return status;
}
std::int32_t RegOpenKeyExW(HKey root, const char16_t* subKey, std::uint32_t options,
                           std::uint32_t access, HKey* result) noexcept {
    HKEY opened = nullptr;
    const LONG status = ::RegOpenKeyExW(H(root), W(subKey), options, access, &opened);
    *result = O<HKey>(opened);
    return status;
}
std::int32_t RegQueryValueExW(HKey key, const char16_t* valueName, std::uint32_t* type,
                              std::uint8_t* data, std::uint32_t* dataBytes) noexcept {
    return ::RegQueryValueExW(H(key), W(valueName), nullptr, D(type), data, D(dataBytes));
}
std::int32_t RegCloseKey(HKey key) noexcept { return ::RegCloseKey(H(key)); }

std::uint32_t ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination,
                                        std::uint32_t destinationChars) noexcept {
    return ::ExpandEnvironmentStringsW(W(source), W(destination), destinationChars);
}

bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool inheritHandles,
                    std::uint32_t creationFlags, const void* environment,
                    const char16_t* currentDirectory, const StartupInfo& startup,
                    ProcessInformation* information) noexcept {
    STARTUPINFOEXW startupInfo{};
    startupInfo.StartupInfo.cb =
        startup.attributeList != nullptr ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    startupInfo.StartupInfo.dwFlags = startup.flags;
    startupInfo.StartupInfo.wShowWindow = startup.showWindow;
    startupInfo.StartupInfo.hStdInput = H(startup.stdInput);
    startupInfo.StartupInfo.hStdOutput = H(startup.stdOutput);
    startupInfo.StartupInfo.hStdError = H(startup.stdError);
    startupInfo.lpAttributeList = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(startup.attributeList);
    PROCESS_INFORMATION processInfo{};
    const BOOL started = ::CreateProcessW(W(applicationName), W(commandLine), nullptr, nullptr,
                                          inheritHandles ? TRUE : FALSE, creationFlags,
                                          const_cast<void*>(environment), W(currentDirectory),
                                          &startupInfo.StartupInfo, &processInfo);
    information->process = O<Handle>(processInfo.hProcess);
    information->thread = O<Handle>(processInfo.hThread);
    information->processId = processInfo.dwProcessId;
    information->threadId = processInfo.dwThreadId;
    return started != FALSE;
}
std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) noexcept {
    return ::WaitForSingleObject(H(handle), milliseconds);
}
bool GetExitCodeProcess(Handle process, std::uint32_t* exitCode) noexcept {
    return ::GetExitCodeProcess(H(process), D(exitCode)) != FALSE;
}
bool TerminateProcess(Handle process, std::uint32_t exitCode) noexcept {
    return ::TerminateProcess(H(process), exitCode) != FALSE;
}
std::uint32_t ResumeThread(Handle thread) noexcept { return ::ResumeThread(H(thread)); }
std::uint32_t GetTickCount() noexcept { return ::GetTickCount(); }
Handle CreateJobObjectW() noexcept { return O<Handle>(::CreateJobObjectW(nullptr, nullptr)); }
bool AssignProcessToJobObject(Handle job, Handle process) noexcept {
    return ::AssignProcessToJobObject(H(job), H(process)) != FALSE;
}
bool TerminateJobObject(Handle job, std::uint32_t exitCode) noexcept {
    return ::TerminateJobObject(H(job), exitCode) != FALSE;
}
bool SetInformationJobObject(Handle job, const JobLimits& limits) noexcept {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION information{};
    information.BasicLimitInformation.LimitFlags = limits.limitFlags;
    return ::SetInformationJobObject(H(job), JobObjectExtendedLimitInformation, &information, sizeof information) !=
           FALSE;
}
bool QueryInformationJobObject(Handle job, JobAccounting* accounting) noexcept {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION information{};
    if (!::QueryInformationJobObject(H(job), JobObjectBasicAccountingInformation, &information, sizeof information,
                                     nullptr))
        return false;
    accounting->totalProcesses = information.TotalProcesses;
    accounting->activeProcesses = information.ActiveProcesses;
    return true;
}
bool CloseHandle(Handle handle) noexcept { return ::CloseHandle(H(handle)) != FALSE; }
std::uint32_t GetLastError() noexcept { return ::GetLastError(); }

std::uint32_t GetCurrentProcessId() noexcept { return ::GetCurrentProcessId(); }
std::uint32_t FormatMessageW(std::uint32_t error, char16_t* buffer, std::uint32_t bufferChars) noexcept {
    return ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                            W(buffer), bufferChars, nullptr);
}

// Windows Vista and later.
bool InitializeProcThreadAttributeList(void* list, std::uint32_t attributeCount,
                                       std::size_t* bytes) noexcept {
    using Function = BOOL(WINAPI*)(void*, DWORD, DWORD, SIZE_T*);
    const auto initialize = Kernel32Function<Function>("InitializeProcThreadAttributeList");
    if (initialize == nullptr) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    SIZE_T size = *bytes;
    const BOOL ok = initialize(list, attributeCount, 0, &size);
    *bytes = size;
    return ok != FALSE;
}
bool UpdateProcThreadAttribute(void* list, std::uintptr_t attribute, const void* value,
                               std::size_t valueBytes) noexcept {
    using Function = BOOL(WINAPI*)(void*, DWORD, DWORD_PTR, void*, SIZE_T, void*, SIZE_T*);
    const auto update = Kernel32Function<Function>("UpdateProcThreadAttribute");
    if (update == nullptr) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    return update(list, 0, attribute, const_cast<void*>(value), valueBytes, nullptr, nullptr) != FALSE;
}
void DeleteProcThreadAttributeList(void* list) noexcept {
    using Function = void(WINAPI*)(void*);
    if (const auto remove = Kernel32Function<Function>("DeleteProcThreadAttributeList")) remove(list);
}

// Windows XP x64 and Server 2003 SP1 and later; 32-bit Windows has nothing to redirect.
bool Wow64DisableWow64FsRedirection(void** previousState) noexcept {
    using Function = BOOL(WINAPI*)(void**);
    const auto disable = Kernel32Function<Function>("Wow64DisableWow64FsRedirection");
    if (disable == nullptr) {
        ::SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    return disable(previousState) != FALSE;
}
bool Wow64RevertWow64FsRedirection(void* previousState) noexcept {
    using Function = BOOL(WINAPI*)(void*);
    const auto revert = Kernel32Function<Function>("Wow64RevertWow64FsRedirection");
    if (revert == nullptr) {
        ::SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    return revert(previousState) != FALSE;
}

bool CreatePipe(Handle* readEnd, Handle* writeEnd, bool inheritable,
                std::uint32_t bufferBytes) noexcept {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, inheritable ? TRUE : FALSE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    const BOOL ok = ::CreatePipe(&read, &write, &security, bufferBytes);
    *readEnd = O<Handle>(read);
    *writeEnd = O<Handle>(write);
    return ok != FALSE;
}
bool SetHandleInformation(Handle handle, std::uint32_t mask, std::uint32_t flags) noexcept {
    return ::SetHandleInformation(H(handle), mask, flags) != FALSE;
}
Handle CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t share,
                   bool inheritable, std::uint32_t disposition,
                   std::uint32_t flagsAndAttributes) noexcept {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, inheritable ? TRUE : FALSE};
    return O<Handle>(
        ::CreateFileW(W(name), access, share, &security, disposition, flagsAndAttributes, nullptr));
}
bool PeekNamedPipe(Handle pipe, std::uint32_t* bytesAvailable) noexcept {
    return ::PeekNamedPipe(H(pipe), nullptr, 0, nullptr, D(bytesAvailable), nullptr) != FALSE;
}
bool ReadFile(Handle file, void* buffer, std::uint32_t bytesToRead,
              std::uint32_t* bytesRead) noexcept {
    return ::ReadFile(H(file), buffer, bytesToRead, D(bytesRead), nullptr) != FALSE;
}

bool WriteFile(Handle file, const void* buffer, std::uint32_t bytesToWrite,
               std::uint32_t* bytesWritten) noexcept {
    return ::WriteFile(H(file), buffer, bytesToWrite, D(bytesWritten), nullptr) != FALSE;
}
bool FlushFileBuffers(Handle file) noexcept { return ::FlushFileBuffers(H(file)) != FALSE; }
bool MoveFileExW(const char16_t* existing, const char16_t* replacement, std::uint32_t flags) noexcept {
    return ::MoveFileExW(W(existing), W(replacement), flags) != FALSE;
}
bool DeleteFileW(const char16_t* name) noexcept { return ::DeleteFileW(W(name)) != FALSE; }
FindHandle FindFirstFileW(const char16_t* pattern, FindData* data) noexcept {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(W(pattern), &found);
    if (search != INVALID_HANDLE_VALUE) CopyFindData(found, data);
    return O<FindHandle>(search);
}
bool FindNextFileW(FindHandle search, FindData* data) noexcept {
    WIN32_FIND_DATAW found{};
    if (!::FindNextFileW(F(search), &found)) return false;
    CopyFindData(found, data);
    return true;
}
bool FindClose(FindHandle search) noexcept { return ::FindClose(F(search)) != FALSE; }

std::uint32_t GetNamedSecurityInfoW(const char16_t* name, std::uint32_t objectType,
                                    std::uint32_t securityInformation,
                                    SecurityDescriptor* descriptor) noexcept {
    PSECURITY_DESCRIPTOR got = nullptr;
    const DWORD error = ::GetNamedSecurityInfoW(W(name), static_cast<SE_OBJECT_TYPE>(objectType),
                                                securityInformation, nullptr, nullptr, nullptr, nullptr, &got);
    *descriptor = O<SecurityDescriptor>(got);
    return error;
}
std::uint32_t SetNamedSecurityInfoW(const char16_t* name, std::uint32_t objectType,
                                    std::uint32_t securityInformation, Acl dacl) noexcept {
    // The Win32 declaration takes a writable name; the function does not write it.
    return ::SetNamedSecurityInfoW(const_cast<wchar_t*>(W(name)), static_cast<SE_OBJECT_TYPE>(objectType),
                                   securityInformation, nullptr, nullptr,
                                   reinterpret_cast<PACL>(static_cast<std::uintptr_t>(dacl)), nullptr);
}
bool GetSecurityDescriptorDacl(SecurityDescriptor descriptor, bool* present, Acl* dacl,
                               bool* defaulted) noexcept {
    BOOL isPresent = FALSE;
    BOOL isDefaulted = FALSE;
    PACL list = nullptr;
    const BOOL ok = ::GetSecurityDescriptorDacl(S(descriptor), &isPresent, &list, &isDefaulted);
    *present = isPresent != FALSE;
    *dacl = O<Acl>(list);
    *defaulted = isDefaulted != FALSE;
    return ok != FALSE;
}
bool ConvertSecurityDescriptorToStringSecurityDescriptorW(SecurityDescriptor descriptor,
                                                          std::uint32_t revision,
                                                          std::uint32_t securityInformation,
                                                          char16_t** text,
                                                          std::uint32_t* length) noexcept {
    LPWSTR made = nullptr;
    ULONG chars = 0;
    const BOOL ok = ::ConvertSecurityDescriptorToStringSecurityDescriptorW(S(descriptor), revision,
                                                                           securityInformation, &made, &chars);
    *text = reinterpret_cast<char16_t*>(made);
    if (length != nullptr) *length = chars;
    return ok != FALSE;
}
bool ConvertStringSecurityDescriptorToSecurityDescriptorW(const char16_t* text,
                                                          std::uint32_t revision,
                                                          SecurityDescriptor* descriptor,
                                                          std::uint32_t* size) noexcept {
    PSECURITY_DESCRIPTOR made = nullptr;
    ULONG bytes = 0;
    const BOOL ok = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(W(text), revision, &made, &bytes);
    *descriptor = O<SecurityDescriptor>(made);
    if (size != nullptr) *size = bytes;
    return ok != FALSE;
}
void LocalFree(void* memory) noexcept { ::LocalFree(memory); }

bool GetFileInformationByHandle(Handle file, FileInformation* information) noexcept {
    BY_HANDLE_FILE_INFORMATION got{};
    const BOOL ok = ::GetFileInformationByHandle(H(file), &got);
    information->attributes = got.dwFileAttributes;
    information->volumeSerialNumber = got.dwVolumeSerialNumber;
    information->fileIndexHigh = got.nFileIndexHigh;
    information->fileIndexLow = got.nFileIndexLow;
    information->numberOfLinks = got.nNumberOfLinks;
    return ok != FALSE;
}
// Windows 8 and Server 2012 and later.
bool GetFileIdInfo(Handle file, FileIdInfo* information) noexcept {
    using Function = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
    constexpr int FileIdInfoClass = 18;
    struct {
        ULONGLONG volumeSerialNumber;
        BYTE fileId[16];
    } got{};
    *information = FileIdInfo{};
    const auto query = Kernel32Function<Function>("GetFileInformationByHandleEx");
    if (query == nullptr) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    if (!query(H(file), FileIdInfoClass, &got, sizeof got)) return false;
    information->volumeSerialNumber = got.volumeSerialNumber;
    for (std::size_t i = 0; i < sizeof got.fileId; ++i) information->fileId[i] = got.fileId[i];
    return true;
}
bool SetKernelObjectSecurity(Handle object, std::uint32_t securityInformation,
                             SecurityDescriptor descriptor) noexcept {
    return ::SetKernelObjectSecurity(H(object), securityInformation, S(descriptor)) != FALSE;
}

std::uint32_t NtOpenFile(Handle parent, const char16_t* name, std::uint32_t access, Handle* object) noexcept {
    *object = InvalidHandleValue;
    std::size_t chars = 0;
    while (name[chars] != u'\0') ++chars;
    // A counted name holds at most 32,767 characters.
    if (chars > 0x7FFF) return ERROR_FILENAME_EXCED_RANGE;
    UNICODE_STRING counted{static_cast<USHORT>(chars * 2), static_cast<USHORT>(chars * 2),
                           const_cast<PWSTR>(W(name))};
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, H(parent), nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE opened = nullptr;
    constexpr ULONG Options = FILE_OPEN_REPARSE_POINT | 0x00004000 /* FILE_OPEN_FOR_BACKUP_INTENT */ |
                              FILE_SYNCHRONOUS_IO_NONALERT;
    const NTSTATUS result = ::NtOpenFile(&opened, access, &attributes, &status,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, Options);
    if (!NT_SUCCESS(result)) return ::RtlNtStatusToDosError(result);
    *object = O<Handle>(opened);
    return ERROR_SUCCESS;
}
std::uint32_t NtQueryGrantedAccess(Handle object, std::uint32_t* granted) noexcept {
    *granted = 0;
    PUBLIC_OBJECT_BASIC_INFORMATION information{};
    const NTSTATUS result =
        ::NtQueryObject(H(object), ObjectBasicInformation, &information, sizeof information, nullptr);
    if (!NT_SUCCESS(result)) return ::RtlNtStatusToDosError(result);
    *granted = information.GrantedAccess;
    return ERROR_SUCCESS;
}
std::uint32_t NtQueryDirectoryFile(Handle folder, bool restart, DirectoryEntry* entry) noexcept {
    *entry = DirectoryEntry{};
    // One entry with a name of up to 255 characters fits.
    alignas(8) BYTE buffer[sizeof(FILE_DIRECTORY_INFORMATION) + 256 * sizeof(WCHAR)];
    IO_STATUS_BLOCK status{};
    const NTSTATUS result = ::NtQueryDirectoryFile(H(folder), nullptr, nullptr, nullptr, &status, buffer,
                                                   sizeof buffer, FileDirectoryInformation, TRUE, nullptr,
                                                   restart ? TRUE : FALSE);
    if (!NT_SUCCESS(result)) return ::RtlNtStatusToDosError(result);
    const auto* found = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer);
    const std::size_t chars = found->FileNameLength / sizeof(WCHAR);
    if (chars > 255) return ERROR_INVALID_DATA;
    entry->attributes = found->FileAttributes;
    entry->nameChars = static_cast<std::uint32_t>(chars);
    for (std::size_t i = 0; i < chars; ++i) entry->name[i] = static_cast<char16_t>(found->FileName[i]);
    return ERROR_SUCCESS;
}
std::uint32_t GetSecurityInfo(Handle object, std::uint32_t objectType, std::uint32_t securityInformation,
                              SecurityDescriptor* descriptor) noexcept {
    PSECURITY_DESCRIPTOR got = nullptr;
    const DWORD error = ::GetSecurityInfo(H(object), static_cast<SE_OBJECT_TYPE>(objectType), securityInformation,
                                          nullptr, nullptr, nullptr, nullptr, &got);
    *descriptor = O<SecurityDescriptor>(got);
    return error;
}
std::uint32_t SetSecurityInfo(Handle object, std::uint32_t objectType, std::uint32_t securityInformation,
                              Acl dacl) noexcept {
    return ::SetSecurityInfo(H(object), static_cast<SE_OBJECT_TYPE>(objectType), securityInformation, nullptr,
                             nullptr, reinterpret_cast<PACL>(static_cast<std::uintptr_t>(dacl)), nullptr);
}

std::uint32_t GetOEMCP() noexcept { return ::GetOEMCP(); }
int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* source,
                        int sourceBytes, char16_t* destination, int destinationChars) noexcept {
    return ::MultiByteToWideChar(codePage, flags, source, sourceBytes, W(destination),
                                 destinationChars);
}

void GetNativeSystemInfo(NativeSystemInfo* info) noexcept {
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);
    info->processorArchitecture = system.wProcessorArchitecture;
}
std::uint32_t GetSystemWindowsDirectoryW(char16_t* buffer, std::uint32_t bufferChars) noexcept {
    return ::GetSystemWindowsDirectoryW(W(buffer), bufferChars);
}

bool AllocateAndInitializeSid(const SidIdentifierAuthority* authority,
                              std::uint8_t subAuthorityCount,
                              const std::uint32_t (&s)[8], Sid* sid) noexcept {
    SID_IDENTIFIER_AUTHORITY winAuthority{};
    for (int i = 0; i < 6; ++i) winAuthority.Value[i] = authority->value[i];
    PSID allocated = nullptr;
    const BOOL ok = ::AllocateAndInitializeSid(&winAuthority, subAuthorityCount, s[0], s[1], s[2],
                                               s[3], s[4], s[5], s[6], s[7], &allocated);
    *sid = O<Sid>(allocated);
    return ok != FALSE;
}
bool LookupAccountSidW(const char16_t* systemName, Sid sid, char16_t* name,
                       std::uint32_t* nameChars, char16_t* domain, std::uint32_t* domainChars,
                       std::uint32_t* use) noexcept {
    SID_NAME_USE nameUse{};
    const BOOL ok = ::LookupAccountSidW(
        W(systemName), reinterpret_cast<PSID>(static_cast<std::uintptr_t>(sid)), W(name),
        D(nameChars), W(domain), D(domainChars), &nameUse);
    *use = static_cast<std::uint32_t>(nameUse);
    return ok != FALSE;
}
void FreeSid(Sid sid) noexcept { ::FreeSid(reinterpret_cast<PSID>(static_cast<std::uintptr_t>(sid))); }

ScHandle OpenSCManagerW(const char16_t* machineName, const char16_t* databaseName,
                        std::uint32_t access) noexcept {
    return O<ScHandle>(::OpenSCManagerW(W(machineName), W(databaseName), access));
}
ScHandle OpenServiceW(ScHandle manager, const char16_t* serviceName, std::uint32_t access) noexcept {
    return O<ScHandle>(::OpenServiceW(H(manager), W(serviceName), access));
}
bool QueryServiceStatus(ScHandle service, ServiceStatus* status) noexcept {
    SERVICE_STATUS queried{};
    const BOOL ok = ::QueryServiceStatus(H(service), &queried);
    status->currentState = queried.dwCurrentState;
    status->checkPoint = queried.dwCheckPoint;
    status->waitHint = queried.dwWaitHint;
    return ok != FALSE;
}
bool CloseServiceHandle(ScHandle handle) noexcept { return ::CloseServiceHandle(H(handle)) != FALSE; }

bool GetServiceKeyNameW(ScHandle manager, const char16_t* displayName, char16_t* keyName,
                        std::uint32_t* keyChars) noexcept {
    return ::GetServiceKeyNameW(H(manager), W(displayName), W(keyName), D(keyChars)) != FALSE;
}
void Sleep(std::uint32_t milliseconds) noexcept { ::Sleep(milliseconds); }

Module ResourceModule() noexcept {
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ResourceModule), &self);
    return O<Module>(self);
}
ResourceInfo FindResourceW(Module module, std::uint16_t id, std::uint16_t type) noexcept {
    return O<ResourceInfo>(::FindResourceW(H(module), MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type)));
}
ResourceInfo FindResourceExW(Module module, std::uint16_t type, std::uint16_t id,
                             std::uint16_t language) noexcept {
    return O<ResourceInfo>(
        ::FindResourceExW(H(module), MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), language));
}
ResourceData LoadResource(Module module, ResourceInfo resource) noexcept {
    return O<ResourceData>(::LoadResource(H(module), H(resource)));
}
const void* LockResource(ResourceData data) noexcept {
    return ::LockResource(reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(data)));
}
std::uint32_t SizeofResource(Module module, ResourceInfo resource) noexcept {
    return ::SizeofResource(H(module), H(resource));
}

bool GetStringTypeW(std::uint32_t infoType, const char16_t* source, int count,
                    std::uint16_t* charTypes) noexcept {
    return ::GetStringTypeW(infoType, W(source), count, reinterpret_cast<WORD*>(charTypes)) != FALSE;
}

}  // namespace win

#ifdef __GLIBCXX__
// The static GNU C++ runtime installs a terminate handler that prints the
// demangled exception type, which pulls its whole demangler (about 70 KB)
// into the DLL. No exception leaves an action, and a custom action has no
// console to print to: ending the process is all a terminate could do here.
#include <cstdlib>
#include <exception>
#include <new>
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// The runtime's own raisers of std::length_error and std::logic_error build
// their messages in the runtime's string classes, which pulls the narrow
// string, its copy-on-write twin and std::random_device into the DLL (about
// 40 KB). The actions tell these failures apart only as "memory" or
// "anything else", so the raisers here throw exceptions that carry no text:
// a text too long to allocate is memory exhaustion, a position out of range
// is a failure of its own kind.
namespace {
struct ContractFailure : std::exception {
    const char* what() const noexcept override { return "invalid argument to a text operation"; }
};
}  // namespace
namespace std {
void __throw_bad_alloc() { throw std::bad_alloc(); }
void __throw_bad_array_new_length() { throw std::bad_array_new_length(); }
void __throw_length_error(const char*) { throw std::bad_alloc(); }
void __throw_logic_error(const char*) { throw ContractFailure(); }
void __throw_out_of_range_fmt(const char*, ...) { throw ContractFailure(); }
}  // namespace std
#endif
