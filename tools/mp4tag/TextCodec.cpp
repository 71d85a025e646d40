/*
 * Validates UTF-8 one sequence at a time, the lead byte fixing its length and smallest code point,
 * and pads labels by characters instead of bytes.
 */
#include "TextCodec.h"

namespace mp4tag::cli {
namespace {

// Number of continuation bytes after a lead byte and the smallest code point that form may
// carry; 0 continuation bytes with a minimum of 0 marks an invalid lead byte.
struct LeadForm {
    int continuations;
    char32_t minimum;
};

LeadForm FormOf(unsigned char lead) {
    // The minimum of 1 only keeps ASCII apart from the invalid mark; a NUL byte is still accepted.
    if (lead < 0x80)
        return {0, 1};
    // C0 and C1 could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF)
        return {1, 0x80};
    if (lead >= 0xE0 && lead <= 0xEF)
        return {2, 0x800};
    if (lead >= 0xF0 && lead <= 0xF4)
        return {3, 0x10000};
    return {0, 0};
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        const LeadForm form = FormOf(lead);
        if (form.minimum == 0)
            return false;
        // Keeps the loop below inside the text; pos < size, so the subtraction cannot wrap.
        if (size_t(form.continuations) > text.size() - pos - 1)
            return false;
        // The mask keeps the lead's payload bits: E2 82 AC starts as 0x2, then becomes 0x82 and
        // 0x20AC.
        char32_t codePoint = form.continuations == 0 ? lead : lead & (0x3F >> form.continuations);
        for (int i = 1; i <= form.continuations; ++i) {
            const auto byte = static_cast<unsigned char>(text[pos + i]);
            if ((byte & 0xC0) != 0x80)
                return false;
            codePoint = codePoint << 6 | (byte & 0x3F);
        }
        // Rejects overlong forms such as E0 80 80, which decodes to 0, below 0x800.
        if (codePoint < form.minimum && form.continuations > 0)
            return false;
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        pos += 1 + size_t(form.continuations);
    }
    return true;
}

std::string PadToColumn(std::string label, size_t column) {
    size_t columns = 0;
    // Continuation bytes add no column, so a two-byte letter counts once.
    for (char c : label)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    label.append(columns < column ? column - columns : 1, ' ');
    return label;
}

}  // namespace mp4tag::cli
