#include "AccessEntries.h"

#include "../Owners.h"

#include <algorithm>
#include <utility>

namespace ca {
namespace {

// The aliases Windows writes for the granted accounts.
constexpr std::pair<TextView, TextView> Aliases[] = {
    {u"NS", NetworkServiceSid},
    {u"IS", IisUsersSid},
    {u"BU", UsersSid},
};

// The entry's fields up to the SID: "type;flags;rights;object;inherited object;sid[;condition]".
TextView Field(TextView entry, std::size_t index) noexcept {
    for (std::size_t at = 0; at < index; ++at) {
        const std::size_t semicolon = entry.find(u';');
        if (semicolon == TextView::npos) return {};
        entry.remove_prefix(semicolon + 1);
    }
    return entry.substr(0, entry.find(u';'));
}

bool Inherited(TextView entry) noexcept {
    const TextView flags = Field(entry, 1);
    for (std::size_t at = 0; at + 1 < flags.size(); at += 2)
        if (flags.substr(at, 2) == u"ID") return true;
    return false;
}

// The entry with a granted account's alias written as its SID string.
Text Normalized(TextView entry) {
    const TextView sid = Field(entry, 5);
    for (const auto& [alias, full] : Aliases)
        if (sid == alias) {
            const std::size_t at = static_cast<std::size_t>(sid.data() - entry.data());
            return Text(entry.substr(0, at)) + Text(full) + Text(entry.substr(at + sid.size()));
        }
    return Text(entry);
}

// "D:" flags, then entries in parentheses (a condition may nest more).
bool Parse(TextView text, AccessList& list) {
    if (text.substr(0, 2) != u"D:") return false;
    const std::size_t first = std::min(text.find(u'('), text.size());
    list.flags = Text(text.substr(2, first - 2));
    for (std::size_t at = first; at < text.size();) {
        if (text[at] != u'(') return false;
        std::size_t depth = 0;
        std::size_t end = at;
        for (; end < text.size(); ++end) {
            if (text[end] == u'(') ++depth;
            if (text[end] == u')' && --depth == 0) break;
        }
        if (end == text.size()) return false;
        Text entry = Normalized(text.substr(at + 1, end - at - 1));
        (Inherited(entry) ? list.inheritedEntries : list.explicitEntries).push_back(std::move(entry));
        at = end + 1;
    }
    return true;
}

template <class Sids> bool NamesOneOf(TextView entry, const Sids& sids) {
    const TextView sid = EntrySid(entry);
    return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

template <class Sids> bool Replace(AccessList& list, const Sids& sids, const std::vector<Text>& entries) {
    std::vector<Text> made;
    made.reserve(list.explicitEntries.size() + entries.size());
    for (const bool denials : {true, false}) {
        for (const Text& entry : list.explicitEntries)
            if (IsDenyEntry(entry) == denials && !NamesOneOf(entry, sids)) made.push_back(entry);
        for (const Text& entry : entries)
            if (IsDenyEntry(entry) == denials) made.push_back(Normalized(entry));
    }
    if (made == list.explicitEntries) return false;
    list.explicitEntries = std::move(made);
    return true;
}

}  // namespace

bool AccessList::Protected() const noexcept { return flags.find(u'P') != Text::npos; }

TextView EntrySid(TextView entry) noexcept {
    const TextView sid = Field(entry, 5);
    for (const auto& [alias, full] : Aliases)
        if (sid == alias) return full;
    return sid;
}

bool IsDenyEntry(TextView entry) noexcept {
    const TextView type = Field(entry, 0);
    return type == u"D" || type == u"OD" || type == u"XD";
}

std::uint32_t ReadAccessListOn(win::Handle object, AccessList& list) {
    list = {};
    UniqueSecurityDescriptor descriptor;
    if (const std::uint32_t error =
            win::GetSecurityInfo(object, win::SeFileObject, win::DaclSecurityInformation, descriptor.put()))
        return error;
    UniqueLocalText text;
    std::uint32_t length = 0;
    if (!win::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), win::SddlRevision1,
                                                                   win::DaclSecurityInformation, text.put(), &length))
        return win::GetLastError();
    TextView sddl = text.get() != nullptr ? TextView(text.get(), length) : TextView();
    sddl = sddl.substr(0, sddl.find(u'\0'));
    return Parse(sddl, list) ? win::ErrorSuccess : win::ErrorInvalidAcl;
}

Text DaclText(const AccessList& list) {
    Text text = u"D:" + list.flags;
    for (const auto* entries : {&list.explicitEntries, &list.inheritedEntries})
        for (const Text& entry : *entries) text += u"(" + entry + u")";
    return text;
}

std::uint32_t WriteAccessListOn(win::Handle object, const AccessList& list) {
    UniqueSecurityDescriptor descriptor;
    if (!win::ConvertStringSecurityDescriptorToSecurityDescriptorW(DaclText(list).c_str(), win::SddlRevision1,
                                                                   descriptor.put(), nullptr))
        return win::GetLastError();
    if (!win::SetKernelObjectSecurity(object, win::DaclSecurityInformation, descriptor.get()))
        return win::GetLastError();
    return win::ErrorSuccess;
}

std::vector<Text> EntriesOf(const AccessList& list, std::initializer_list<TextView> sids) {
    std::vector<Text> found;
    for (const Text& entry : list.explicitEntries)
        if (NamesOneOf(entry, sids)) found.push_back(entry);
    return found;
}

bool ReplaceEntriesOf(AccessList& list, std::initializer_list<TextView> sids, const std::vector<Text>& entries) {
    return Replace(list, sids, entries);
}

bool ReplaceEntriesOf(AccessList& list, const std::vector<TextView>& sids, const std::vector<Text>& entries) {
    return Replace(list, sids, entries);
}

}  // namespace ca
