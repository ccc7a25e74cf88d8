// The record of the machine's state: any bytes parse to a bounded outcome;
// entries made from the input come back exactly after a round trip; a record
// cut anywhere gives a prefix of its entries, never a changed or half entry;
// one flipped byte never yields an entry that was not written.
// Input: one byte the number of entries, then per entry a kind byte, an
// object byte, a number (its identity) and two NUL-ended texts; then one
// number, where to cut, and one byte, how to flip.
#include "FuzzInput.h"
#include "MachineStateRecord.h"

#include <algorithm>
#include <vector>

namespace {

using ca::StateEntry;
using ca::Text;
using fuzz::Require;
using Kind = StateEntry::Kind;

using Object = StateEntry::Object;

bool Same(const StateEntry& a, const StateEntry& b) {
    const bool objects = a.kind == Kind::Target || a.kind == Kind::Below;
    return a.kind == b.kind && a.path == b.path && a.value == b.value && a.identity == b.identity &&
           (!objects || a.object == b.object);
}

// One name a path below a target may have.
Text Component(Text text) {
    for (char16_t& c : text)
        if (c == u'\\' || c == u':' || c == u'/' || c == u'\0') c = u'_';
    return text.empty() || text == u"." || text == u".." ? Text(u"x") : text;
}

// An entry that the actions may record, each kind with the fields it
// takes; `tree`: a `below` entry may follow (the last was a file's or a
// folder's target, or one below it).
StateEntry EntryFrom(fuzz::FuzzInput& input, bool& tree) {
    static constexpr const char16_t* pool[] = {u"true", u"false", u"absent"};
    static constexpr const char16_t* states[] = {u"missing", u"stopped", u"running", u"pending", u"unknown"};
    static constexpr const char16_t* granted[] = {u"", u"(A;OICI;FA;;;S-1-5-20)", u"(A;;FA;;;S-1-5-32-545)(D;;WD;;;S-1-5-32-568)",
                                                  u"(A;OICI;0x1200a9;;;S-1-5-20)(A;OICI;FA;;;S-1-5-32-568)(A;;FR;;;S-1-5-32-545)"};
    StateEntry entry;
    const std::uint8_t kind = input.Byte() % 6;
    const std::uint8_t object = input.Byte() % 5;
    const std::uint64_t identity = input.Number();
    const Text first = input.TextUntilNul();
    const Text second = input.TextUntilNul();
    entry.object = static_cast<Object>(object);
    entry.identity = ca::IdentityText(identity | 1, (identity & 2) != 0, identity >> 7, identity | 1, (identity & 4) != 0);
    entry.value = granted[second.size() % 4];
    switch (kind) {
        case 0:
        case 1:
            entry.kind = kind == 1 && tree ? Kind::Below : Kind::Target;
            entry.path = entry.kind == Kind::Below ? Component(first) : u"C:\\" + first;
            if (entry.kind == Kind::Below && entry.object == Object::BehindLink) entry.object = Object::Link;
            if (entry.object == Object::Link || entry.object == Object::BehindLink) entry.identity.clear();
            if (entry.object != Object::File && entry.object != Object::Folder) entry.value.clear();
            if (entry.kind == Kind::Target) tree = entry.object == Object::File || entry.object == Object::Folder;
            return entry;
        case 2:
            entry.kind = Kind::Missing;
            entry.path = u"C:\\" + first;
            entry.value.clear();
            break;
        case 3:
            entry.kind = Kind::Unreadable;
            entry.path = u"C:\\" + first;
            entry.value = ca::UnsignedDecimalText(static_cast<std::uint32_t>(identity));
            break;
        case 4:
            entry.kind = Kind::Pool;
            entry.value = pool[second.size() % 3];
            break;
        default:
            entry.kind = Kind::Service;
            entry.path = first.empty() ? Text(u"Quorvane") : first;
            entry.value = states[second.size() % 5];
            break;
    }
    entry.identity.clear();
    tree = false;
    return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Windows();
    // Any bytes at all.
    {
        const std::string_view raw(reinterpret_cast<const char*>(data), size);
        const ca::ParsedStateRecord parsed = ca::ParseStateRecord(raw);
        const std::size_t lines = static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '\n')) + 1;
        Require(parsed.entries.size() + parsed.damagedLines <= lines, "no more entries than lines");
        Require(parsed.recognized || (parsed.entries.empty() && !parsed.complete), "an unknown file gives nothing");
        Require(!parsed.complete || parsed.damagedLines == 0, "a complete record has no damaged line");
    }

    fuzz::FuzzInput input(data, size);
    std::vector<StateEntry> entries(input.Byte() % 16);
    bool tree = false;
    for (auto& entry : entries) entry = EntryFrom(input, tree);
    const std::string record = ca::FormatStateRecord(entries);
    for (const char c : record) Require(c == '\n' || (c >= 0x20 && c < 0x7F) || c == '\t', "the record is ASCII lines");

    const ca::ParsedStateRecord whole = ca::ParseStateRecord(record);
    Require(whole.recognized && whole.complete && whole.damagedLines == 0, "a written record reads whole");
    Require(whole.entries.size() == entries.size() &&
                std::equal(entries.begin(), entries.end(), whole.entries.begin(), Same),
            "every entry comes back as it was written");

    const std::size_t cut = input.Number() % (record.size() + 1);
    const ca::ParsedStateRecord part = ca::ParseStateRecord(std::string_view(record).substr(0, cut));
    Require(part.entries.size() <= entries.size() &&
                std::equal(part.entries.begin(), part.entries.end(), entries.begin(), Same),
            "a cut record gives a prefix of its entries");
    Require(!part.complete || cut == record.size(), "only the whole record is complete");

    if (!record.empty()) {
        std::string flipped = record;
        const std::uint8_t how = input.Byte();
        flipped[cut % record.size()] = static_cast<char>(flipped[cut % record.size()] ^ (how | 1));
        const ca::ParsedStateRecord changed = ca::ParseStateRecord(flipped);
        for (const StateEntry& entry : changed.entries)
            Require(std::any_of(entries.begin(), entries.end(), [&](const StateEntry& e) { return Same(e, entry); }),
                    "a changed byte yields no entry that was not written");
    }
    return 0;
}
