// The Windows functions that the library calls, in portable types.
//
// The DLL build forwards every function to the Win32 API (Win32Platform.cpp);
// the host build runs the same library code against a simulated Windows
// (SimulatedWindows.cpp). Texts are UTF-16 as char16_t, which has the size and
// encoding of a Windows wchar_t. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

// Installer handles (MSIHANDLE) are 32-bit on every Windows.
using MsiHandle = std::uint32_t;

// Opaque kernel and registry handles, pointer-sized as on Windows.
enum class HKey : std::uintptr_t {};
enum class Handle : std::uintptr_t {};
enum class Module : std::uintptr_t {};
enum class ResourceInfo : std::uintptr_t {};
enum class ResourceData : std::uintptr_t {};
enum class Sid : std::uintptr_t {};
// A self-relative security descriptor in memory that LocalFree releases, and
// the access list inside one (valid while the descriptor lives).
enum class SecurityDescriptor : std::uintptr_t {};
enum class Acl : std::uintptr_t {};
// A directory search of FindFirstFileW, closed with FindClose.
enum class FindHandle : std::uintptr_t {};
enum class ScHandle : std::uintptr_t {};  // SC_HANDLE: the service manager or a service

// HKEY_LOCAL_MACHINE is the sign-extended 32-bit value 0x80000002.
inline constexpr HKey HKeyLocalMachine{
    static_cast<std::uintptr_t>(static_cast<std::intptr_t>(std::int32_t{-0x7FFFFFFE}))};

// Win32 error numbers the library uses by name.
inline constexpr std::uint32_t ErrorSuccess = 0;
inline constexpr std::uint32_t ErrorInvalidFunction = 1;
inline constexpr std::uint32_t ErrorFileNotFound = 2;
inline constexpr std::uint32_t ErrorPathNotFound = 3;
inline constexpr std::uint32_t ErrorAccessDenied = 5;
inline constexpr std::uint32_t ErrorInvalidHandle = 6;
inline constexpr std::uint32_t ErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t ErrorInvalidData = 13;
inline constexpr std::uint32_t ErrorNoMoreFiles = 18;
inline constexpr std::uint32_t ErrorWriteFault = 29;
inline constexpr std::uint32_t ErrorSharingViolation = 32;
inline constexpr std::uint32_t ErrorHandleEof = 38;
inline constexpr std::uint32_t ErrorInvalidParameter = 87;
inline constexpr std::uint32_t ErrorBrokenPipe = 109;
inline constexpr std::uint32_t ErrorProcNotFound = 127;
inline constexpr std::uint32_t ErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t ErrorInvalidName = 123;
inline constexpr std::uint32_t ErrorBadPathname = 161;
inline constexpr std::uint32_t ErrorFilenameExcedRange = 206;
inline constexpr std::uint32_t ErrorMoreData = 234;
inline constexpr std::uint32_t ErrorAlreadyExists = 183;
inline constexpr std::uint32_t ErrorDirectory = 267;
inline constexpr std::uint32_t ErrorInvalidAcl = 1336;
inline constexpr std::uint32_t ErrorInvalidSecurityDescriptor = 1338;
inline constexpr std::uint32_t ErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t ErrorNotFound = 1168;
inline constexpr std::uint32_t ErrorNoneMapped = 1332;
inline constexpr std::uint32_t ErrorNoUnicodeTranslation = 1113;
inline constexpr std::uint32_t ErrorUnknownProduct = 1605;
inline constexpr std::uint32_t ErrorInstallUserExit = 1602;
inline constexpr std::uint32_t ErrorInstallFailure = 1603;
inline constexpr std::uint32_t ErrorUnsupportedType = 1630;
inline constexpr std::uint32_t ErrorResourceDataNotFound = 1812;
inline constexpr std::uint32_t ErrorResourceTypeNotFound = 1813;
inline constexpr std::uint32_t ErrorResourceNameNotFound = 1814;
inline constexpr std::uint32_t ErrorResourceLangNotFound = 1815;

