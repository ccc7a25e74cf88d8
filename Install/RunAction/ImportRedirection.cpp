#include "ImportRedirection.h"

#include <cstring>

namespace runaction {
namespace {

bool Overwrite(void** slot, void* replacement) {
    DWORD previous = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous)) return false;
    *slot = replacement;
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof *slot, previous, &ignored);
    return true;
}

// One entry of an import descriptor: the name it imports (null for an
// ordinal) and the address its DLL exports for it (null when unknown).
struct Entry {
    const char* name = nullptr;
    void* resolved = nullptr;
};

Entry EntryOf(const BYTE* base, HMODULE exporter, ULONG_PTR lookup) {
    Entry entry;
    if (lookup == 0) return entry;
    if (IMAGE_SNAP_BY_ORDINAL(lookup)) {
        if (exporter != nullptr) {
            entry.resolved = reinterpret_cast<void*>(
                GetProcAddress(exporter, MAKEINTRESOURCEA(static_cast<WORD>(IMAGE_ORDINAL(lookup)))));
        }
        return entry;
    }
    entry.name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + lookup)->Name;
    if (exporter != nullptr) entry.resolved = reinterpret_cast<void*>(GetProcAddress(exporter, entry.name));
    return entry;
}

bool StandsFor(const Redirection& redirection, const Entry& entry, void* held) {
    if (entry.name != nullptr && std::strcmp(entry.name, redirection.name) == 0) return true;
    if (redirection.real == nullptr) return false;
    return entry.resolved == redirection.real || held == redirection.real;
}

}  // namespace

std::vector<Redirected> RedirectImports(HMODULE module, const std::vector<Redirection>& redirections) {
    std::vector<Redirected> answers(redirections.size());
    auto* const base = reinterpret_cast<BYTE*>(module);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return answers;
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return answers;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return answers;

    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        // FirstThunk is the address table the loader filled in; the lookup
        // table (OriginalFirstThunk) still names what each slot imports.
        const HMODULE exporter = GetModuleHandleA(reinterpret_cast<const char*>(base + descriptor->Name));
        auto* const slots = reinterpret_cast<void**>(base + descriptor->FirstThunk);
        const auto* const lookups = descriptor->OriginalFirstThunk != 0
                                        ? reinterpret_cast<const ULONG_PTR*>(base + descriptor->OriginalFirstThunk)
                                        : nullptr;
        for (std::size_t i = 0; lookups != nullptr ? lookups[i] != 0 : slots[i] != nullptr; ++i) {
            const Entry entry = EntryOf(base, exporter, lookups != nullptr ? lookups[i] : 0);
            for (std::size_t r = 0; r < redirections.size(); ++r) {
                if (!StandsFor(redirections[r], entry, slots[i])) continue;
                ++answers[r].slots;
                if (Overwrite(&slots[i], redirections[r].replacement)) ++answers[r].rewritten;
                break;
            }
        }
    }
    return answers;
}

}  // namespace runaction
