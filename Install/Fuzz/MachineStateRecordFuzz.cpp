// The record of the machine's state: any bytes parse to a bounded outcome;
// entries made from the input come back exactly after a round trip; a record
// cut anywhere gives a prefix of its entries, never a changed or half entry;
// one flipped byte never yields an entry that was not written.
// Input: one byte the number of entries, then per entry a kind byte, a
// protection byte and two NUL-ended texts; then one number, where to cut,
// and one byte, how to flip.
#include "FuzzInput.h"
#include "MachineStateRecord.h"

#include <algorithm>
#include <vector>

namespace {

using ca::StateEntry;
using ca::Text;
using fuzz::Require;
using Kind = StateEntry::Kind;

bool Same(const StateEntry& a, const StateEntry& b) {
    return a.kind == b.kind && a.path == b.path && a.value == b.value && a.protectedDacl == b.protectedDacl;
}

// An entry that the writer may be given: the fields each kind uses.
StateEntry EntryFrom(fuzz::FuzzInput& input) {
    StateEntry entry;
    const std::uint8_t kind = input.Byte() % 6;
    entry.protectedDacl = (input.Byte() & 1) != 0;
    Text first = input.TextUntilNul();
    Text second = input.TextUntilNul();
    if (first.empty()) first = u"C:\\x";
    std::replace(first.begin(), first.end(), u'\0', u'?');
    std::replace(second.begin(), second.end(), u'\0', u'?');
    static constexpr const char16_t* pool[] = {u"true", u"false", u"absent"};
    static constexpr const char16_t* states[] = {u"missing", u"stopped", u"running", u"pending", u"unknown"};
    switch (kind) {
        case 0:
        case 1:
            entry.kind = kind == 0 ? Kind::AccessList : Kind::AccessListBelow;
            entry.path = first;
            entry.value = u"D:" + second;
            break;
        case 2:
            entry.kind = Kind::Missing;
            entry.path = first;
            entry.protectedDacl = false;
            break;
        case 3:
            entry.kind = Kind::Unreadable;
            entry.path = first;
            entry.value = ca::UnsignedDecimalText(static_cast<std::uint32_t>(second.size()));
            entry.protectedDacl = false;
            break;
        case 4:
            entry.kind = Kind::Pool;
            entry.value = pool[second.size() % 3];
            entry.protectedDacl = false;
            break;
        default:
            entry.kind = Kind::Service;
            entry.path = first;
            entry.value = states[second.size() % 5];
            entry.protectedDacl = false;
            break;
    }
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
    for (auto& entry : entries) entry = EntryFrom(input);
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
