#include "ActionFields.h"

#include "SessionServices.h"

namespace ca {
namespace {

// Every field of the text, trimmed; none for an empty text. A "|" at the
// end makes an empty last field: it is counted like any other.
std::vector<Text> AllFields(TextView data) {
    std::vector<Text> fields;
    if (data.empty()) return fields;
    for (;;) {
        const std::size_t separator = data.find(u'|');
        fields.push_back(TrimWhiteSpace(data.substr(0, separator)));
        if (separator == TextView::npos) return fields;
        data.remove_prefix(separator + 1);
    }
}

// A setting's field begins with its property and "="; a value fits anywhere.
bool FitsPlace(const FieldPlace& place, const Text& field) {
    if (place.kind == FieldKind::Value) return true;
    const TextView name(place.property);
    return field.size() > name.size() && field.compare(0, name.size(), name) == 0 && field[name.size()] == u'=';
}

// The properties whose value may hold the "|" (or "|"s) that made
// `fields` out of a text of `places` places: those at whose place the
// extra pieces can stand, the fields before it in their places and those
// after it in theirs. "A", "A or B", "A, B or C"; empty when none can.
Text PropertiesThatMayHoldTheBar(const std::vector<Text>& fields, FieldLayout layout, std::size_t places) {
    const std::size_t extra = fields.size() - places;
    std::vector<const char16_t*> found;
    for (std::size_t culprit = 0; culprit < places; ++culprit) {
        bool fits = FitsPlace(layout[culprit], fields[culprit]);
        for (std::size_t p = 0; p < places && fits; ++p)
            if (p != culprit) fits = FitsPlace(layout[p], fields[p < culprit ? p : p + extra]);
        if (fits) found.push_back(layout[culprit].property);
    }
    Text names;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i != 0) names += i + 1 == found.size() ? u" or " : u", ";
        names += found[i];
    }
    return names;
}

Text Count(std::size_t n) { return UnsignedDecimalText(static_cast<std::uint32_t>(n)); }

// Why `fields` do not fit `layout`; empty when they do.
Text Misfit(const std::vector<Text>& fields, FieldLayout layout) {
    if (fields.size() > layout.size()) {
        const Text names = PropertiesThatMayHoldTheBar(fields, layout, layout.size());
        return FormatText("%s holds a | (CustomActionData has %s fields, the include writes %s)",
                          {names.empty() ? Text(u"a value") : names, Count(fields.size()), Count(layout.size())});
    }
    for (std::size_t p = 0; p < fields.size(); ++p) {
        if (FitsPlace(layout[p], fields[p])) continue;
        // A shorter text with one value cut in two, or a text that is not the include's.
        const Text names = PropertiesThatMayHoldTheBar(fields, layout, fields.size() - 1);
        const Text where = FormatText("field %s of CustomActionData is \"%s\", where the include writes %s=",
                                      {Count(p + 1), fields[p], layout[p].property});
        return names.empty() ? where : FormatText("%s holds a | (%s)", {names, where});
    }
    return Text();
}

// Whether the field names one of the library's settings, in any case.
bool LooksLikeASetting(const Text& field) {
    constexpr TextView prefix = u"BRENNOWICK_";
    if (field.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char16_t c = field[i];
        if ((c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c) != prefix[i]) return false;
    }
    return true;
}

// A package that writes its own CustomActionData without the include's
// settings (the folders alone, and whatever else it likes after them) has
// always had the fields after the folders ignored: a text with no setting
// from the first setting's place on is read so, and the settings keep
// their defaults. A text that carries any setting is read strictly, so a
// "|" inside a value of the include's text is still met.
void DropFieldsOfTheBareForm(std::vector<Text>& fields, FieldLayout layout) {
    std::size_t first = 0;
    while (first < layout.size() && layout[first].kind != FieldKind::Setting) ++first;
    if (first >= layout.size() || first >= fields.size()) return;
    for (std::size_t f = first; f < fields.size(); ++f)
        if (LooksLikeASetting(fields[f])) return;
    fields.resize(first);
}

}  // namespace

ActionFields SplitActionFields(TextView data, FieldLayout layout) {
    std::vector<Text> fields = AllFields(data);
    DropFieldsOfTheBareForm(fields, layout);
    ActionFields read;
    read.values.resize(layout.size());
    read.misfit = Misfit(fields, layout);
    if (!read.Fits()) return read;
    for (std::size_t p = 0; p < fields.size(); ++p) {
        Text& value = read.values[p];
        if (layout[p].kind == FieldKind::Value)
            value.swap(fields[p]);
        else
            value = TrimWhiteSpace(TextView(fields[p]).substr(TextView(layout[p].property).size() + 1));
    }
    return read;
}

ActionFields ReadActionFields(win::MsiHandle install, FieldLayout layout) {
    return SplitActionFields(GetInstallerProperty(install, u"CustomActionData"), layout);
}

void RefuseActionFields(win::MsiHandle install, const char16_t* action, const ActionFields& fields,
                        const char16_t* consequence) {
    ShowInstallerMessage(install, FormatText("%s: %s. %s", {action, fields.misfit, consequence}),
                         win::InstallMessageError | win::MbIconError);
}

}  // namespace ca