// Installer message types.
inline constexpr std::uint32_t InstallMessageError = 0x01000000;
inline constexpr std::uint32_t InstallMessageWarning = 0x02000000;
inline constexpr std::uint32_t InstallMessageInfo = 0x04000000;
inline constexpr std::uint32_t InstallMessageActionData = 0x09000000;
inline constexpr std::uint32_t InstallMessageProgress = 0x0A000000;
inline constexpr std::uint32_t MbIconError = 0x00000010;
// The installer's answer when the user pressed Cancel.
inline constexpr std::int32_t IdCancel = 2;

// Installer run modes that MsiGetMode answers for.
inline constexpr std::int32_t MsiRunModeScheduled = 16;
inline constexpr std::int32_t MsiRunModeRollback = 17;
inline constexpr std::int32_t MsiRunModeCommit = 18;

// Registry value types and access.
inline constexpr std::uint32_t RegNone = 0;
inline constexpr std::uint32_t RegSz = 1;
inline constexpr std::uint32_t RegExpandSz = 2;
inline constexpr std::uint32_t RegBinary = 3;
inline constexpr std::uint32_t RegDword = 4;
inline constexpr std::uint32_t RegMultiSz = 7;
inline constexpr std::uint32_t RegQword = 11;
inline constexpr std::uint32_t KeyRead = 0x20019;
inline constexpr std::uint32_t KeyWow64_64Key = 0x0100;
inline constexpr std::uint32_t KeyWow64_32Key = 0x0200;

// Processes.
inline constexpr std::uint32_t Infinite = 0xFFFFFFFF;
inline constexpr std::uint32_t WaitObject0 = 0;
inline constexpr std::uint32_t WaitTimeout = 258;
inline constexpr std::uint32_t WaitFailed = 0xFFFFFFFF;
inline constexpr std::uint32_t StillActive = 259;
inline constexpr std::uint32_t StartfUseShowWindow = 0x00000001;
inline constexpr std::uint32_t StartfUseStdHandles = 0x00000100;
inline constexpr std::uint16_t SwShow = 5;
inline constexpr std::uint32_t CreateNoWindow = 0x08000000;
inline constexpr std::uint32_t CreateSuspended = 0x00000004;  // the first thread waits for ResumeThread
inline constexpr std::uint32_t ExtendedStartupInfoPresent = 0x00080000;
inline constexpr std::uintptr_t ProcThreadAttributeHandleList = 0x00020002;

// Handles and files.
inline constexpr Handle InvalidHandleValue{~std::uintptr_t{0}};
inline constexpr std::uint32_t HandleFlagInherit = 0x00000001;
inline constexpr std::uint32_t GenericRead = 0x80000000;
inline constexpr std::uint32_t FileShareRead = 0x00000001;
inline constexpr std::uint32_t FileShareWrite = 0x00000002;
inline constexpr std::uint32_t GenericWrite = 0x40000000;
inline constexpr std::uint32_t CreateAlways = 2;
inline constexpr std::uint32_t OpenExisting = 3;
inline constexpr std::uint32_t FileAttributeDirectory = 0x00000010;
inline constexpr std::uint32_t FileAttributeNormal = 0x00000080;
inline constexpr std::uint32_t FileAttributeReparsePoint = 0x00000400;
inline constexpr std::uint32_t MovefileReplaceExisting = 0x00000001;
inline constexpr std::uint32_t MovefileWriteThrough = 0x00000008;
inline constexpr FindHandle InvalidFindHandle{~std::uintptr_t{0}};

// Access lists of files and folders.
inline constexpr std::uint32_t SeFileObject = 1;
inline constexpr std::uint32_t DaclSecurityInformation = 0x00000004;
inline constexpr std::uint32_t ProtectedDaclSecurityInformation = 0x80000000;
inline constexpr std::uint32_t UnprotectedDaclSecurityInformation = 0x20000000;
inline constexpr std::uint32_t SddlRevision1 = 1;

