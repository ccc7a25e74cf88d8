// The record file: written whole or not at all, read with a limit.
#pragma once

#include "Text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ca {

struct FileFailure {
    const char16_t* function = nullptr;  // the call that failed; null: none did
    std::uint32_t error = 0;
};

// Writes `<path>.partial`, flushes it to the disk and renames it over `path`,
// so that `path` holds either the earlier file or the whole new one. The
// partial file does not stay behind after a failure.
FileFailure WriteFileWhole(const Text& path, std::string_view bytes);

// At most `limit` bytes of the file; returns 0 or the Win32 error. With
// `othersMayWrite` the file is opened while another process has it open for
// writing or deleting too.
std::uint32_t ReadFileUpTo(const Text& path, std::size_t limit, std::string& bytes, bool othersMayWrite = false);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in hexadecimal digits.
bool IsProductCode(TextView code);

// The record is [WindowsFolder]Installer\<ProductCode>.brennowick-state, in
// the folder only administrators can write; beside it, the word that
// StartRequiredServices leaves of a start it made. The inputs are checked
// by the caller.
Text StateRecordPath(const Text& windowsFolder, const Text& productCode);
Text StartWordPath(const Text& windowsFolder, const Text& productCode);

}  // namespace ca
