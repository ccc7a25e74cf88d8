// Texts of the library: UTF-16 values, compared ordinally, and the one
// formatter through which every formatted line goes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ca {

using Text = std::u16string;
using TextView = std::u16string_view;

// One value for a "%s" (a text) or "%d" (a signed 32-bit decimal). Two words,
// so that the arguments of each call that logs are cheap to lay out; a
// terminated text is measured only when the format takes it.
class FormatArgument {
public:
    FormatArgument(TextView text) noexcept : text_(text.data()), size_(text.size()) {}
    FormatArgument(const Text& text) noexcept : text_(text.data()), size_(text.size()) {}
    FormatArgument(const char16_t* text) noexcept : text_(text), size_(Terminated) {}
    FormatArgument(std::int32_t number) noexcept : number_(number), size_(Number) {}
    // Win32 error numbers are unsigned; they print as signed 32-bit decimals.
    FormatArgument(std::uint32_t number) noexcept : number_(static_cast<std::int32_t>(number)), size_(Number) {}

    // Appends the value's text.
    void AppendTo(Text& out) const;

private:
    // No text is this long: the sizes that mark a number and a terminated text.
    static constexpr std::size_t Number = static_cast<std::size_t>(-1);
    static constexpr std::size_t Terminated = static_cast<std::size_t>(-2);

    union {
        const char16_t* text_;  // null: the empty text
        std::int32_t number_;
    };
    std::size_t size_;
};

// Fills "%s" and "%d" from left to right with the arguments and turns "%%"
// into "%". Arguments are inserted as they are: a value is never a format.
// Any other "%" sequence, and a directive without an argument left, is kept
// as it stands.
Text FormatText(TextView format, std::initializer_list<FormatArgument> arguments);
// The same for a format written in ASCII, as the library's own lines are:
// each character is widened as it is copied, and the DLL keeps one byte per
// character of its texts instead of two.
Text FormatText(std::string_view format, std::initializer_list<FormatArgument> arguments);
// An ASCII text widened.
Text WidenAscii(std::string_view text);

Text DecimalText(std::int32_t number);
Text UnsignedDecimalText(std::uint32_t number);

}  // namespace ca
