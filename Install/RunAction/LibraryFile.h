// The library's file, read before it is loaded: its import tables tell what
// it could call. The file stays open until it is loaded, for reading only and
// shared for reading only, so nobody can write, replace or rename it between
// the reading and the loading.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace runaction {

struct LibraryScreening {
    DWORD openError = ERROR_SUCCESS;  // the file could not be opened or read
    std::string malformed;            // its import tables lead outside it
    std::vector<std::string> unseen;  // what a dry run could not see (DryRunScreen.h)
};

class LibraryFile {
public:
    explicit LibraryFile(const std::wstring& path);

    const LibraryScreening& Screening() const { return screening_; }

    // Lets go of the file: after the library is loaded.
    void Release() { held_.reset(); }

private:
    std::unique_ptr<void, decltype(&CloseHandle)> held_;
    LibraryScreening screening_;
};

}  // namespace runaction