// Services: the access rights the library asks for (it only ever looks) and
// SERVICE_STATUS.dwCurrentState.
inline constexpr std::uint32_t ScManagerConnect = 0x0001;
inline constexpr std::uint32_t ServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t ServiceStopped = 1;
inline constexpr std::uint32_t ServiceStartPending = 2;
inline constexpr std::uint32_t ServiceStopPending = 3;
inline constexpr std::uint32_t ServiceRunning = 4;
inline constexpr std::uint32_t ServiceContinuePending = 5;
inline constexpr std::uint32_t ServicePausePending = 6;
inline constexpr std::uint32_t ServicePaused = 7;

// Code pages.
inline constexpr std::uint32_t MbErrInvalidChars = 0x00000008;

// Processor architectures (SYSTEM_INFO.wProcessorArchitecture).
inline constexpr std::uint16_t ProcessorArchitectureIntel = 0;
inline constexpr std::uint16_t ProcessorArchitectureIa64 = 6;
inline constexpr std::uint16_t ProcessorArchitectureAmd64 = 9;
inline constexpr std::uint16_t ProcessorArchitectureArm64 = 12;

// Resources and character types.
inline constexpr std::uint16_t RtString = 6;
inline constexpr std::uint32_t CtCType1 = 0x0001;
inline constexpr std::uint16_t C1Space = 0x0008;

// --- Windows Installer (msi.dll) ---
std::uint32_t MsiGetPropertyW(MsiHandle install, const char16_t* name, char16_t* value,
                              std::uint32_t* valueChars) noexcept;
std::uint32_t MsiSetPropertyW(MsiHandle install, const char16_t* name,
                              const char16_t* value) noexcept;
MsiHandle MsiCreateRecord(std::uint32_t fieldCount) noexcept;
std::uint32_t MsiRecordSetStringW(MsiHandle record, std::uint32_t field,
                                  const char16_t* value) noexcept;
std::uint32_t MsiRecordSetInteger(MsiHandle record, std::uint32_t field, std::int32_t value) noexcept;
std::int32_t MsiProcessMessage(MsiHandle install, std::uint32_t messageType,
                               MsiHandle record) noexcept;
std::uint32_t MsiCloseHandle(MsiHandle any) noexcept;
bool MsiGetMode(MsiHandle install, std::int32_t runMode) noexcept;
std::uint32_t MsiGetProductInfoW(const char16_t* product, const char16_t* attribute,
                                 char16_t* value, std::uint32_t* valueChars) noexcept;

// --- Registry (advapi32.dll) ---
std::int32_t RegOpenKeyW(HKey root, const char16_t* subKey, HKey* result) noexcept;
std::int32_t RegOpenKeyExW(HKey root, const char16_t* subKey, std::uint32_t options,
                           std::uint32_t access, HKey* result) noexcept;
// `reserved` of the Win32 call is always null and left out.
std::int32_t RegQueryValueExW(HKey key, const char16_t* valueName, std::uint32_t* type,
                              std::uint8_t* data, std::uint32_t* dataBytes) noexcept;
std::int32_t RegCloseKey(HKey key) noexcept;

// --- Environment (kernel32.dll) ---
std::uint32_t ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination,
                                        std::uint32_t destinationChars) noexcept;

// --- Processes (kernel32.dll) ---
// The members of STARTUPINFOW that the library sets; every other member is zero
// and `cb` is the structure's own size. With an attribute list the structure
// is a STARTUPINFOEXW (and the creation flags must say so).
struct StartupInfo {
    std::uint32_t flags = 0;
    std::uint16_t showWindow = 0;
    Handle stdInput{};
    Handle stdOutput{};
    Handle stdError{};
    void* attributeList = nullptr;  // a PROC_THREAD_ATTRIBUTE_LIST, or none
};
struct ProcessInformation {
    Handle process{};
    Handle thread{};
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
};
// No security attributes are ever passed: both are null.
bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool inheritHandles,
                    std::uint32_t creationFlags, const void* environment,
                    const char16_t* currentDirectory, const StartupInfo& startup,
                    ProcessInformation* information) noexcept;
