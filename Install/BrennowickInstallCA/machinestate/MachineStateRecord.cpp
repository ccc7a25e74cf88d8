#include "MachineStateRecord.h"

#include "../SessionServices.h"
#include "../security/AccessEntries.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace ca {
namespace {

using Kind = StateEntry::Kind;

struct KindName {
    Kind kind;
    std::string_view name;
    std::size_t fields;  // after the kind, before the checksum
};
constexpr std::array<KindName, 6> KindNames = {{
    {Kind::Target, "target", 4},
    {Kind::Below, "below", 4},
    {Kind::Missing, "missing", 1},
    {Kind::Unreadable, "unreadable", 2},
    {Kind::Pool, "pool", 1},
    {Kind::Service, "service", 2},
}};

using Object = StateEntry::Object;
constexpr std::array<std::pair<Object, std::string_view>, 5> ObjectNames = {{
    {Object::File, "file"},
    {Object::Folder, "folder"},
    {Object::Link, "link"},
    {Object::BehindLink, "behind-link"},
    {Object::MultiName, "multi-name"},
}};

// FNV-1a over 8 bytes at a time, folded to 32 bits: every change of a line
// changes it but for a chance of 1 in 2^32, at a fraction of the cost of a
// byte-wise pass over a record of 10,000 lines.
std::uint32_t Checksum(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;  // in the machine's byte order: Windows' is little-endian
        std::memcpy(&word, bytes.data() + at, sizeof word);
        hash = (hash ^ word) * 1099511628211ull;
    }
    for (; at < bytes.size(); ++at) hash = (hash ^ static_cast<unsigned char>(bytes[at])) * 1099511628211ull;
    hash = (hash ^ bytes.size()) * 1099511628211ull;
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

constexpr char Hex[] = "0123456789abcdef";

void AppendHex(std::string& out, std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(Hex[(value >> shift) & 0xF]);
}

// A record of 10,000 entries is mostly this loop: runs of plain characters
// go in with one append each.
void AppendEscaped(std::string& out, TextView text) {
    char run[64];
    std::size_t used = 0;
    for (const char16_t c : text) {
        if (used > sizeof run - 6) {
            out.append(run, used);
            used = 0;
        }
        if (c >= 0x20 && c < 0x7F && c != u'\\') {
            run[used++] = static_cast<char>(c);
        } else if (c == u'\\') {
            run[used++] = '\\';
            run[used++] = '\\';
        } else {
            run[used++] = '\\';
            run[used++] = 'u';
            for (int shift = 12; shift >= 0; shift -= 4) run[used++] = Hex[(c >> shift) & 0xF];
        }
    }
    out.append(run, used);
}

// The line is what `out` holds from `start` on.
void CheckLine(std::string& out, std::size_t start) {
    const std::uint32_t sum = Checksum(std::string_view(out).substr(start));
    out += "\t#";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(Hex[(sum >> shift) & 0xF]);
    out.push_back('\n');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text of an escaped field; false for a field that this writer could
// not have written (a stray backslash, a NUL, a character outside ASCII).
bool Unescape(std::string_view field, Text& text) {
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c < 0x20 || c >= 0x7F) return false;
        if (c != '\\') {
            text.push_back(static_cast<char16_t>(c));
            continue;
        }
        if (i + 1 < field.size() && field[i + 1] == '\\') {
            text.push_back(u'\\');
            ++i;
            continue;
        }
        if (i + 5 >= field.size() || field[i + 1] != 'u') return false;
        unsigned value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            const int digit = HexValue(field[k]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        if (value == 0 || (value >= 0x20 && value < 0x7F && value != '\\')) return false;
        text.push_back(static_cast<char16_t>(value));
        i += 5;
    }
    return true;
}

// The fields of a line: no line this reader takes has more than the first
// few, so only those are kept; `count` counts them all.
struct Fields {
    std::array<std::string_view, 6> at;
    std::size_t count = 0;
};

// Splits a line whose checksum holds; false otherwise.
bool CheckedFields(std::string_view line, Fields& fields) {
    const std::size_t mark = line.rfind("\t#");
    if (mark == std::string_view::npos || line.size() - mark != 10) return false;
    std::uint32_t sum = 0;
    for (std::size_t i = mark + 2; i < line.size(); ++i) {
        const int digit = HexValue(line[i]);
        if (digit < 0) return false;
        sum = sum * 16 + static_cast<std::uint32_t>(digit);
    }
    const std::string_view body = line.substr(0, mark);
    if (Checksum(body) != sum) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = body.find('\t', start);
        if (fields.count < fields.at.size())
            fields.at[fields.count] = body.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        ++fields.count;
        if (tab == std::string_view::npos) return true;
        start = tab + 1;
    }
}

