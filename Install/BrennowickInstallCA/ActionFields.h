// The CustomActionData of the deferred actions, read field by field at the
// places where the include writes them.
//
// The include writes each action's CustomActionData as fixed fields
// separated by "|": values that a property gives whole ("[WindowsFolder]"),
// and settings that name their property before its value
// ("BRENNOWICK_TOOL_TIMEOUT=[BRENNOWICK_TOOL_TIMEOUT]"). The text has no
// escape, so a "|" inside a property's value would move every field after
// it: a policy of "log|C:\Users\Public" would put a folder of the users'
// where the Windows folder belongs. Each field is therefore read at its
// place only, and a text with more fields than its layout, or with a field
// at a setting's place that is not that setting, is refused before the
// action does anything, naming the property whose value holds the "|".
//
// A text may stop after any field: the fields it lacks are empty (a package
// may pass ConfigureSecurity its two folders alone, a pool action its
// Windows folder alone). A text with no "BRENNOWICK_" setting from the first
// setting's place on is a package's own, without the include's settings: the
// fields from there on are ignored, as they always were, and the settings
// keep their defaults.
#pragma once

#include "Platform.h"
#include "Text.h"

#include <cstddef>
#include <span>
#include <vector>

namespace ca {

enum class FieldKind {
    Value,    // the property's value is the whole field
    Setting,  // "<property>=<value>"
};

struct FieldPlace {
    const char16_t* property;  // whose value the field carries
    FieldKind kind;
};

using FieldLayout = std::span<const FieldPlace>;

inline constexpr FieldPlace InstallFolderPlace{u"INSTALLDIR", FieldKind::Value};
inline constexpr FieldPlace WindowsFolderPlace{u"WindowsFolder", FieldKind::Value};
inline constexpr FieldPlace ToolFailuresPlace{u"BRENNOWICK_TOOL_FAILURES", FieldKind::Setting};
inline constexpr FieldPlace ToolTimeoutPlace{u"BRENNOWICK_TOOL_TIMEOUT", FieldKind::Setting};

// Each action's layout, as the include writes it, with the places by name.
struct SecurityFields {
    enum : std::size_t { InstallFolder, WindowsFolder, ToolFailures, ToolTimeout, GrantsWithCacls };
    static constexpr FieldPlace Layout[] = {InstallFolderPlace, WindowsFolderPlace, ToolFailuresPlace,
                                            ToolTimeoutPlace,
                                            {u"BRENNOWICK_GRANTS_WITH_CACLS", FieldKind::Setting}};
};
// ConfigureASPNETOnIIS and ConfigureASPNETOnIIS64.
struct PoolFields {
    enum : std::size_t { WindowsFolder, ToolFailures, ToolTimeout };
    static constexpr FieldPlace Layout[] = {WindowsFolderPlace, ToolFailuresPlace, ToolTimeoutPlace};
};
struct ServiceFields {
    enum : std::size_t { ToolFailures, WindowsFolder, ToolTimeout };
    static constexpr FieldPlace Layout[] = {ToolFailuresPlace, WindowsFolderPlace, ToolTimeoutPlace};
};
struct SaveFields {
    enum : std::size_t { InstallFolder, WindowsFolder, RollbackDisabled, ToolTimeout };
    static constexpr FieldPlace Layout[] = {InstallFolderPlace, WindowsFolderPlace,
                                            {u"RollbackDisabled", FieldKind::Value}, ToolTimeoutPlace};
};
struct RestoreFields {
    enum : std::size_t { WindowsFolder, ToolTimeout };
    static constexpr FieldPlace Layout[] = {WindowsFolderPlace, ToolTimeoutPlace};
};
struct ForgetFields {
    enum : std::size_t { WindowsFolder, ProductCode };
    static constexpr FieldPlace Layout[] = {WindowsFolderPlace, {u"ProductCode", FieldKind::Value}};
};

// The fields of one CustomActionData text.
struct ActionFields {
    // One per place of the layout, trimmed of white space at both ends; a
    // setting's without its "<property>=". Empty where the text ends before
    // the place, and all empty when the text does not fit.
    std::vector<Text> values;
    // Why the text does not fit its layout, naming the field ("BRENNOWICK_TOOL_FAILURES
    // holds a | (CustomActionData has 4 fields, the include writes 3)");
    // empty when it fits.
    Text misfit;

    bool Fits() const noexcept { return misfit.empty(); }
    const Text& operator[](std::size_t place) const { return values[place]; }
};

// `data` taken apart by `layout`.
ActionFields SplitActionFields(TextView data, FieldLayout layout);

// The action's CustomActionData taken apart by `layout`. Raises
// ActionErrorCode when the property cannot be read.
ActionFields ReadActionFields(win::MsiHandle install, FieldLayout layout);

// Shows the error for a text that does not fit: "<action>: <misfit>.
// <consequence>". The action then fails without doing anything.
void RefuseActionFields(win::MsiHandle install, const char16_t* action, const ActionFields& fields,
                        const char16_t* consequence);

}  // namespace ca