std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) noexcept;
bool GetExitCodeProcess(Handle process, std::uint32_t* exitCode) noexcept;
// Ends the process at once (it fails with 5 for one the caller may not end);
// the process is gone when a wait on it ends.
bool TerminateProcess(Handle process, std::uint32_t exitCode) noexcept;
// Lets a thread started suspended run; its earlier suspend count, or
// ResumeFailed.
inline constexpr std::uint32_t ResumeFailed = 0xFFFFFFFF;
std::uint32_t ResumeThread(Handle thread) noexcept;
// Milliseconds since Windows started; it wraps after 49.7 days, so only
// differences of two readings mean anything.
std::uint32_t GetTickCount() noexcept;

// --- Job objects (kernel32.dll, Windows 2000 and later) ---
// An unnamed job with the default security; a null handle on failure.
Handle CreateJobObjectW() noexcept;
// Before Windows 8 a process that is in a job already cannot join another
// (error 5); the processes it starts afterwards join its jobs.
bool AssignProcessToJobObject(Handle job, Handle process) noexcept;
bool TerminateJobObject(Handle job, std::uint32_t exitCode) noexcept;
// SetInformationJobObject with JobObjectExtendedLimitInformation: the
// members of JOBOBJECT_EXTENDED_LIMIT_INFORMATION that the library sets (the
// basic limit flags); every other member is zero.
inline constexpr std::uint32_t JobObjectLimitKillOnJobClose = 0x00002000;  // the last handle closed ends every process in it
struct JobLimits {
    std::uint32_t limitFlags = 0;
};
bool SetInformationJobObject(Handle job, const JobLimits& limits) noexcept;
// QueryInformationJobObject with JobObjectBasicAccountingInformation: the
// members of JOBOBJECT_BASIC_ACCOUNTING_INFORMATION that the library reads.
struct JobAccounting {
    std::uint32_t totalProcesses = 0;
    std::uint32_t activeProcesses = 0;  // not yet ended
};
bool QueryInformationJobObject(Handle job, JobAccounting* accounting) noexcept;
bool CloseHandle(Handle handle) noexcept;
std::uint32_t GetLastError() noexcept;
std::uint32_t GetCurrentProcessId() noexcept;
// The system's text for a Win32 error number, in the user's language, with
// any inserts ("%1") left as they stand: its length in characters without the
// terminating NUL, or 0 when there is none or it does not fit (GetLastError
// says why). The text may end with a line end.
std::uint32_t FormatMessageW(std::uint32_t error, char16_t* buffer, std::uint32_t bufferChars) noexcept;

// The attribute list of a start lives in memory the caller provides; a call
// with a null list asks for its size (and fails with 122). These three exist
// from Windows Vista on and are looked up when called: on Windows XP and
// Server 2003 the first two fail with 127 (ERROR_PROC_NOT_FOUND) and the
// third does nothing.
bool InitializeProcThreadAttributeList(void* list, std::uint32_t attributeCount,
                                       std::size_t* bytes) noexcept;
// Windows keeps the pointer `value`, not a copy: it must stay valid until the
// list is deleted.
bool UpdateProcThreadAttribute(void* list, std::uintptr_t attribute, const void* value,
                               std::size_t valueBytes) noexcept;
void DeleteProcThreadAttributeList(void* list) noexcept;

// File-system redirection of the calling thread in a WoW64 process. Disabling
// fails (1) where there is none to disable: in a native process, and on a
// Windows that lacks the functions (they are looked up when called).
bool Wow64DisableWow64FsRedirection(void** previousState) noexcept;
bool Wow64RevertWow64FsRedirection(void* previousState) noexcept;