bool IsDecimal(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::uint64_t DecimalValue(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

bool OneOf(const Text& value, std::initializer_list<const char16_t*> allowed) {
    for (const char16_t* one : allowed)
        if (value == one) return true;
    return false;
}

bool IsJoinedEntries(TextView joined) {
    std::vector<Text> entries;
    return SplitEntries(joined, entries);
}

// An object's fields: its word, its identity and its entries, each as that
// kind of object may have them.
bool ObjectOf(const Fields& fields, StateEntry& entry) {
    bool known = false;
    for (const auto& [object, name] : ObjectNames)
        if (fields.at[2] == name) {
            entry.object = object;
            known = true;
        }
    if (!known || (entry.kind == Kind::Below && entry.object == Object::BehindLink)) return false;
    if (!fields.at[3].empty() && !IsIdentityText(fields.at[3])) return false;
    entry.identity = fields.at[3];
    switch (entry.object) {
        case Object::File:
        case Object::Folder: return !entry.identity.empty() && IsJoinedEntries(entry.value);
        case Object::MultiName: return entry.value.empty();
        case Object::Link:
        case Object::BehindLink: return entry.identity.empty() && entry.value.empty();
    }
    return false;
}

// The entry of a line's fields; false for a line that holds none. The
// fields are unescaped straight into the entry (a line that fails leaves
// it half filled, and the caller drops it).
bool EntryOf(const Fields& fields, StateEntry& entry) {
    for (const KindName& kind : KindNames) {
        if (fields.at[0] != kind.name) continue;
        entry.kind = kind.kind;
        if (fields.count != kind.fields + 1) return false;
        switch (kind.kind) {
            case Kind::Target:
            case Kind::Below:
                if (!Unescape(fields.at[1], entry.path) || !Unescape(fields.at[4], entry.value)) return false;
                if (kind.kind == Kind::Target ? AbsoluteRootLength(entry.path) == 0 : !IsRelativePath(entry.path))
                    return false;
                return ObjectOf(fields, entry);
            case Kind::Missing: return Unescape(fields.at[1], entry.path) && AbsoluteRootLength(entry.path) != 0;
            case Kind::Unreadable:
                return Unescape(fields.at[1], entry.path) && AbsoluteRootLength(entry.path) != 0 &&
                       IsDecimal(fields.at[2], 10) && Unescape(fields.at[2], entry.value);
            case Kind::Pool:
                return Unescape(fields.at[1], entry.value) && OneOf(entry.value, {u"true", u"false", u"absent"});
            case Kind::Service:
                return Unescape(fields.at[1], entry.path) && Unescape(fields.at[2], entry.value) &&
                       !entry.path.empty() &&
                       OneOf(entry.value, {u"missing", u"stopped", u"running", u"pending", u"unknown"});
        }
    }
    return false;
}

// One entry's line, checked, at the end of `out`.
void AppendEntry(std::string& out, const StateEntry& entry) {
    const std::size_t start = out.size();
    for (const KindName& name : KindNames)
        if (name.kind == entry.kind) out += name.name;
    auto field = [&](TextView text) {
        out.push_back('\t');
        AppendEscaped(out, text);
    };
    switch (entry.kind) {
        case Kind::Target:
        case Kind::Below:
            field(entry.path);
            for (const auto& [object, name] : ObjectNames)
                if (object == entry.object) {
                    out.push_back('\t');
                    out += name;
                }
            out.push_back('\t');
            out += entry.identity;
            field(entry.value);
            break;
        case Kind::Missing: field(entry.path); break;
        case Kind::Pool: field(entry.value); break;
        case Kind::Unreadable:
        case Kind::Service:
            field(entry.path);
            field(entry.value);
            break;
    }
    CheckLine(out, start);
}

}  // namespace

std::string IdentityText(std::uint64_t volume, bool wideVolume, std::uint64_t idHigh, std::uint64_t idLow,
                         bool wideId) {
    std::string text;
    AppendHex(text, volume, wideVolume ? 16 : 8);
    text.push_back(':');
    if (wideId) AppendHex(text, idHigh, 16);
    AppendHex(text, idLow, 16);
    return text;
}

bool IsIdentityText(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon != 8 && colon != 16) return false;
    const std::size_t id = text.size() - colon - 1;
    if (id != 16 && id != 32) return false;
    bool nonZero = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == colon) continue;
        const int digit = HexValue(text[i]);
        if (digit < 0) return false;
        nonZero = nonZero || digit != 0;
    }
    return nonZero;
}

