// The module resources of the simulated Windows: the library's string table
// as the compiled resource file holds it, and character classification.
#include "SimulatedInternals.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace sim {
namespace {

// A string block in the journal: its number, as the resource name.
Text BlockName(std::uint16_t block) {
    const std::string digits = std::to_string(block);
    return Text(digits.begin(), digits.end());
}

}  // namespace

void Windows::LoadResourceFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    auto word = [&](std::size_t at) -> std::uint32_t {
        return at + 2 <= bytes.size() ? bytes[at] | (bytes[at + 1] << 8) : 0u;
    };
    auto dword = [&](std::size_t at) -> std::uint32_t { return word(at) | (word(at + 2) << 16); };
    std::size_t at = 0;
    while (at + 32 <= bytes.size()) {
        const std::uint32_t dataSize = dword(at);
        const std::uint32_t headerSize = dword(at + 4);
        std::size_t field = at + 8;
        // Type and name: 0xFFFF and an ordinal, or a NUL-terminated text.
        auto readId = [&](std::uint32_t& ordinal) {
            if (word(field) == 0xFFFF) {
                ordinal = word(field + 2);
                field += 4;
            } else {
                ordinal = 0;
                while (field + 2 <= bytes.size() && word(field) != 0) field += 2;
                field += 2;
            }
        };
        std::uint32_t type = 0, name = 0;
        readId(type);
        readId(name);
        field = (field + 3) & ~std::size_t{3};
        const std::uint16_t language = static_cast<std::uint16_t>(word(field + 6));
        const std::size_t data = at + headerSize;
        if (type == win::RtString && data + dataSize <= bytes.size())
            stringBlocks[static_cast<std::uint16_t>(name)][language].assign(
                bytes.begin() + static_cast<std::ptrdiff_t>(data),
                bytes.begin() + static_cast<std::ptrdiff_t>(data + dataSize));
        at = (data + dataSize + 3) & ~std::size_t{3};
    }
}
}  // namespace sim

namespace win {

using sim::Active;
using sim::Text;

Module ResourceModule() noexcept { return Module{0x10000000}; }

namespace {

ResourceInfo FoundResource(sim::Windows& w, std::uint16_t block, std::uint16_t language) {
    const std::uintptr_t handle = w.nextHandle++;
    w.resources[handle] = {block, language};
    return ResourceInfo{handle};
}

}  // namespace

ResourceInfo FindResourceW(Module module, std::uint16_t id, std::uint16_t type) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("FindResourceW", sim::BlockName(id)) || module != ResourceModule() || type != RtString) {
        w.lastError = w.injectedError ? w.injectedError : ErrorResourceNameNotFound;
        return ResourceInfo{};
    }
    const auto block = w.stringBlocks.find(id);
    if (block == w.stringBlocks.end() || block->second.empty()) {
        w.lastError = ErrorResourceNameNotFound;
        return ResourceInfo{};
    }
    // One variant for the whole block: the user-interface language, then its
    // primary language, then any variant of that primary language, then US
    // English, then the first there is.
    const auto& variants = block->second;
    const std::uint16_t primary = w.uiLanguage & 0x3FF;
    for (const std::uint16_t candidate : {w.uiLanguage, primary})
        if (variants.count(candidate)) return FoundResource(w, id, candidate);
    for (const auto& [language, bytes] : variants)
        if ((language & 0x3FF) == primary) return FoundResource(w, id, language);
    if (variants.count(0x0409)) return FoundResource(w, id, 0x0409);
    return FoundResource(w, id, variants.begin()->first);
}

ResourceInfo FindResourceExW(Module module, std::uint16_t type, std::uint16_t id,
                             std::uint16_t language) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("FindResourceExW", sim::BlockName(id)) || module != ResourceModule() || type != RtString) {
        w.lastError = w.injectedError ? w.injectedError : ErrorResourceNameNotFound;
        return ResourceInfo{};
    }
    const auto block = w.stringBlocks.find(id);
    if (block == w.stringBlocks.end() || !block->second.count(language)) {
        w.lastError = block == w.stringBlocks.end() ? ErrorResourceNameNotFound : ErrorResourceLangNotFound;
        return ResourceInfo{};
    }
    return FoundResource(w, id, language);
}

ResourceData LoadResource(Module module, ResourceInfo resource) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("LoadResource") || module != ResourceModule() ||
        !w.resources.count(static_cast<std::uintptr_t>(resource)))
        return ResourceData{};
    return ResourceData{static_cast<std::uintptr_t>(resource)};
}

const void* LockResource(ResourceData data) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const auto found = w.resources.find(static_cast<std::uintptr_t>(data));
    if (w.Enter("LockResource") || found == w.resources.end()) return nullptr;
    const auto& bytes = w.stringBlocks[found->second.block][found->second.language];
    static const std::uint8_t emptyBlock[1] = {0};
    return bytes.empty() ? emptyBlock : bytes.data();
}

std::uint32_t SizeofResource(Module module, ResourceInfo resource) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const auto found = w.resources.find(static_cast<std::uintptr_t>(resource));
    if (w.Enter("SizeofResource") || module != ResourceModule() || found == w.resources.end()) return 0;
    return static_cast<std::uint32_t>(w.stringBlocks[found->second.block][found->second.language].size());
}

bool GetStringTypeW(std::uint32_t infoType, const char16_t* source, int count,
                    std::uint16_t* charTypes) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("GetStringTypeW") || infoType != CtCType1 || count < 0) return false;
    for (int i = 0; i < count; ++i) {
        const char16_t c = source[i];
        const bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
                           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
        charTypes[i] = space ? C1Space : 0;
    }
    return true;
}

}  // namespace win
