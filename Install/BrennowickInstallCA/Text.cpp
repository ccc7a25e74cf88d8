#include "Text.h"

#include <type_traits>

namespace ca {

namespace {

// 32 bits hold every magnitude here (the most negative number's too), and
// their division needs no helper of the runtime on 32-bit Windows.
Text DecimalOf(std::uint32_t magnitude, bool negative) {
    char16_t digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    Text text;
    text.reserve(count + 1);
    if (negative) text.push_back(u'-');
    while (count > 0) text.push_back(digits[--count]);
    return text;
}

}  // namespace

Text DecimalText(std::int32_t number) {
    // Negated as unsigned, so that the most negative number has a magnitude too.
    const std::uint32_t bits = static_cast<std::uint32_t>(number);
    return DecimalOf(number < 0 ? 0u - bits : bits, number < 0);
}

Text UnsignedDecimalText(std::uint32_t number) { return DecimalOf(number, false); }

void FormatArgument::AppendTo(Text& out) const {
    if (size_ == Number)
        out += DecimalText(number_);
    else if (size_ == Terminated)
        out += text_ ? TextView(text_) : TextView();
    else
        out += TextView(text_, size_);
}

namespace {

template <class Char>
Text FormatWith(std::basic_string_view<Char> format, std::initializer_list<FormatArgument> arguments) {
    Text result;
    result.reserve(format.size() + 16);
    auto next = arguments.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Widened without a sign: an ASCII format stays as it is.
        const char16_t c = static_cast<std::make_unsigned_t<Char>>(format[i]);
        if (c != u'%' || i + 1 == format.size()) {
            result.push_back(c);
            continue;
        }
        const Char directive = format[i + 1];
        if (directive == '%') {
            result.push_back(u'%');
            ++i;
        } else if ((directive == 's' || directive == 'd') && next != arguments.end()) {
            (next++)->AppendTo(result);
            ++i;
        } else {
            result.push_back(c);
        }
    }
    return result;
}

}  // namespace

Text FormatText(TextView format, std::initializer_list<FormatArgument> arguments) {
    return FormatWith(format, arguments);
}

Text FormatText(std::string_view format, std::initializer_list<FormatArgument> arguments) {
    return FormatWith(format, arguments);
}

Text WidenAscii(std::string_view text) { return Text(text.begin(), text.end()); }

}  // namespace ca
