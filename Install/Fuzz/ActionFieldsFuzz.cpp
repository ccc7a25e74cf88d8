// CustomActionData read at its places: a text either fits an action's layout
// (no more fields than places, each setting at its place; a text without any
// setting may have more, which are ignored) and gives one value
// per place, none holding the separator, or does not fit and gives only why,
// naming a field; the include's text made of values without a separator
// always fits and gives those values back.
// Input: the first unit picks the layout, the rest is the text, UTF-16.
#include "ActionFields.h"
#include "FuzzInput.h"
#include "SessionServices.h"

#include <algorithm>

namespace {

using ca::FieldLayout;
using ca::Text;
using fuzz::Require;

const FieldLayout Layouts[] = {ca::SecurityFields::Layout, ca::PoolFields::Layout, ca::ServiceFields::Layout,
                               ca::SaveFields::Layout,     ca::RestoreFields::Layout, ca::ForgetFields::Layout};

// The include's text of these values, each at its place.
Text IncludeText(FieldLayout layout, const std::vector<Text>& values) {
    Text data;
    for (std::size_t p = 0; p < layout.size(); ++p) {
        if (p != 0) data += u'|';
        if (layout[p].kind == ca::FieldKind::Setting) data += Text(layout[p].property) + u"=";
        data += values[p];
    }
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Windows();
    fuzz::FuzzInput input(data, size);
    const FieldLayout layout = Layouts[input.Byte() % std::size(Layouts)];
    const Text text = input.RestAsText();
    const ca::ActionFields fields = ca::SplitActionFields(text, layout);
    Require(fields.values.size() == layout.size(), "one value per place");
    const std::size_t separators = static_cast<std::size_t>(std::count(text.begin(), text.end(), u'|'));
    if (!fields.Fits()) {
        Require(std::all_of(fields.values.begin(), fields.values.end(), [](const Text& v) { return v.empty(); }),
                "a text that does not fit gives no value");
        Require(fields.misfit.find(u"holds a |") != Text::npos || fields.misfit.find(u"field ") == 0,
                "the refusal names a field");
        return 0;
    }
    if (!text.empty() && separators >= layout.size()) {
        // Only a package's own text, without any setting from the first
        // setting's place on, is read with fields past its places, which are
        // ignored: the settings keep their defaults.
        std::size_t first = 0;
        while (first < layout.size() && layout[first].kind != ca::FieldKind::Setting) ++first;
        Require(first < layout.size(), "no more fields than places");
        std::size_t start = 0;
        for (std::size_t f = 0; start != Text::npos; ++f) {
            const std::size_t end = text.find(u'|', start);
            Text field = ca::TrimWhiteSpace(ca::TextView(text).substr(start, end == Text::npos ? Text::npos : end - start));
            for (char16_t& c : field)
                if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
            if (f >= first) Require(field.rfind(u"BRENNOWICK_", 0) != 0, "no more fields than places, but without settings");
            start = end == Text::npos ? Text::npos : end + 1;
        }
        for (std::size_t p = first; p < layout.size(); ++p) Require(fields.values[p].empty(), "settings at their default");
    }
    for (const Text& value : fields.values) Require(value.find(u'|') == Text::npos, "a value never holds the separator");
    // The values, written back as the include writes them, read the same.
    const ca::ActionFields again = ca::SplitActionFields(IncludeText(layout, fields.values), layout);
    Require(again.Fits() && again.values == fields.values, "the include's text of the values gives them back");
    return 0;
}
