#include "DllSearch.h"

namespace runaction {
namespace {

bool systemFolderOnly = false;

}  // namespace

void RestrictDllSearch() {
    using SetDefault = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto setDefault = kernel32 != nullptr ? reinterpret_cast<SetDefault>(reinterpret_cast<void*>(
                                                      GetProcAddress(kernel32, "SetDefaultDllDirectories")))
                                                : nullptr;
    systemFolderOnly = setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!systemFolderOnly) SetDllDirectoryW(L"");
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH + 1];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    std::wstring path(folder, length);
    if (path.back() != L'\\') path += L'\\';
    return path;
}

HMODULE LoadByFullPath(const std::wstring& path) {
    // The two kinds of flag exclude each other.
    return LoadLibraryExW(path.c_str(), nullptr,
                          systemFolderOnly ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace runaction
