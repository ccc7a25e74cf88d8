#include "GrantedEntries.h"

#include <array>
#include <vector>

namespace ca {
namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameUpper(TextView a, TextView b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// One entry without its parentheses: "A;OICI;FA;;;NS". Its six fields are
// type, flags, rights, object type, inherited object type and trustee.
struct Entry {
    TextView text;
    TextView type;
    TextView flags;
    TextView trustee;
};

bool SplitEntry(TextView text, Entry& entry) {
    std::array<TextView, 6> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t end = i + 1 < fields.size() ? text.find(u';', start) : text.size();
        if (end == TextView::npos) return false;
        fields[i] = text.substr(start, end - start);
        start = end + 1;
    }
    // A conditional entry's trustee is followed by its condition: never one
    // of ours, and kept whole as another account's entry.
    entry = {text, fields[0], fields[1], fields[5]};
    return !entry.type.empty() && !entry.trustee.empty();
}

// The two letters of inheritance ("ID") among the flags' two-letter codes.
bool Inherited(const Entry& entry) {
    for (std::size_t at = 0; at + 1 < entry.flags.size(); at += 2)
        if (Upper(entry.flags[at]) == u'I' && Upper(entry.flags[at + 1]) == u'D') return true;
    return false;
}

bool Denies(const Entry& entry) { return SameUpper(entry.type, u"D") || SameUpper(entry.type, u"OD"); }

bool Granted(const Entry& entry) { return !Inherited(entry) && IsGrantedAccount(entry.trustee); }

// "(...)(...)" into its entries; false for anything else. A parenthesis
// inside an entry (a conditional expression) is taken by depth.
bool SplitEntries(TextView run, std::vector<Entry>& entries) {
    std::size_t at = 0;
    while (at < run.size()) {
        if (run[at] != u'(') return false;
        std::size_t depth = 0;
        std::size_t end = at;
        for (; end < run.size(); ++end) {
            if (run[end] == u'(') ++depth;
            if (run[end] == u')' && --depth == 0) break;
        }
        if (end == run.size()) return false;
        Entry entry;
        if (!SplitEntry(run.substr(at + 1, end - at - 1), entry)) return false;
        entries.push_back(entry);
        at = end + 1;
    }
    return true;
}

// "D:<flags>" and the entries after it.
bool SplitDacl(TextView dacl, TextView& head, std::vector<Entry>& entries) {
    if (dacl.size() < 2 || dacl[0] != u'D' || dacl[1] != u':') return false;
    const std::size_t first = dacl.find(u'(');
    head = dacl.substr(0, first == TextView::npos ? dacl.size() : first);
    return first == TextView::npos || SplitEntries(dacl.substr(first), entries);
}

void Append(Text& out, const Entry& entry) {
    out.push_back(u'(');
    out.append(entry.text);
    out.push_back(u')');
}

}  // namespace

bool IsGrantedAccount(TextView sid) {
    for (const TextView granted : {u"NS", u"S-1-5-20", u"BU", u"S-1-5-32-545", u"IS", u"S-1-5-32-568"})
        if (SameUpper(sid, granted)) return true;
    return false;
}

bool AreGrantedEntries(TextView entries) {
    std::vector<Entry> split;
    if (!SplitEntries(entries, split)) return false;
    for (const Entry& entry : split)
        if (!Granted(entry)) return false;
    return true;
}

std::optional<Text> GrantedEntriesOf(TextView dacl) {
    TextView head;
    std::vector<Entry> entries;
    if (!SplitDacl(dacl, head, entries)) return std::nullopt;
    Text granted;
    for (const Entry& entry : entries)
        if (Granted(entry)) Append(granted, entry);
    return granted;
}

std::optional<Text> WithGrantedEntries(TextView dacl, TextView recorded) {
    TextView head;
    std::vector<Entry> entries;
    std::vector<Entry> putBack;
    if (!SplitDacl(dacl, head, entries) || !SplitEntries(recorded, putBack)) return std::nullopt;
    for (const Entry& entry : putBack)
        if (!Granted(entry)) return std::nullopt;
    Text out(head);
    out.reserve(dacl.size() + recorded.size());
    // Explicit denies first, then explicit allows, then what is inherited;
    // the recorded entries close the group they belong to.
    std::size_t at = 0;
    auto keepWhile = [&](auto&& belongs) {
        for (; at < entries.size() && belongs(entries[at]); ++at)
            if (!Granted(entries[at])) Append(out, entries[at]);
    };
    auto putBackWhere = [&](bool denies) {
        for (const Entry& entry : putBack)
            if (Denies(entry) == denies) Append(out, entry);
    };
    keepWhile([](const Entry& entry) { return !Inherited(entry) && Denies(entry); });
    putBackWhere(true);
    keepWhile([](const Entry& entry) { return !Inherited(entry); });
    putBackWhere(false);
    // Whatever follows, inherited or an explicit entry out of order, stays
    // where it is; a granted explicit entry there is replaced too.
    keepWhile([](const Entry&) { return true; });
    return out;
}

}  // namespace ca