bool IsRelativePath(TextView path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(path.find(u'\\', start), path.size());
        const TextView component = path.substr(start, end - start);
        if (component.empty() || component == u"." || component == u".." ||
            component.find_first_of(u":/") != TextView::npos)
            return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

Text JoinedEntries(const std::vector<Text>& entries) {
    Text joined;
    for (const Text& entry : entries) joined += u"(" + entry + u")";
    return joined;
}

bool SplitEntries(TextView joined, std::vector<Text>& entries) {
    entries.clear();
    for (std::size_t at = 0; at < joined.size();) {
        const std::size_t end = joined.find(u')', at);
        if (joined[at] != u'(' || end == TextView::npos) return false;
        const TextView entry = joined.substr(at + 1, end - at - 1);
        // Six fields, none of them a condition.
        std::size_t semicolons = 0;
        for (const char16_t c : entry) semicolons += c == u';' ? 1 : 0;
        const TextView sid = EntrySid(entry);
        if (semicolons != 5 || entry.find(u'(') != TextView::npos ||
            (sid != NetworkServiceSid && sid != IisUsersSid && sid != UsersSid))
            return false;
        entries.emplace_back(entry);
        at = end + 1;
    }
    return true;
}

bool IsInheritedEntry(TextView entry) {
    const std::size_t start = std::min(entry.find(u';'), entry.size());
    const TextView flags = entry.substr(start + 1, entry.find(u';', start + 1) - start - 1);
    for (std::size_t i = 0; i + 1 < flags.size(); i += 2)
        if (flags.substr(i, 2) == u"ID") return true;
    return false;
}

StateRecordWriter::StateRecordWriter() {
    out_ += StateRecordHeader;
    out_.push_back('\n');
}

void StateRecordWriter::Add(const StateEntry& entry) {
    AppendEntry(out_, entry);
    ++count_;
}

void StateRecordWriter::AddFirst(const StateEntry& entry) {
    AppendEntry(first_, entry);
    ++count_;
}

const std::string& StateRecordWriter::Finish() {
    out_.insert(StateRecordHeader.size() + 1, first_);
    first_ = std::string();
    const std::size_t start = out_.size();
    out_ += "end\t";
    char digits[20];
    std::size_t used = 0;
    std::size_t rest = count_;
    do {
        digits[used++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (used > 0) out_.push_back(digits[--used]);
    CheckLine(out_, start);
    return out_;
}

std::string FormatStateRecord(const std::vector<StateEntry>& entries) {
    StateRecordWriter writer;
    for (const StateEntry& entry : entries) writer.Add(entry);
    return writer.Finish();
}

ParsedStateRecord ParseStateRecord(std::string_view bytes) {
    ParsedStateRecord record;
    const std::size_t headerEnd = bytes.find('\n');
    if (headerEnd == std::string_view::npos) return record;
    std::string_view header = bytes.substr(0, headerEnd);
    if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
    if (header != StateRecordHeader) return record;
    record.recognized = true;

    std::size_t lineNumber = 1;
    std::size_t entryLines = 0;  // lines between the header and the end line
    bool ended = false;
    bool tree = false;  // a `below` line may follow: the last entry was a target's, or one below it
    auto damaged = [&] {
        if (record.firstDamagedLine == 0) record.firstDamagedLine = lineNumber;
        ++record.damagedLines;
    };
    std::size_t at = headerEnd + 1;
    while (at < bytes.size()) {
        ++lineNumber;
        const std::size_t end = bytes.find('\n', at);
        // A last line without its LF was cut short.
        if (end == std::string_view::npos) {
            damaged();
            break;
        }
        const std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        if (ended) {
            damaged();  // nothing belongs after the end line
            continue;
        }
        Fields fields;
        const bool checked = CheckedFields(line, fields);
        if (checked && fields.at[0] == "end") {
            ended = true;
            record.complete = fields.count == 2 && IsDecimal(fields.at[1], 12) &&
                              DecimalValue(fields.at[1]) == entryLines && record.damagedLines == 0;
            continue;
        }
        ++entryLines;
        StateEntry entry;
        if (checked && EntryOf(fields, entry) && (entry.kind != Kind::Below || tree)) {
            if (entry.kind == Kind::Target)
                tree = entry.object == Object::File || entry.object == Object::Folder;
            else if (entry.kind != Kind::Below)
                tree = false;
            record.entries.push_back(std::move(entry));
        } else {
            // What follows a damaged line that may have been a target's is
            // not taken as lying below the target before it.
            if (line.substr(0, 6) != "below\t") tree = false;
            damaged();
        }
    }
    if (record.damagedLines != 0) record.complete = false;
    return record;
}

}  // namespace ca
