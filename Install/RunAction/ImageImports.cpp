#include "ImageImports.h"

#include <optional>

namespace runaction {
namespace {

// The numbers of the PE file format (Microsoft's "PE Format" documentation).
constexpr std::uint32_t DosHeaderSize = 0x40;
constexpr std::uint32_t NewHeaderPointer = 0x3C;
constexpr std::uint32_t FileHeaderSize = 20;
constexpr std::uint16_t Pe32Magic = 0x10B;
constexpr std::uint16_t Pe32PlusMagic = 0x20B;
constexpr std::uint32_t SectionHeaderSize = 40;
constexpr std::uint64_t MostSections = 96;
constexpr std::uint32_t ImportDescriptorSize = 20;
constexpr std::uint32_t DelayDescriptorSize = 32;
constexpr std::uint32_t ExportDirectory = 0;
constexpr std::uint32_t ImportDirectory = 1;
constexpr std::uint32_t DelayImportDirectory = 13;

struct Section {
    std::uint32_t address;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

class Reader {
public:
    Reader(const std::uint8_t* file, std::size_t size) : file_(file), size_(size) {}

    bool Has(std::uint64_t offset, std::uint64_t count) const { return offset <= size_ && count <= size_ - offset; }

    std::optional<std::uint64_t> Number(std::uint64_t offset, unsigned bytes) const {
        if (!Has(offset, bytes)) return std::nullopt;
        std::uint64_t value = 0;
        for (unsigned i = bytes; i-- > 0;) value = (value << 8) | file_[offset + i];
        return value;
    }

    // The NUL-terminated text at `offset`, at most `longest` characters.
    std::optional<std::string> Name(std::uint64_t offset, std::size_t longest) const {
        if (offset >= size_) return std::nullopt;
        std::string text;
        for (std::uint64_t at = offset; at < size_; ++at) {
            if (file_[at] == 0) return text;
            if (text.size() == longest) return std::nullopt;
            text += static_cast<char>(file_[at]);
        }
        return std::nullopt;
    }

private:
    const std::uint8_t* file_;
    std::size_t size_;
};

class Image {
public:
    Image(const std::uint8_t* file, std::size_t size) : reader_(file, size) {}

    // Reads the headers; false with `problem` set when they are not a PE image's.
    bool Open(std::string& problem) {
        const auto mz = reader_.Number(0, 2);
        const auto newHeader = reader_.Number(NewHeaderPointer, 4);
        if (!reader_.Has(0, DosHeaderSize) || *mz != 0x5A4D || !newHeader) {
            problem = "no MZ header";
            return false;
        }
        const std::uint64_t pe = *newHeader;
        const auto signature = reader_.Number(pe, 4);
        if (!signature || *signature != 0x00004550) {
            problem = "no PE header where the MZ header points";
            return false;
        }
        const std::uint64_t fileHeader = pe + 4;
        const auto sections = reader_.Number(fileHeader + 2, 2);
        const auto optionalSize = reader_.Number(fileHeader + 16, 2);
        const std::uint64_t optional = fileHeader + FileHeaderSize;
        const auto magic = reader_.Number(optional, 2);
        if (!sections || !optionalSize || !magic || !reader_.Has(optional, *optionalSize)) {
            problem = "the PE header is cut short";
            return false;
        }
        if (*magic != Pe32Magic && *magic != Pe32PlusMagic) {
            problem = "an optional header that is neither PE32 nor PE32+";
            return false;
        }
        wide_ = *magic == Pe32PlusMagic;
        const std::uint64_t directoryCountAt = optional + (wide_ ? 108 : 92);
        directories_ = optional + (wide_ ? 112 : 96);
        const auto headersSize = reader_.Number(optional + 60, 4);
        const auto directoryCount = reader_.Number(directoryCountAt, 4);
        if (!headersSize || !directoryCount || directoryCountAt + 4 > optional + *optionalSize) {
            problem = "the optional header is cut short";
            return false;
        }
        // Only the directories that the optional header holds count.
        const std::uint64_t room = (optional + *optionalSize - directories_) / 8;
        directoryCount_ = *directoryCount < room ? *directoryCount : room;
        headersSize_ = *headersSize;

        // The loader takes no more than 96 sections.
        if (*sections > MostSections) {
            problem = "more than " + std::to_string(MostSections) + " sections";
            return false;
        }
        const std::uint64_t table = optional + *optionalSize;
        if (!reader_.Has(table, *sections * std::uint64_t{SectionHeaderSize})) {
            problem = "the section table is cut short";
            return false;
        }
        for (std::uint64_t i = 0; i < *sections; ++i) {
            const std::uint64_t at = table + i * SectionHeaderSize;
            sections_.push_back(Section{static_cast<std::uint32_t>(*reader_.Number(at + 12, 4)),
                                        static_cast<std::uint32_t>(*reader_.Number(at + 16, 4)),
                                        static_cast<std::uint32_t>(*reader_.Number(at + 20, 4))});
        }
        return true;
    }

