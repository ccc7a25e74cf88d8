#include "PoolConfiguration.h"

#include "../ProcessRunner.h"
#include "../SessionServices.h"
#include "../machinestate/StateRecordFile.h"

#include <string>

namespace ca {
namespace {

constexpr std::size_t DeepestNesting = 64;

bool IsXmlSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// IIS compares pool names without case.
char LowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "#65" or "#x41": the character, or 0x80 for one beyond ASCII. False for
// anything else, NUL and numbers past Unicode included.
bool CharacterReference(std::string_view name, char& c) {
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint32_t code = 0;
    for (const char d : digits) {
        std::uint32_t digit;
        if (d >= '0' && d <= '9') digit = static_cast<std::uint32_t>(d - '0');
        else if (hex && d >= 'a' && d <= 'f') digit = static_cast<std::uint32_t>(d - 'a' + 10);
        else if (hex && d >= 'A' && d <= 'F') digit = static_cast<std::uint32_t>(d - 'A' + 10);
        else return false;
        code = code * (hex ? 16 : 10) + digit;
        if (code > 0x10FFFF) return false;
    }
    if (code == 0) return false;
    c = code < 0x80 ? static_cast<char>(code) : '\x80';
    return true;
}

// An attribute value with its references replaced, compared with `pool`
// without case as it is read: a character beyond ASCII never matches the
// ASCII pool name, which is all this reader compares. False for a reference
// XML does not define; `same` tells whether the value is the pool's name.
bool DecodeValue(std::string_view raw, std::string_view pool, bool& same) {
    std::size_t length = 0;
    same = true;
    for (std::size_t i = 0; i < raw.size(); ++i, ++length) {
        char c = raw[i];
        if (c == '&') {
            const std::size_t semicolon = raw.find(';', i);
            if (semicolon == std::string_view::npos) return false;
            const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
            i = semicolon;
            static constexpr struct {
                std::string_view name;
                char c;
            } Named[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
            c = 0;
            for (const auto& entity : Named)
                if (name == entity.name) c = entity.c;
            if (c == 0 && !CharacterReference(name, c)) return false;
        }
        if (length >= pool.size() || LowerAscii(c) != LowerAscii(pool[length])) same = false;
    }
    if (length != pool.size()) same = false;
    return true;
}

// One pass over the document: the element stack, and what the section of
// application pools says about the pool.
class PoolScan {
public:
    PoolScan(std::string_view bytes, std::size_t offset, std::string_view pool)
        : bytes_(bytes), at_(offset), pool_(pool) {}

    PoolLookup Run() {
        while (true) {
            const std::size_t open = bytes_.find('<', at_);
            if (open == std::string_view::npos) break;
            at_ = open;
            if (!Markup()) return Finding();
        }
        if (problem_.empty() && (depth_ != 0 || !rootClosed_)) NotWellFormed(bytes_.size());
        return Finding();
    }

private:
    PoolLookup Finding() const {
        if (!problem_.empty()) return {PoolPresence::Unknown, problem_};
        if (!sectionSeen_)
            return {PoolPresence::Unknown, u"holds no applicationPools section under system.applicationHost"};
        return {present_ ? PoolPresence::Present : PoolPresence::Absent, Text()};
    }

    bool NotWellFormed(std::size_t where) {
        problem_ = FormatText("is not well-formed XML at byte %s",
                              {UnsignedDecimalText(static_cast<std::uint32_t>(where))});
        return false;
    }

    bool StartsWith(std::string_view prefix) const { return bytes_.substr(at_, prefix.size()) == prefix; }

    // Skips to just after `end`, searched from `from`.
    bool SkipPast(std::string_view end, std::size_t from) {
        const std::size_t found = bytes_.find(end, from);
        if (found == std::string_view::npos) return NotWellFormed(at_);
        at_ = found + end.size();
        return true;
    }

    void SkipSpace() {
        while (at_ < bytes_.size() && IsXmlSpace(bytes_[at_])) ++at_;
    }

    std::string_view Name() {
        const std::size_t start = at_;
        while (at_ < bytes_.size() && !IsXmlSpace(bytes_[at_]) && bytes_[at_] != '/' && bytes_[at_] != '>' &&
               bytes_[at_] != '<' && bytes_[at_] != '=')
            ++at_;
        return bytes_.substr(start, at_ - start);
    }

    // At '<': a comment, a processing instruction, character data, an end
    // tag or a start tag. False ends the scan (problem_ says why).
    bool Markup() {
        if (StartsWith("<!--")) return SkipPast("-->", at_ + 4);
        if (StartsWith("<?")) return SkipPast("?>", at_ + 2);
        if (StartsWith("<![CDATA[")) return depth_ == 0 ? NotWellFormed(at_) : SkipPast("]]>", at_ + 9);
        if (StartsWith("<!DOCTYPE")) {
            // A document type may define entities of its own: not followed.
            problem_ = u"holds a document type declaration, which this check does not follow";
            return false;
        }
        if (StartsWith("<!")) return NotWellFormed(at_);
        if (StartsWith("</")) return EndTag();
        return StartTag();
    }

    bool EndTag() {
        const std::size_t start = at_;
        at_ += 2;
        const std::string_view name = Name();
        SkipSpace();
        if (depth_ == 0 || name != stack_[depth_ - 1] || at_ >= bytes_.size() || bytes_[at_] != '>')
            return NotWellFormed(start);
        ++at_;
        if (--depth_ == 0) rootClosed_ = true;
        return true;
    }

    bool StartTag() {
        const std::size_t start = at_;
        ++at_;
        const std::string_view name = Name();
        if (name.empty() || (depth_ == 0 && rootClosed_)) return NotWellFormed(start);
        bool ours = false;
        bool elsewhere = false;
        while (true) {
            SkipSpace();
            if (at_ >= bytes_.size()) return NotWellFormed(start);
            if (bytes_[at_] == '>' || StartsWith("/>")) break;
            const std::size_t attributeStart = at_;
            const std::string_view attribute = Name();
            SkipSpace();
            if (attribute.empty() || at_ >= bytes_.size() || bytes_[at_] != '=') return NotWellFormed(attributeStart);
            ++at_;
            SkipSpace();
            if (at_ >= bytes_.size() || (bytes_[at_] != '"' && bytes_[at_] != '\'')) return NotWellFormed(at_);
            const std::size_t close = bytes_.find(bytes_[at_], at_ + 1);
            if (close == std::string_view::npos) return NotWellFormed(attributeStart);
            const std::string_view raw = bytes_.substr(at_ + 1, close - at_ - 1);
            bool same = false;
            if (raw.find('<') != std::string_view::npos || !DecodeValue(raw, pool_, same))
                return NotWellFormed(attributeStart);
            at_ = close + 1;
            if (attribute == "name") ours = same;
            if (attribute == "configSource") elsewhere = true;
        }
        const bool empty = bytes_[at_] == '/';
        at_ += empty ? 2 : 1;
        if (!Element(name, ours, elsewhere)) return false;
        if (empty) {
            if (depth_ == 0) rootClosed_ = true;
            return true;
        }
        if (depth_ == DeepestNesting) {
            problem_ = FormatText("nests elements deeper than %s", {UnsignedDecimalText(static_cast<std::uint32_t>(DeepestNesting))});
            return false;
        }
        stack_[depth_++] = name;
        return true;
    }

    // Below configuration/system.applicationHost (at a depth of 2 or more).
    bool InSection() const { return stack_[0] == "configuration" && stack_[1] == "system.applicationHost"; }

    // The pool section, configuration/system.applicationHost/applicationPools,
    // and its direct children.
    bool Element(std::string_view name, bool ours, bool elsewhere) {
        if (depth_ == 2 && InSection() && name == "applicationPools") {
            sectionSeen_ = true;
            if (elsewhere) {
                problem_ = u"keeps its application pools in another file (configSource), which this check does not read";
                return false;
            }
        }
        if (depth_ == 3 && InSection() && stack_[2] == "applicationPools") {
            if (name == "add" && ours) present_ = true;
            if ((name == "remove" && ours) || name == "clear") present_ = false;
        }
        return true;
    }

    std::string_view bytes_;
    std::size_t at_;
    std::string_view pool_;
    std::string_view stack_[DeepestNesting];
    std::size_t depth_ = 0;
    bool rootClosed_ = false;
    bool sectionSeen_ = false;
    bool present_ = false;
    Text problem_;
};

}  // namespace

Text PoolConfigurationPath(const Text& windowsFolder) {
    return JoinPath(windowsFolder, u"system32\\inetsrv\\config\\applicationHost.config");
}

PoolLookup FindApplicationPool(std::string_view bytes, std::string_view pool) {
    if (bytes.find('\0') != std::string_view::npos) return {PoolPresence::Unknown, u"is not UTF-8 text"};
    const std::size_t offset = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    return PoolScan(bytes, offset, pool).Run();
}

PoolLookup FindApplicationPoolIn(const Text& path, std::string_view pool) {
    std::string bytes;
    std::uint32_t error = 0;
    {
        const RedirectionOff redirectionOff;
        // IIS may have the file open: others may read and write it meanwhile.
        error = ReadFileUpTo(path, LargestPoolConfiguration + 1, bytes, true);
    }
    if (error != win::ErrorSuccess) return {PoolPresence::Unknown, FormatText("could not be read (error %d)", {error})};
    if (bytes.size() > LargestPoolConfiguration)
        return {PoolPresence::Unknown, u"is larger than 8 MiB, more than this check reads"};
    return FindApplicationPool(bytes, pool);
}

}  // namespace ca