// --- Pipes and files (kernel32.dll) ---
// An anonymous pipe; `inheritable` is the bInheritHandle of its security
// attributes (for both ends). `bufferBytes` 0 takes the system's default.
bool CreatePipe(Handle* readEnd, Handle* writeEnd, bool inheritable,
                std::uint32_t bufferBytes) noexcept;
bool SetHandleInformation(Handle handle, std::uint32_t mask, std::uint32_t flags) noexcept;
// No template file; `inheritable` as for CreatePipe. InvalidHandleValue on failure.
Handle CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t share,
                   bool inheritable, std::uint32_t disposition,
                   std::uint32_t flagsAndAttributes) noexcept;
// The bytes a pipe holds, without taking them (no peek buffer is used).
bool PeekNamedPipe(Handle pipe, std::uint32_t* bytesAvailable) noexcept;
bool ReadFile(Handle file, void* buffer, std::uint32_t bytesToRead,
              std::uint32_t* bytesRead) noexcept;
bool WriteFile(Handle file, const void* buffer, std::uint32_t bytesToWrite,
               std::uint32_t* bytesWritten) noexcept;
bool FlushFileBuffers(Handle file) noexcept;
bool MoveFileExW(const char16_t* existing, const char16_t* replacement, std::uint32_t flags) noexcept;
bool DeleteFileW(const char16_t* name) noexcept;
// The members of WIN32_FIND_DATAW that the library reads.
struct FindData {
    std::uint32_t attributes = 0;
    char16_t fileName[260] = {};
};
// InvalidFindHandle on failure.
FindHandle FindFirstFileW(const char16_t* pattern, FindData* data) noexcept;
bool FindNextFileW(FindHandle search, FindData* data) noexcept;
bool FindClose(FindHandle search) noexcept;

// --- Access lists (advapi32.dll) and the memory they come in (kernel32.dll) ---
// The descriptor with the parts `securityInformation` asks for; the four
// pointers into it that Win32 can also give are not asked for (null).
// Returns a Win32 error (0: success); the descriptor is LocalFree's.
std::uint32_t GetNamedSecurityInfoW(const char16_t* name, std::uint32_t objectType,
                                    std::uint32_t securityInformation,
                                    SecurityDescriptor* descriptor) noexcept;
// Sets the access list only: owner, group and system list are null.
std::uint32_t SetNamedSecurityInfoW(const char16_t* name, std::uint32_t objectType,
                                    std::uint32_t securityInformation, Acl dacl) noexcept;
bool GetSecurityDescriptorDacl(SecurityDescriptor descriptor, bool* present, Acl* dacl,
                               bool* defaulted) noexcept;
// The text is LocalFree's; `length` (may be null) counts its characters.
bool ConvertSecurityDescriptorToStringSecurityDescriptorW(SecurityDescriptor descriptor,
                                                          std::uint32_t revision,
                                                          std::uint32_t securityInformation,
                                                          char16_t** text,
                                                          std::uint32_t* length) noexcept;
bool ConvertStringSecurityDescriptorToSecurityDescriptorW(const char16_t* text,
                                                          std::uint32_t revision,
                                                          SecurityDescriptor* descriptor,
                                                          std::uint32_t* size) noexcept;
void LocalFree(void* memory) noexcept;

