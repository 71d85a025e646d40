#include <cstddef>
#include <cstring>

#include "platform/Text.h"

// UTF-8 and Windows-1252 conversions with the conventions of the Win32 text functions (flags 0):
// a length of -1 includes the terminating zero, a capacity of 0 is a size query, and 0 is the
// result of every failure, a too-small destination included.

namespace mp4tag::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined map to the C1
// control of the same value, as the system conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Counts or stores the units of one conversion; past the capacity it only counts.
template <typename Unit>
class Output final {
  public:
    Output(Unit* destination, int capacity) : destination(destination), capacity(capacity) {}

    void Put(Unit unit) {
        if (destination != nullptr && count < capacity)
            destination[count] = unit;
        ++count;
    }
    // The bytes below 0x80 at the start of `bytes`, each as one unit, as Put would store them;
    // gives how many were taken.
    size_t PutAscii(const unsigned char* bytes, size_t length) {
        size_t taken = 0;
        if (destination == nullptr || static_cast<long long>(length) > capacity - count) {
            for (; taken < length && bytes[taken] < 0x80; ++taken)
                Put(static_cast<Unit>(bytes[taken]));
            return taken;
        }
        Unit* to = destination + count;
        for (; taken < length && bytes[taken] < 0x80; ++taken)
            to[taken] = static_cast<Unit>(bytes[taken]);
        count += static_cast<long long>(taken);
        return taken;
    }
    // The Win32 result: the count when it fits (or for a size query), else 0.
    int Result() const {
        if (count > static_cast<long long>(kMaxResult))
            return 0;
        if (destination != nullptr && count > capacity)
            return 0;
        return static_cast<int>(count);
    }

  private:
    static constexpr int kMaxResult = 0x7FFFFFFF;
    Unit* destination;
    long long capacity;
    long long count = 0;
};

// The checks the Win32 functions make before converting. On success `length` holds the number
// of source units to convert.
template <typename Unit, typename Out>
bool ValidArguments(const Unit* source, int sourceLength, const Out* destination, int capacity,
                    size_t& length) {
    if (source == nullptr || sourceLength == 0 || sourceLength < -1 || capacity < 0)
        return false;
    if (capacity > 0 && destination == nullptr)
        return false;
    if (sourceLength != -1) {
        length = static_cast<size_t>(sourceLength);
        return true;
    }
    length = 0;
    while (source[length] != 0)
        ++length;
    ++length;
    return true;
}

void PutUtf16(Output<char16_t>& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out.Put(static_cast<char16_t>(codePoint));
        return;
    }
    codePoint -= 0x10000;
    out.Put(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out.Put(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The sequence length a lead byte announces and the allowed range of the second byte, so that
// overlongs, encoded surrogates and code points above U+10FFFF fail on the second byte. Returns
// 0 for a byte that can never start a sequence.
int SequenceLength(unsigned char lead, unsigned char& low, unsigned char& high) {
    low = 0x80;
    high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
        return 4;
    }
    return 0;
}

// Decodes one sequence at text[0..available) and returns the bytes it used. An ill-formed
// sequence yields U+FFFD for its maximal subpart: the longest prefix that could still begin a
// well-formed sequence, at least one byte.
size_t DecodeUtf8(const unsigned char* text, size_t available, char32_t& codePoint) {
    const unsigned char lead = text[0];
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    unsigned char low = 0;
    unsigned char high = 0;
    const int length = SequenceLength(lead, low, high);
    codePoint = kReplacement;
    if (length == 0)
        return 1;
    if (available < 2 || text[1] < low || text[1] > high)
        return 1;
    char32_t value = lead & (0x7F >> length);
    value = (value << 6) | (text[1] & 0x3F);
    for (int i = 2; i < length; ++i) {
        if (static_cast<size_t>(i) >= available || !IsContinuation(text[i]))
            return i;
        value = (value << 6) | (text[i] & 0x3F);
    }
    codePoint = value;
    return static_cast<size_t>(length);
}

int Utf8ToWide(const unsigned char* source, size_t length, Output<char16_t>& out) {
    size_t pos = 0;
    while (pos < length) {
        // Runs of ASCII, most of most tags, go unit by unit without decoding.
        const size_t run = out.PutAscii(source + pos, length - pos);
        pos += run;
        if (run != 0)
            continue;
        char32_t codePoint = 0;
        pos += DecodeUtf8(source + pos, length - pos, codePoint);
        PutUtf16(out, codePoint);
    }
    return out.Result();
}

int AnsiToWide(const unsigned char* source, size_t length, Output<char16_t>& out) {
    for (size_t pos = 0; pos < length; ++pos) {
        const unsigned char byte = source[pos];
        const bool special = byte >= 0x80 && byte <= 0x9F;
        out.Put(special ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte));
    }
    return out.Result();
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Reads one code point from UTF-16 and returns the units used; an unpaired surrogate is
// reported as itself with `valid` false.
size_t DecodeUtf16(const char16_t* text, size_t available, char32_t& codePoint, bool& valid) {
    const char16_t unit = text[0];
    valid = !IsHighSurrogate(unit) && !IsLowSurrogate(unit);
    codePoint = unit;
    if (IsHighSurrogate(unit) && available >= 2 && IsLowSurrogate(text[1])) {
        codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[1] - 0xDC00);
        valid = true;
        return 2;
    }
    return 1;
}

