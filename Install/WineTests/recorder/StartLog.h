// What the recorder and the stand-in share: reading the driver's variables
// and appending "<own path>\t<command line>" as one UTF-8 line to the file
// named by BRENNOWICK_E2E_RECORDER_LOG (nothing when it is unset).
#pragma once

#include <windows.h>

#include <string>

namespace startlog {

inline std::wstring Variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length == 0 || length >= 32768 ? std::wstring() : std::wstring(value, length);
}

inline std::string Encode(UINT codePage, const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

inline std::wstring OwnPath() {
    wchar_t program[32768];
    const DWORD length = GetModuleFileNameW(nullptr, program, 32768);
    return std::wstring(program, length);
}

inline void AppendToFile(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

inline void RecordStart() {
    const std::wstring log = Variable(L"BRENNOWICK_E2E_RECORDER_LOG");
    if (!log.empty())
        AppendToFile(log, Encode(CP_UTF8, OwnPath()) + "\t" + Encode(CP_UTF8, GetCommandLineW()) + "\n");
}

}  // namespace startlog
