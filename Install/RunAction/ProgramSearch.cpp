#include "ProgramSearch.h"

#include <cwctype>
#include <vector>

namespace runaction {
namespace {

using Folder = UINT(WINAPI*)(LPWSTR, UINT);

std::wstring FolderOf(Folder folder) {
    wchar_t path[MAX_PATH + 1];
    const UINT length = folder(path, MAX_PATH + 1);
    return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(path, length);
}

bool IsWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsAbsolute(const std::wstring& path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
    return path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && IsSeparator(path[2]);
}

bool IsBare(const std::wstring& name) { return name.find_first_of(L"\\/:") == std::wstring::npos; }

bool HasExtension(const std::wstring& name) {
    const std::size_t dot = name.rfind(L'.');
    return dot != std::wstring::npos && name.find_first_of(L"\\/", dot) == std::wstring::npos;
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The file `path` names, ".exe" appended when it has no extension and that
// file exists; empty when neither exists.
std::wstring Existing(const std::wstring& path) {
    if (!HasExtension(path) && IsFile(path + L".exe")) return path + L".exe";
    return IsFile(path) ? path : std::wstring();
}

// Where a bare name is looked for, in order.
std::vector<std::wstring> SearchFolders() {
    std::vector<std::wstring> folders;
    if (IsWow64()) folders.push_back(FolderOf(GetSystemWow64DirectoryW));
    folders.push_back(FolderOf(GetSystemDirectoryW));
    folders.push_back(FolderOf(GetWindowsDirectoryW));
    std::wstring path(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
    path.resize(length < path.size() ? length : 0);
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring folder = path.substr(start, end - start);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
        // A relative entry ("." included) would be the current folder's.
        if (IsAbsolute(folder)) folders.push_back(folder);
        start = end + 1;
    }
    return folders;
}

std::wstring Found(const std::wstring& name) {
    if (name.empty()) return {};
    if (!IsBare(name)) return IsAbsolute(name) ? Existing(name) : std::wstring();
    for (const std::wstring& folder : SearchFolders()) {
        if (folder.empty()) continue;
        const std::wstring found = Existing(IsSeparator(folder.back()) ? folder + name : folder + L"\\" + name);
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace

std::wstring FullPath(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return path;
    full.resize(length);
    return full;
}

Program ProgramOf(const wchar_t* application, const wchar_t* commandLine) {
    if (application != nullptr) {
        const std::wstring path = FullPath(application);
        return Program{application, IsFile(path) ? path : std::wstring()};
    }
    const std::wstring line = commandLine != nullptr ? commandLine : L"";
    if (!line.empty() && line.front() == L'"') {
        const std::size_t closing = line.find(L'"', 1);
        const std::wstring name = line.substr(1, closing == std::wstring::npos ? std::wstring::npos : closing - 1);
        return Program{name, Found(name)};
    }
    // Unquoted: up to the first blank, then up to each further blank in turn.
    const std::size_t first = line.find_first_of(L" \t");
    Program program{line.substr(0, first), {}};
    for (std::size_t blank = first;; blank = line.find_first_of(L" \t", blank + 1)) {
        program.path = Found(line.substr(0, blank));
        if (!program.path.empty() || blank == std::wstring::npos) break;
    }
    return program;
}

}  // namespace runaction