// --- Files and folders opened as themselves (kernel32.dll, advapi32.dll) ---
// A handle opened with FileFlagOpenReparsePoint is the link's own when the
// last component is one (a junction, a symbolic link): nothing through such a
// handle reaches the link's target. Folders between are followed as always.
// FileFlagBackupSemantics lets a folder be opened.
inline constexpr std::uint32_t ReadControl = 0x00020000;
inline constexpr std::uint32_t WriteDac = 0x00040000;
inline constexpr std::uint32_t FileReadAttributes = 0x00000080;
inline constexpr std::uint32_t FileShareDelete = 0x00000004;
inline constexpr std::uint32_t FileFlagBackupSemantics = 0x02000000;
inline constexpr std::uint32_t FileFlagOpenReparsePoint = 0x00200000;
// The members of BY_HANDLE_FILE_INFORMATION that the library reads: the
// attributes, and the volume and index that name the object itself.
struct FileInformation {
    std::uint32_t attributes = 0;
    std::uint32_t volumeSerialNumber = 0;
    std::uint32_t fileIndexHigh = 0;
    std::uint32_t fileIndexLow = 0;
    std::uint32_t numberOfLinks = 0;  // the file's names (hard links); a folder has 1
};
bool GetFileInformationByHandle(Handle file, FileInformation* information) noexcept;
// FILE_ID_INFO: the volume's 64-bit serial number and the file's 128-bit
// identity on it.
struct FileIdInfo {
    std::uint64_t volumeSerialNumber = 0;
    std::uint8_t fileId[16] = {};
};
// GetFileInformationByHandleEx with the FileIdInfo class, the only one asked
// for. Windows 8 and Server 2012 and later: looked up when called, it fails
// with 127 (ERROR_PROC_NOT_FOUND) where it is missing; a file system without
// such identities fails it too.
bool GetFileIdInfo(Handle file, FileIdInfo* information) noexcept;
// Sets the parts of the descriptor that `securityInformation` names on the
// object open as `object` exactly as given: nothing is inherited from its
// folder, nothing is passed down to what it holds (SetSecurityInfo does both,
// the second by name). DACL_SECURITY_INFORMATION takes the descriptor's
// protected flag as well. The handle needs WRITE_DAC.
bool SetKernelObjectSecurity(Handle object, std::uint32_t securityInformation,
                             SecurityDescriptor descriptor) noexcept;

// --- Files and folders opened one name at a time (ntdll.dll, every NT) ---
// Opens an existing file or folder as itself: when the last name is a
// reparse point (a junction, a symbolic link, any other) its own entry is
// opened, never what it leads to. `name` is one name in the folder open as
// `parent`; with a null `parent` it is a full NT path ("\??\C:\App",
// "\??\UNC\server\share\App"), which no MAX_PATH limits and whose
// folders on the way are followed as by any open. Every sharing mode is
// allowed, the open asks for backup intent (a folder opens too) and the
// handle does synchronous I/O (give Synchronize). Returns a Win32 error (0:
// opened), the NT status converted as RtlNtStatusToDosError does it.
inline constexpr std::uint32_t FileListDirectory = 0x00000001;
inline constexpr std::uint32_t Synchronize = 0x00100000;
std::uint32_t NtOpenFile(Handle parent, const char16_t* name, std::uint32_t access, Handle* object) noexcept;
// One entry of a folder as NtQueryDirectoryFile gives it
// (FILE_DIRECTORY_INFORMATION): its attributes and its name (at most 255
// characters, not terminated).
struct DirectoryEntry {
    std::uint32_t attributes = 0;
    std::uint32_t nameChars = 0;
    char16_t name[256] = {};
};
// The next entry of the folder open as `folder` (FileListDirectory and
// Synchronize), the first again with `restart`; "." and ".." come as any
// other. Returns a Win32 error: 18 (ERROR_NO_MORE_FILES) after the last.
std::uint32_t NtQueryDirectoryFile(Handle folder, bool restart, DirectoryEntry* entry) noexcept;
// The access the handle was granted (NtQueryObject, ObjectBasicInformation):
// what was asked for at the open, unless whoever loaded the library (a dry
// run) left a right out. Returns a Win32 error (0: `granted` is set).
std::uint32_t NtQueryGrantedAccess(Handle object, std::uint32_t* granted) noexcept;
// As the named functions, on an open handle (READ_CONTROL to read, WRITE_DAC
// to set).
std::uint32_t GetSecurityInfo(Handle object, std::uint32_t objectType, std::uint32_t securityInformation,
                              SecurityDescriptor* descriptor) noexcept;
