// RunAction's reading of a DLL file's import tables, and its decision whether
// a dry run of that DLL may go on, over PE32 and PE32+ images made here.
#include "DryRunScreen.h"
#include "ImageImports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace runaction {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Import {
    std::string name;  // empty: by ordinal
    std::uint16_t ordinal = 0;
};

struct Dll {
    std::string name;
    std::vector<Import> imports;
};

// The layout of the images made here: the headers in the first 0x200 bytes,
// one section at address 0x1000 whose raw data starts at 0x200.
constexpr std::uint32_t SectionAddress = 0x1000;
constexpr std::uint32_t SectionOffset = 0x200;
constexpr std::uint32_t NewHeader = 0x80;

void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, unsigned size) {
    if (bytes.size() < offset + size) bytes.resize(offset + size);
    for (unsigned i = 0; i < size; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Built {
    Bytes bytes;
    std::uint32_t optionalHeader = 0;  // file offsets of what the tests break
    std::uint32_t directories = 0;
    std::uint32_t sectionHeader = 0;
    std::uint32_t firstDllName = 0;    // an address
    std::uint32_t firstLookupTable = 0;
};

// A PE32 (or PE32+ when `wide`) image with these imports, delay-loaded DLLs
// and exports (each export's ordinal is exportBase + its index).
Built MakeImage(bool wide, const std::vector<Dll>& dlls, const std::vector<std::string>& delayed = {},
                const std::vector<std::string>& exports = {}, std::uint32_t exportBase = 1) {
    Built built;
    Bytes data;  // the section's raw data
    auto address = [&](std::size_t at) { return static_cast<std::uint32_t>(SectionAddress + at); };
    auto text = [&](const std::string& value) {
        const std::size_t at = data.size();
        data.insert(data.end(), value.begin(), value.end());
        data.push_back(0);
        return address(at);
    };
    const unsigned entry = wide ? 8 : 4;

    const std::size_t descriptors = data.size();
    data.resize(descriptors + (dlls.size() + 1) * 20);
    for (std::size_t d = 0; d < dlls.size(); ++d) {
        const std::size_t table = data.size();
        data.resize(table + (dlls[d].imports.size() + 1) * entry);
        for (std::size_t i = 0; i < dlls[d].imports.size(); ++i) {
            const Import& import = dlls[d].imports[i];
            std::uint64_t value = 0;
            if (import.name.empty()) {
                value = import.ordinal | (wide ? 0x8000000000000000ull : 0x80000000ull);
            } else {
                value = text("\x01\x02" + import.name);  // the hint's two bytes, then the name
            }
            Put(data, table + i * entry, value, entry);
        }
        const std::uint32_t name = text(dlls[d].name);
        Put(data, descriptors + d * 20, address(table), 4);
        Put(data, descriptors + d * 20 + 12, name, 4);
        Put(data, descriptors + d * 20 + 16, address(table), 4);
        if (d == 0) {
            built.firstDllName = name;
            built.firstLookupTable = address(table);
        }
    }

    std::size_t delayTable = 0;
    if (!delayed.empty()) {
        delayTable = data.size();
        data.resize(delayTable + (delayed.size() + 1) * 32);
        for (std::size_t d = 0; d < delayed.size(); ++d) {
            const std::uint32_t name = text(delayed[d]);
            Put(data, delayTable + d * 32, 1, 4);
            Put(data, delayTable + d * 32 + 4, name, 4);
            Put(data, delayTable + d * 32 + 12, address(0), 4);
        }
    }

    std::size_t exportTable = 0;
    if (!exports.empty()) {
        exportTable = data.size();
        data.resize(exportTable + 40);
        std::vector<std::uint32_t> names;
        for (const std::string& name : exports) names.push_back(text(name));
        const std::size_t nameTable = data.size();
        for (std::size_t i = 0; i < names.size(); ++i) Put(data, nameTable + 4 * i, names[i], 4);
        const std::size_t ordinalTable = data.size();
        for (std::size_t i = 0; i < names.size(); ++i) Put(data, ordinalTable + 2 * i, i, 2);
        Put(data, exportTable + 16, exportBase, 4);
        Put(data, exportTable + 20, exports.size(), 4);
        Put(data, exportTable + 24, exports.size(), 4);
        Put(data, exportTable + 32, address(nameTable), 4);
        Put(data, exportTable + 36, address(ordinalTable), 4);
    }

    Bytes& bytes = built.bytes;
    bytes.assign(SectionOffset, 0);
    Put(bytes, 0, 0x5A4D, 2);
    Put(bytes, 0x3C, NewHeader, 4);
    Put(bytes, NewHeader, 0x00004550, 4);
    const std::uint32_t fileHeader = NewHeader + 4;
    Put(bytes, fileHeader, wide ? 0x8664 : 0x14C, 2);
    Put(bytes, fileHeader + 2, 1, 2);
    const std::uint32_t optionalSize = wide ? 240 : 224;
    Put(bytes, fileHeader + 16, optionalSize, 2);
    built.optionalHeader = fileHeader + 20;
    Put(bytes, built.optionalHeader, wide ? 0x20B : 0x10B, 2);
    Put(bytes, built.optionalHeader + 60, SectionOffset, 4);
    Put(bytes, built.optionalHeader + (wide ? 108 : 92), 16, 4);
    built.directories = built.optionalHeader + (wide ? 112 : 96);
    if (!exports.empty()) {
        Put(bytes, built.directories, address(exportTable), 4);
        Put(bytes, built.directories + 4, 40, 4);
    }
    if (!dlls.empty()) {
        Put(bytes, built.directories + 8, address(descriptors), 4);
        Put(bytes, built.directories + 12, (dlls.size() + 1) * 20, 4);
    }
    if (!delayed.empty()) {
        Put(bytes, built.directories + 13 * 8, address(delayTable), 4);
        Put(bytes, built.directories + 13 * 8 + 4, (delayed.size() + 1) * 32, 4);
    }
    built.sectionHeader = built.optionalHeader + optionalSize;
    std::memcpy(bytes.data() + built.sectionHeader, ".idata\0", 8);
    Put(bytes, built.sectionHeader + 8, data.size(), 4);
    Put(bytes, built.sectionHeader + 12, SectionAddress, 4);
    Put(bytes, built.sectionHeader + 16, data.size(), 4);
    Put(bytes, built.sectionHeader + 20, SectionOffset, 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return built;
}

// Reads from a copy of exactly the file's size on the heap, so that a read
// past its end is one that AddressSanitizer sees.
ImageImports Read(const Bytes& bytes, std::size_t size) {
    const auto copy = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size != 0) std::memcpy(copy.get(), bytes.data(), size);
    return ReadImageImports(copy.get(), size);
}
ImageImports Read(const Bytes& bytes) { return Read(bytes, bytes.size()); }

std::vector<std::string> Listed(const ImageImports& imports) {
    std::vector<std::string> listed;
    for (const ImportedFunction& function : imports.functions) {
        listed.push_back(function.dll + "!" +
                         (function.name.empty() ? "#" + std::to_string(function.ordinal) : function.name));
    }
    return listed;
}

const std::vector<Dll> libraryLike = {
    {"KERNEL32.dll", {{"CreateProcessW"}, {"GetExitCodeProcess"}, {"", 27}}},
    {"msi.dll", {{"MsiGetPropertyW"}}},
};

class ImageImportsOfBoth : public testing::TestWithParam<bool> {};

TEST_P(ImageImportsOfBoth, ReadsEveryImportByNameAndOrdinalAndTheDelayLoadedDlls) {
    const ImageImports imports = Read(MakeImage(GetParam(), libraryLike, {"shell32.dll", "user32.dll"}).bytes);
    EXPECT_EQ(imports.malformed, "");
    EXPECT_EQ(Listed(imports), (std::vector<std::string>{"KERNEL32.dll!CreateProcessW", "KERNEL32.dll!GetExitCodeProcess",
                                                         "KERNEL32.dll!#27", "msi.dll!MsiGetPropertyW"}));
    EXPECT_EQ(imports.delayLoadedDlls, (std::vector<std::string>{"shell32.dll", "user32.dll"}));
}

TEST_P(ImageImportsOfBoth, AnImageWithoutImportsHasNone) {
    const ImageImports imports = Read(MakeImage(GetParam(), {}).bytes);
    EXPECT_EQ(imports.malformed, "");
    EXPECT_TRUE(imports.functions.empty());
    EXPECT_TRUE(imports.delayLoadedDlls.empty());
}

// Every file cut short is read within its size: malformed once the cut
// reaches what the tables need.
TEST_P(ImageImportsOfBoth, AFileCutShortIsMalformedAndNeverReadPast) {
    const Bytes whole = MakeImage(GetParam(), libraryLike, {"shell32.dll"}).bytes;
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const ImageImports imports = Read(whole, size);
        EXPECT_NE(imports.malformed, "") << "cut at " << size;
        EXPECT_TRUE(imports.functions.empty()) << "cut at " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, ImageImportsOfBoth, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Pe32Plus" : "Pe32"; });

// One fault each in an otherwise whole PE32+ image: the reason that the
// reader gives.
struct Fault {
    const char* name;
    void (*apply)(Built&);
    const char* reason;
    friend void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }
};

const Fault faults[] = {
    {"no MZ", [](Built& b) { b.bytes[0] = 'X'; }, "no MZ header"},
    {"the PE header pointer past the end", [](Built& b) { Put(b.bytes, 0x3C, 0x7FFFFFF0, 4); },
     "no PE header where the MZ header points"},
    {"an unknown optional header", [](Built& b) { Put(b.bytes, b.optionalHeader, 0x107, 2); },
     "neither PE32 nor PE32+"},
    {"97 sections", [](Built& b) { Put(b.bytes, NewHeader + 6, 97, 2); }, "more than 96 sections"},
    {"96 sections, most of them past the end", [](Built& b) { Put(b.bytes, NewHeader + 6, 96, 2); },
     "the section table is cut short"},
    {"the import table outside every section",
     [](Built& b) { Put(b.bytes, b.directories + 8, 0x00F00000, 4); }, "the import table runs out of the file"},
    {"a section whose raw data lies past the end",
     [](Built& b) { Put(b.bytes, b.sectionHeader + 20, 0x7FFFFF00, 4); }, "the import table runs out of the file"},
    {"a DLL name outside the file",
     [](Built& b) {
         const std::uint32_t descriptor = SectionOffset;
         Put(b.bytes, descriptor + 12, 0xFFFFFFF0, 4);
     },
     "the name of an imported DLL lies outside the file"},
    {"a DLL name without its terminator",
     [](Built& b) {
         // The last byte of the section is the terminator of the last text.
         b.bytes.back() = 'x';
         Put(b.bytes, SectionOffset + 20 + 12, SectionAddress + (b.bytes.size() - SectionOffset - 1), 4);
     },
     "the name of an imported DLL lies outside the file"},
    {"an import name outside the file",
     [](Built& b) { Put(b.bytes, SectionOffset + (b.firstLookupTable - SectionAddress), 0x7FFFFF00, 8); },
     "an import name of KERNEL32.dll lies outside the file"},
    {"a lookup table without its end",
     [](Built& b) {
         // The second DLL's table starts 4 bytes before the section's end:
         // its first 8-byte entry would be read past the file.
         Put(b.bytes, SectionOffset + 20, SectionAddress + (b.bytes.size() - SectionOffset - 4), 4);
     },
     "the import lookup table of msi.dll runs out of the file"},
    {"the delay-import table outside every section",
     [](Built& b) { Put(b.bytes, b.directories + 13 * 8, 0x00F00000, 4); }, "the delay-import table runs out of the file"},
};

class ImageImportsFault : public testing::TestWithParam<Fault> {};

TEST_P(ImageImportsFault, IsMalformedWithItsReason) {
    Built built = MakeImage(true, libraryLike, {"shell32.dll"});
    GetParam().apply(built);
    const ImageImports imports = Read(built.bytes);
    EXPECT_NE(imports.malformed.find(GetParam().reason), std::string::npos) << imports.malformed;
    EXPECT_TRUE(imports.functions.empty());
    EXPECT_TRUE(imports.delayLoadedDlls.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageImportsFault, testing::ValuesIn(faults));

TEST(ImageImports, AnImportNameLongerThanTheLongestIsMalformed) {
    const std::string longest(LongestImportName, 'a');
    EXPECT_EQ(Read(MakeImage(false, {{"x.dll", {{longest}}}}).bytes).malformed, "");
    EXPECT_NE(Read(MakeImage(false, {{"x.dll", {{longest + "a"}}}}).bytes).malformed, "");
}

TEST(ImageImports, ExportedNameGivesTheNameAtAnOrdinal) {
    const Bytes kernel32 = MakeImage(true, {}, {}, {"CreateProcessA", "CreateProcessW", "WinExec"}, 5).bytes;
    EXPECT_EQ(ExportedName(kernel32.data(), kernel32.size(), 5), "CreateProcessA");
    EXPECT_EQ(ExportedName(kernel32.data(), kernel32.size(), 7), "WinExec");
    EXPECT_EQ(ExportedName(kernel32.data(), kernel32.size(), 4), "");
    EXPECT_EQ(ExportedName(kernel32.data(), kernel32.size(), 8), "");
    const Bytes none = MakeImage(true, {}).bytes;
    EXPECT_EQ(ExportedName(none.data(), none.size(), 5), "");
    for (std::size_t size = 0; size < kernel32.size(); ++size) {
        const auto copy = std::make_unique<std::uint8_t[]>(size + 1);
        std::memcpy(copy.get(), kernel32.data(), size);
        const std::string name = ExportedName(copy.get(), size, 7);
        EXPECT_TRUE(name.empty() || name == "WinExec") << "cut at " << size;
    }
}

// --- the dry run's decision ---

struct NameCase {
    const char* name;
    bool changesUnseen;
};

const NameCase names[] = {
    // What the library imports, or will: observed or harmless.
    {"CreateProcessW", false}, {"GetExitCodeProcess", false}, {"GetProcAddress", false},
    {"GetNamedSecurityInfoW", false}, {"SetNamedSecurityInfoW", false},
    {"ConvertSecurityDescriptorToStringSecurityDescriptorW", false},
    {"ConvertStringSecurityDescriptorToSecurityDescriptorW", false}, {"OpenSCManagerW", false},
    {"OpenServiceW", false}, {"QueryServiceStatus", false}, {"QueryServiceStatusEx", false},
    {"CloseServiceHandle", false}, {"CreateFileW", false}, {"WriteFile", false}, {"FlushFileBuffers", false},
    {"MoveFileExW", false}, {"DeleteFileW", false}, {"FindFirstFileW", false}, {"FindNextFileW", false},
    {"FindClose", false}, {"SystemTimeToFileTime", false}, {"_execute_onexit_table", false},
    {"_except_handler4_common", false}, {"_initterm", false}, {"createprocessa", false}, {"systems", false},
    {"_spawn", false}, {"_execlx", false},
    // Other ways to start a program.
    {"CreateProcessA", true}, {"CreateProcessAsUserA", true}, {"CreateProcessAsUserW", true},
    {"CreateProcessWithLogonW", true}, {"CreateProcessWithTokenW", true}, {"CreateProcessInternalW", true},
    {"WinExec", true}, {"ShellExecuteA", true}, {"ShellExecuteW", true}, {"ShellExecuteExW", true},
    {"system", true}, {"_wsystem", true}, {"_spawnl", true}, {"_spawnvpe", true}, {"_wspawnlp", true},
    {"spawnv", true}, {"_execl", true}, {"_execvp", true}, {"_wexecve", true}, {"execlp", true},
    {"_popen", true}, {"_wpopen", true}, {"popen", true},
    // Ways to start, stop or change a service.
    {"StartServiceA", true}, {"StartServiceW", true}, {"StartServiceCtrlDispatcherW", true},
    {"ControlService", true}, {"ControlServiceExW", true}, {"CreateServiceW", true},
    {"ChangeServiceConfigW", true}, {"ChangeServiceConfig2W", true}, {"DeleteService", true},
    // Ways to write, move or delete a file or folder other than the redirected ones.
    {"CreateFileA", true}, {"CreateFile2", true}, {"CreateFileTransactedW", true}, {"OpenFile", true},
    {"MoveFileW", true}, {"MoveFileA", true}, {"MoveFileExA", true}, {"MoveFileWithProgressW", true},
    {"CopyFileW", true}, {"CopyFileExW", true}, {"ReplaceFileW", true}, {"DeleteFileA", true},
    {"RemoveDirectoryW", true}, {"CreateDirectoryW", true}, {"SetFileAttributesW", true},
    {"SetFileInformationByHandle", true}, {"CreateSymbolicLinkW", true}, {"CreateHardLinkW", true},
    {"DeviceIoControl", true}, {"fopen", true}, {"_wfopen", true}, {"_wopen", true}, {"remove", true},
    {"_wrename", true}, {"_unlink", true}, {"_wmkdir", true},
    // Ways to set an access list other than the three redirected ones
    // (SetNamedSecurityInfoW, SetSecurityInfo and SetKernelObjectSecurity).
    {"SetNamedSecurityInfoA", true}, {"SetFileSecurityW", true}, {"SetSecurityInfo", false},
    {"TreeSetNamedSecurityInfoW", true}, {"SetKernelObjectSecurity", false},
    // ntdll's file calls: NtOpenFile is redirected, the rest are not.
    {"NtOpenFile", false}, {"ZwOpenFile", true}, {"NtCreateFile", true}, {"NtSetSecurityObject", true},
    {"ZwSetInformationFile", true}, {"NtDeleteFile", true}, {"NtQueryDirectoryFile", false},
    // Reading files, and writing to what is already open, changes nothing by itself.
    {"ReadFile", false}, {"GetFileAttributesW", false}, {"fwrite", false}, {"fputs", false},
    {"_read", false}, {"_close", false},
};

class ChangesUnseenName : public testing::TestWithParam<NameCase> {};

TEST_P(ChangesUnseenName, Decides) { EXPECT_EQ(ChangesUnseen(GetParam().name), GetParam().changesUnseen); }

INSTANTIATE_TEST_SUITE_P(Names, ChangesUnseenName, testing::ValuesIn(names),
                         [](const testing::TestParamInfo<NameCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (c == '_') c = 'U';
                             }
                             return name;
                         });

TEST(UnseenChanges, NamesEachFindingWithItsDll) {
    ImageImports imports;
    imports.functions = {{"KERNEL32.dll", "CreateProcessW", 0}, {"KERNEL32.dll", "WinExec", 0},
                         {"x.dll", "", 12},                      {"msvcrt.dll", "_wsystem", 0}};
    imports.delayLoadedDlls = {"shell32.dll", ""};
    EXPECT_EQ(UnseenChanges(imports),
              (std::vector<std::string>{"delay-loaded imports of shell32.dll", "delay-loaded imports of a DLL",
                                        "WinExec of KERNEL32.dll", "ordinal 12 of x.dll, whose name is not known",
                                        "_wsystem of msvcrt.dll"}));
}

TEST(UnseenChanges, TheLibrarysKindOfImportsLetADryRunGoOn) {
    EXPECT_TRUE(UnseenChanges(Read(MakeImage(false, {{"KERNEL32.dll", {{"CreateProcessW"}, {"GetProcAddress"}}},
                                                    {"ADVAPI32.dll", {{"OpenServiceW"}, {"QueryServiceStatus"}}},
                                                    {"msi.dll", {{"MsiGetPropertyW"}}}})
                                          .bytes))
                    .empty());
}

}  // namespace
}  // namespace runaction