void PutUtf8(Output<char>& out, char32_t codePoint) {
    auto put = [&out](char32_t bits) {
        out.Put(static_cast<char>(static_cast<unsigned char>(bits)));
    };
    if (codePoint < 0x80) {
        put(codePoint);
    } else if (codePoint < 0x800) {
        put(0xC0 | (codePoint >> 6));
        put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        put(0xE0 | (codePoint >> 12));
        put(0x80 | ((codePoint >> 6) & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    } else {
        put(0xF0 | (codePoint >> 18));
        put(0x80 | ((codePoint >> 12) & 0x3F));
        put(0x80 | ((codePoint >> 6) & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    }
}

int WideToUtf8(const char16_t* source, size_t length, Output<char>& out) {
    size_t pos = 0;
    while (pos < length) {
        char32_t codePoint = 0;
        bool valid = false;
        pos += DecodeUtf16(source + pos, length - pos, codePoint, valid);
        PutUtf8(out, valid ? codePoint : kReplacement);
    }
    return out.Result();
}

// The Windows-1252 byte for a code point, or '?' when the code page has none.
char AnsiByteFor(char32_t codePoint) {
    const bool direct = codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF);
    if (direct)
        return static_cast<char>(static_cast<unsigned char>(codePoint));
    for (unsigned index = 0; index < 32; ++index) {
        if (kCp1252High[index] == codePoint)
            return static_cast<char>(0x80 + index);
    }
    return '?';
}

int WideToAnsi(const char16_t* source, size_t length, Output<char>& out) {
    size_t pos = 0;
    while (pos < length) {
        char32_t codePoint = 0;
        bool valid = false;
        pos += DecodeUtf16(source + pos, length - pos, codePoint, valid);
        out.Put(valid ? AnsiByteFor(codePoint) : '?');
    }
    return out.Result();
}

}  // namespace

int MultiByteToWide(CodePage codePage, const char* source, int sourceLength, char16_t* destination,
                    int destinationCapacity) {
    size_t length = 0;
    if (!ValidArguments(source, sourceLength, destination, destinationCapacity, length))
        return 0;
    Output<char16_t> out(destinationCapacity == 0 ? nullptr : destination, destinationCapacity);
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    switch (codePage) {
        case CodePageUtf8:
            return Utf8ToWide(bytes, length, out);
        case CodePageAnsi:
            return AnsiToWide(bytes, length, out);
    }
    return 0;
}

int WideToMultiByte(CodePage codePage, const char16_t* source, int sourceLength, char* destination,
                    int destinationCapacity) {
    size_t length = 0;
    if (!ValidArguments(source, sourceLength, destination, destinationCapacity, length))
        return 0;
    Output<char> out(destinationCapacity == 0 ? nullptr : destination, destinationCapacity);
    switch (codePage) {
        case CodePageUtf8:
            return WideToUtf8(source, length, out);
        case CodePageAnsi:
            return WideToAnsi(source, length, out);
    }
    return 0;
}

}  // namespace mp4tag::platform