std::uint32_t SetSecurityInfo(Handle object, std::uint32_t objectType, std::uint32_t securityInformation,
                              Acl dacl) noexcept;

// --- Code pages (kernel32.dll) ---
std::uint32_t GetOEMCP() noexcept;
int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* source,
                        int sourceBytes, char16_t* destination, int destinationChars) noexcept;

// --- System information (kernel32.dll) ---
// The member of SYSTEM_INFO that the library reads: the architecture of
// Windows itself, also when a 32-bit module asks from a WoW64 process.
struct NativeSystemInfo {
    std::uint16_t processorArchitecture = 0;
};
void GetNativeSystemInfo(NativeSystemInfo* info) noexcept;
// The Windows folder of the system itself, shared by every user (on a
// terminal server GetWindowsDirectoryW may give a user's own): its length in
// characters without the NUL, the size needed (with it) when the buffer is
// too small, 0 on failure.
std::uint32_t GetSystemWindowsDirectoryW(char16_t* buffer, std::uint32_t bufferChars) noexcept;

// --- Security accounts (advapi32.dll) ---
struct SidIdentifierAuthority {
    std::uint8_t value[6];
};
bool AllocateAndInitializeSid(const SidIdentifierAuthority* authority,
                              std::uint8_t subAuthorityCount,
                              const std::uint32_t (&subAuthorities)[8], Sid* sid) noexcept;
bool LookupAccountSidW(const char16_t* systemName, Sid sid, char16_t* name,
                       std::uint32_t* nameChars, char16_t* domain, std::uint32_t* domainChars,
                       std::uint32_t* use) noexcept;
void FreeSid(Sid sid) noexcept;

// --- Service manager (advapi32.dll) ---
// A null ScHandle on failure (GetLastError tells why).
ScHandle OpenSCManagerW(const char16_t* machineName, const char16_t* databaseName,
                        std::uint32_t access) noexcept;
ScHandle OpenServiceW(ScHandle manager, const char16_t* serviceName, std::uint32_t access) noexcept;
// The member of SERVICE_STATUS that the library reads.
struct ServiceStatus {
    std::uint32_t currentState = 0;
    std::uint32_t checkPoint = 0;  // grows while a pending state makes progress
    std::uint32_t waitHint = 0;  // milliseconds a pending state should take at most
};
bool QueryServiceStatus(ScHandle service, ServiceStatus* status) noexcept;
bool CloseServiceHandle(ScHandle handle) noexcept;

// The key name of the service with this display name; `keyChars` holds the
// buffer's size in characters and comes back with the name's length (without
// its NUL), or the size needed when the call fails with 122.
bool GetServiceKeyNameW(ScHandle manager, const char16_t* displayName, char16_t* keyName,
                        std::uint32_t* keyChars) noexcept;
// Waits, doing nothing, for this long.
void Sleep(std::uint32_t milliseconds) noexcept;

// --- Module resources (kernel32.dll) ---
// The module whose resources the library reads: its own.
Module ResourceModule() noexcept;
ResourceInfo FindResourceW(Module module, std::uint16_t id, std::uint16_t type) noexcept;
ResourceInfo FindResourceExW(Module module, std::uint16_t type, std::uint16_t id,
                             std::uint16_t language) noexcept;
ResourceData LoadResource(Module module, ResourceInfo resource) noexcept;
const void* LockResource(ResourceData data) noexcept;
std::uint32_t SizeofResource(Module module, ResourceInfo resource) noexcept;

// --- Character classification (kernel32.dll) ---
bool GetStringTypeW(std::uint32_t infoType, const char16_t* source, int count,
                    std::uint16_t* charTypes) noexcept;

}  // namespace win
