// The registry of the simulated Windows, with its two views, and the
// environment that expands REG_EXPAND_SZ values.
#include "SimulatedInternals.h"

#include <algorithm>

namespace sim {

void Windows::CreateKey(View view, const Text& key) { TreeOf(view).keys[Lower(key)]; }

void Windows::SetValue(View view, const Text& key, const Text& name, std::uint32_t type,
                       std::vector<std::uint8_t> bytes) {
    TreeOf(view).keys[Lower(key)][Lower(name)] = RegistryValue{type, std::move(bytes)};
}

void Windows::SetString(View view, const Text& key, const Text& name, const Text& text,
                        std::uint32_t type) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t c : text + u'\0') {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    SetValue(view, key, name, type, std::move(bytes));
}

void Windows::SetDword(View view, const Text& key, const Text& name, std::uint32_t value) {
    SetValue(view, key, name, win::RegDword,
             {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
              static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

void Windows::SetStringBoth(const Text& key, const Text& name, const Text& text) {
    SetString(View::Registry32, key, name, text);
    SetString(View::Registry64, key, name, text);
}

void Windows::SetDwordBoth(const Text& key, const Text& name, std::uint32_t value) {
    SetDword(View::Registry32, key, name, value);
    SetDword(View::Registry64, key, name, value);
}

}  // namespace sim

namespace win {

using sim::Active;
using sim::Text;

namespace {

// Resolves a root and a subkey to a registry path; false for a bad root.
bool KeyPath(sim::Windows& w, HKey root, const char16_t* subKey, sim::View view, Text& path,
             sim::View& resolvedView) {
    Text base;
    resolvedView = view;
    if (root == HKeyLocalMachine) {
    } else if (const auto open = w.openKeys.find(sim::Raw(root)); open != w.openKeys.end()) {
        base = open->second.path;
        resolvedView = open->second.view;
    } else {
        return false;
    }
    const Text sub = sim::Lower(sim::Copy(subKey));
    path = base.empty() ? sub : (sub.empty() ? base : base + u'\\' + sub);
    return true;
}

bool KeyExists(sim::Windows& w, sim::View view, const Text& path) {
    if (path.empty()) return true;
    for (const auto& [key, values] : w.TreeOf(view).keys)
        if (key == path || (key.size() > path.size() && key.compare(0, path.size(), path) == 0 &&
                            key[path.size()] == u'\\'))
            return true;
    return false;
}

std::int32_t OpenKey(sim::Windows& w, HKey root, const char16_t* subKey, sim::View view, HKey* result) {
    *result = HKey{};
    Text path;
    sim::View resolved;
    if (!KeyPath(w, root, subKey, view, path, resolved)) return static_cast<std::int32_t>(ErrorInvalidHandle);
    if (!KeyExists(w, resolved, path)) return static_cast<std::int32_t>(ErrorFileNotFound);
    const std::uintptr_t handle = w.nextHandle++;
    w.openKeys[handle] = {resolved, path};
    *result = HKey{handle};
    return 0;
}

}  // namespace

std::int32_t RegOpenKeyW(HKey root, const char16_t* subKey, HKey* result) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("RegOpenKeyW", sim::Copy(subKey))) {
        *result = HKey{};
        return static_cast<std::int32_t>(w.injectedError ? w.injectedError : ErrorFileNotFound);
    }
    // The library is a 32-bit module: its default view is the 32-bit one.
    return OpenKey(w, root, subKey, sim::View::Registry32, result);
}

std::int32_t RegOpenKeyExW(HKey root, const char16_t* subKey, std::uint32_t options,
                           std::uint32_t access, HKey* result) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("RegOpenKeyExW", sim::Copy(subKey))) {
        *result = HKey{};
        return static_cast<std::int32_t>(w.injectedError ? w.injectedError : ErrorFileNotFound);
    }
    if (options != 0) return static_cast<std::int32_t>(ErrorInvalidParameter);
    const sim::View view = (access & KeyWow64_64Key) ? sim::View::Registry64 : sim::View::Registry32;
    return OpenKey(w, root, subKey, view, result);
}

std::int32_t RegQueryValueExW(HKey key, const char16_t* valueName, std::uint32_t* type,
                              std::uint8_t* data, std::uint32_t* dataBytes) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("RegQueryValueExW", sim::Copy(valueName)))
        return static_cast<std::int32_t>(w.injectedError ? w.injectedError : ErrorFileNotFound);
    const auto open = w.openKeys.find(sim::Raw(key));
    if (open == w.openKeys.end()) return static_cast<std::int32_t>(ErrorInvalidHandle);
    if (data != nullptr && dataBytes == nullptr) return static_cast<std::int32_t>(ErrorInvalidParameter);
    const auto& keys = w.TreeOf(open->second.view).keys;
    const auto values = keys.find(open->second.path);
    if (values == keys.end()) return static_cast<std::int32_t>(ErrorFileNotFound);
    const auto value = values->second.find(sim::Lower(sim::Copy(valueName)));
    if (value == values->second.end()) return static_cast<std::int32_t>(ErrorFileNotFound);
    if (type) *type = value->second.type;
    const auto size = static_cast<std::uint32_t>(value->second.bytes.size());
    if (data == nullptr) {
        if (dataBytes) *dataBytes = size;
        return 0;
    }
    if (*dataBytes < size) {
        // Windows leaves the buffer's content undefined here; Wine leaves it
        // untouched. The simulation fills it with the data's first bytes, so
        // that a caller who reads it after 234 shows.
        std::copy_n(value->second.bytes.begin(), *dataBytes, data);
        *dataBytes = size;
        return static_cast<std::int32_t>(ErrorMoreData);
    }
    std::copy(value->second.bytes.begin(), value->second.bytes.end(), data);
    *dataBytes = size;
    return 0;
}

std::int32_t RegCloseKey(HKey key) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("RegCloseKey");
    return w.openKeys.erase(sim::Raw(key)) ? 0 : static_cast<std::int32_t>(ErrorInvalidHandle);
}

std::uint32_t ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination,
                                        std::uint32_t destinationChars) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text text = sim::Copy(source);
    if (w.Enter("ExpandEnvironmentStringsW", text)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorNotEnoughMemory;
        return 0;
    }
    Text expanded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t close = text[i] == u'%' ? text.find(u'%', i + 1) : Text::npos;
        if (close == Text::npos) {
            expanded.push_back(text[i]);
            continue;
        }
        const Text name = sim::Lower(text.substr(i + 1, close - i - 1));
        const auto variable = std::find_if(w.environment.begin(), w.environment.end(),
                                           [&](const auto& entry) { return sim::Lower(entry.first) == name; });
        if (variable == w.environment.end()) {
            expanded.push_back(text[i]);  // an unknown name stays as it is
            continue;
        }
        expanded += variable->second;
        i = close;
    }
    const auto needed = static_cast<std::uint32_t>(expanded.size() + 1);
    if (destination != nullptr && destinationChars >= needed)
        std::copy(expanded.c_str(), expanded.c_str() + needed, destination);
    return needed;
}
}  // namespace win
