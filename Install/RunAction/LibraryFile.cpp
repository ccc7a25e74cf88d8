#include "LibraryFile.h"

#include "DllSearch.h"
#include "DryRunScreen.h"
#include "ImageImports.h"

#include <cstdint>
#include <map>

namespace runaction {
namespace {

// A custom-action library is a few hundred kilobytes; a system DLL a few
// megabytes. Anything larger is not read whole.
constexpr LONGLONG LargestFile = 256ll * 1024 * 1024;

// The whole file; false with the error when it cannot be read.
bool ReadWhole(HANDLE file, std::vector<std::uint8_t>& bytes, DWORD& error) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        error = GetLastError();
        return false;
    }
    if (size.QuadPart > LargestFile) {
        error = ERROR_FILE_TOO_LARGE;
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr)) {
            error = GetLastError();
            return false;
        }
        if (read == 0) {
            error = ERROR_HANDLE_EOF;
            return false;
        }
        done += read;
    }
    return true;
}

// Null (with the thread's last error) when the file cannot be opened.
HANDLE OpenForReading(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    return file != INVALID_HANDLE_VALUE ? file : nullptr;
}

// The names of the imports by ordinal, from the export tables of the DLLs in
// the system folder, where the library's imports are loaded from.
void NameOrdinals(ImageImports& imports) {
    std::map<std::string, std::vector<std::uint8_t>> exporters;
    const std::wstring folder = SystemFolder();
    for (ImportedFunction& function : imports.functions) {
        if (!function.name.empty() || folder.empty()) continue;
        auto [found, added] = exporters.try_emplace(function.dll);
        if (added) {
            const std::wstring path = folder + std::wstring(function.dll.begin(), function.dll.end());
            const std::unique_ptr<void, decltype(&CloseHandle)> file(OpenForReading(path), CloseHandle);
            DWORD error = 0;
            if (file == nullptr || !ReadWhole(file.get(), found->second, error)) {
                found->second.clear();
            }
        }
        function.name = ExportedName(found->second.data(), found->second.size(), function.ordinal);
    }
}

}  // namespace

LibraryFile::LibraryFile(const std::wstring& path) : held_(OpenForReading(path), CloseHandle) {
    if (held_ == nullptr) {
        screening_.openError = GetLastError();
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadWhole(held_.get(), bytes, screening_.openError)) return;
    ImageImports imports = ReadImageImports(bytes.data(), bytes.size());
    if (!imports.malformed.empty()) {
        screening_.malformed = imports.malformed;
        return;
    }
    NameOrdinals(imports);
    screening_.unseen = UnseenChanges(imports);
}

}  // namespace runaction
