// What a DLL file imports, read from its bytes before anything loads it: the
// import table and the delay-import table of a PE32 or PE32+ image. Free of
// Windows headers: the reader is tested on its own with images made in the
// test. Every offset is checked against the file's size; a file whose tables
// lead outside it is malformed, and nothing of it is read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace runaction {

struct ImportedFunction {
    std::string dll;   // as the import table names it
    std::string name;  // empty for an import by ordinal
    std::uint16_t ordinal = 0;
};

struct ImageImports {
    std::string malformed;            // empty: the tables were read whole
    std::vector<ImportedFunction> functions;
    std::vector<std::string> delayLoadedDlls;  // one per delay-import descriptor ("" when unnamed)
};

// The most imports and the longest name the reader takes: beyond either the
// file is called malformed rather than read on for ever.
constexpr std::size_t MostImports = 65536;
constexpr std::size_t LongestImportName = 4096;

ImageImports ReadImageImports(const std::uint8_t* file, std::size_t size);

// The name that a DLL file exports under `ordinal`; empty when the file is
// malformed, has no such ordinal or exports it without a name.
std::string ExportedName(const std::uint8_t* file, std::size_t size, std::uint16_t ordinal);

}  // namespace runaction