    bool Wide() const { return wide_; }

    // The directory's address, 0 when the image has none.
    std::uint32_t Directory(std::uint32_t index) const {
        if (index >= directoryCount_) return 0;
        const auto address = reader_.Number(directories_ + index * 8ull, 4);
        const auto size = reader_.Number(directories_ + index * 8ull + 4, 4);
        return address && size && *size != 0 ? static_cast<std::uint32_t>(*address) : 0;
    }

    // Where an address of the loaded image lies in the file: in the raw data
    // of a section, or in the headers. None for the zeros a section gets
    // beyond its raw data, which the file does not hold. The reader checks
    // the offset against the file's size.
    std::optional<std::uint64_t> Offset(std::uint64_t address) const {
        for (const Section& section : sections_) {
            if (address >= section.address && address - section.address < section.rawSize) {
                return section.rawOffset + (address - section.address);
            }
        }
        if (address < headersSize_) return address;
        return std::nullopt;
    }

    std::optional<std::uint64_t> NumberAt(std::uint64_t address, unsigned bytes) const {
        const auto offset = Offset(address);
        if (!offset) return std::nullopt;
        return reader_.Number(*offset, bytes);
    }

    std::optional<std::string> NameAt(std::uint64_t address, std::size_t longest) const {
        const auto offset = Offset(address);
        if (!offset) return std::nullopt;
        return reader_.Name(*offset, longest);
    }

private:
    Reader reader_;
    bool wide_ = false;
    std::uint64_t directories_ = 0;
    std::uint64_t directoryCount_ = 0;
    std::uint64_t headersSize_ = 0;
    std::vector<Section> sections_;
};

// One descriptor's lookup table: the functions it imports, or false with
// `problem` set.
bool ReadLookups(const Image& image, const std::string& dll, std::uint32_t table, ImageImports& imports,
                 std::string& problem) {
    const unsigned entryBytes = image.Wide() ? 8 : 4;
    const std::uint64_t ordinalFlag = image.Wide() ? 0x8000000000000000ull : 0x80000000ull;
    for (std::uint64_t at = table;; at += entryBytes) {
        const auto entry = image.NumberAt(at, entryBytes);
        if (!entry) {
            problem = "the import lookup table of " + dll + " runs out of the file";
            return false;
        }
        if (*entry == 0) return true;
        if (imports.functions.size() == MostImports) {
            problem = "more than " + std::to_string(MostImports) + " imports";
            return false;
        }
        ImportedFunction function{dll, {}, 0};
        if ((*entry & ordinalFlag) != 0) {
            function.ordinal = static_cast<std::uint16_t>(*entry & 0xFFFF);
        } else {
            // A hint of two bytes, then the name.
            const auto name = image.NameAt((*entry & 0x7FFFFFFF) + 2, LongestImportName);
            if (!name) {
                problem = "an import name of " + dll + " lies outside the file or is longer than " +
                          std::to_string(LongestImportName) + " characters";
                return false;
            }
            function.name = *name;
        }
        imports.functions.push_back(std::move(function));
    }
}

bool ReadImports(const Image& image, ImageImports& imports, std::string& problem) {
    const std::uint32_t directory = image.Directory(ImportDirectory);
    if (directory == 0) return true;
    for (std::uint64_t at = directory;; at += ImportDescriptorSize) {
        const auto lookups = image.NumberAt(at, 4);
        const auto nameAddress = image.NumberAt(at + 12, 4);
        const auto addresses = image.NumberAt(at + 16, 4);
        if (!lookups || !nameAddress || !addresses) {
            problem = "the import table runs out of the file";
            return false;
        }
        // The loader ends the table at the first descriptor without a name.
        if (*nameAddress == 0) return true;
        const auto dll = image.NameAt(*nameAddress, LongestImportName);
        if (!dll) {
            problem = "the name of an imported DLL lies outside the file";
            return false;
        }
        // The names are in the lookup table; a file without one keeps them
        // in the address table, which the loader then reads.
        if (!ReadLookups(image, *dll, static_cast<std::uint32_t>(*lookups != 0 ? *lookups : *addresses), imports,
                         problem)) {
            return false;
        }
    }
}

bool ReadDelayImports(const Image& image, ImageImports& imports, std::string& problem) {
    const std::uint32_t directory = image.Directory(DelayImportDirectory);
    if (directory == 0) return true;
    for (std::uint64_t at = directory;; at += DelayDescriptorSize) {
        const auto attributes = image.NumberAt(at, 4);
        const auto nameAddress = image.NumberAt(at + 4, 4);
        const auto addresses = image.NumberAt(at + 12, 4);
        if (!attributes || !nameAddress || !addresses) {
            problem = "the delay-import table runs out of the file";
            return false;
        }
        if (*nameAddress == 0 && *addresses == 0) return true;
        if (imports.delayLoadedDlls.size() == MostImports) {
            problem = "more than " + std::to_string(MostImports) + " delay-loaded DLLs";
            return false;
        }
        // A name by address of the image (bit 0 of the attributes clear,
        // as old linkers wrote it) is left unread: the table alone counts.
        std::string name;
        if ((*attributes & 1) != 0) {
            const auto read = image.NameAt(*nameAddress, LongestImportName);
            if (!read) {
                problem = "the name of a delay-loaded DLL lies outside the file";
                return false;
            }
            name = *read;
        }
        imports.delayLoadedDlls.push_back(name);
    }
}

}  // namespace

ImageImports ReadImageImports(const std::uint8_t* file, std::size_t size) {
    ImageImports imports;
    Image image(file, size);
    std::string problem;
    if (!image.Open(problem) || !ReadImports(image, imports, problem) || !ReadDelayImports(image, imports, problem)) {
        imports.functions.clear();
        imports.delayLoadedDlls.clear();
        imports.malformed = problem;
    }
    return imports;
}

std::string ExportedName(const std::uint8_t* file, std::size_t size, std::uint16_t ordinal) {
    Image image(file, size);
    std::string problem;
    if (!image.Open(problem)) return {};
    const std::uint32_t directory = image.Directory(ExportDirectory);
    if (directory == 0) return {};
    const auto base = image.NumberAt(directory + 16ull, 4);
    const auto nameCount = image.NumberAt(directory + 24ull, 4);
    const auto names = image.NumberAt(directory + 32ull, 4);
    const auto ordinals = image.NumberAt(directory + 36ull, 4);
    if (!base || !nameCount || !names || !ordinals || ordinal < *base) return {};
    const std::uint64_t index = ordinal - *base;
    // Each name's entry in the ordinal table is its function's index; the
    // count is bounded by the file, since every entry must lie in it.
    for (std::uint64_t i = 0; i < *nameCount && i < size; ++i) {
        const auto named = image.NumberAt(*ordinals + 2 * i, 2);
        if (!named) return {};
        if (*named != index) continue;
        const auto nameAddress = image.NumberAt(*names + 4 * i, 4);
        if (!nameAddress) return {};
        const auto name = image.NameAt(*nameAddress, LongestImportName);
        return name ? *name : std::string();
    }
    return {};
}

}  // namespace runaction
