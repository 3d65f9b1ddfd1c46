// The formatter: printf conversions without floating point into a buffer
// that grows up to a limit; what does not fit is dropped.
#include <cstring>

#include "webs/emf.h"

namespace {

// Turns a printf-style format and its arguments into text, one character at a time. The public
// functions describe their target, a growing block or the caller's fixed buffer, in an output
// record and hand it to format. That parses each conversion and passes it to putText or putNumber,
// and every character they produce goes through put, where reserve decides whether it still fits.
// The terminating zero is written only after format returns, so reserve holds one byte back for
// it. Counts are of characters stored, not of those the full text would have needed.
constexpr int FMT_STEP = 64;  // the output grows in multiples of this

struct output {
    char* buf;
    int len;       // characters stored
    int cap;       // bytes of buf
    int limit;     // bytes buf may reach
    bool growable; // allocated with balloc (else the caller's buffer)
};

// Room for one more character and the terminating zero.
bool reserve(output& out) {
    if (out.len + 1 < out.cap)
        return true;
    if (!out.growable || out.cap >= out.limit)
        return false;
    // Doubling keeps the number of reallocations low: with a limit of 192 the sizes run 64, 128,
    // 192.
    int cap = out.cap < FMT_STEP ? FMT_STEP : out.cap * 2;
    if (cap > out.limit)
        cap = out.limit;
    char* fresh = static_cast<char*>(brealloc(out.buf, cap));
    if (!fresh)
        return false;
    out.buf = fresh;
    out.cap = cap;
    return out.len + 1 < out.cap;
}

// A character that does not fit leaves len as it was, so len stays a valid index for the
// terminating zero.
void put(output& out, char c) {
    if (reserve(out))
        out.buf[out.len++] = c;
}

// A zero or negative count writes nothing, so callers may pass a width minus a length unchecked.
void putRun(output& out, char c, int count) {
    while (count-- > 0)
        put(out, c);
}

enum : unsigned {
    F_LEFT = 0x1,
    F_PLUS = 0x2,
    F_SPACE = 0x4,
    F_ALT = 0x8,
    F_ZERO = 0x10,
};

// One parsed conversion, between its percent sign and its letter; a width of 0 means no padding.
struct conversion {
    unsigned flags;
    int width;
    int precision;  // -1 when none
};

// Precision cuts the text before the padding is worked out: width 5 and precision 2 turn "abc"
// into three blanks and "ab". The zero flag has no effect here.
void putText(output& out, conversion const& s, const char* text, int len) {
    if (s.precision >= 0 && len > s.precision)
        len = s.precision;
    int pad = s.width - len;
    if (!(s.flags & F_LEFT))
        putRun(out, ' ', pad);
    for (int i = 0; i < len; ++i)
        put(out, text[i]);
    if (s.flags & F_LEFT)
        putRun(out, ' ', pad);
}

// Takes the magnitude and the sign apart, and writes blanks, sign, prefix, zeros and digits in
// that order.
void putNumber(output& out, conversion const& s, unsigned long long value, bool negative, int base,
               bool upper, const char* prefix) {
    // Digits are collected lowest first and written backwards; the longest case, 64 bits in octal,
    // needs 22.
    char digits[32];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[n++] = set[value % static_cast<unsigned>(base)];
        value /= static_cast<unsigned>(base);
    } while (value);
    // An explicit precision of 0 prints the value 0 without digits, as in C.
    if (s.precision == 0 && n == 1 && digits[0] == '0')
        n = 0;
    const char* sign = negative ? "-" : (s.flags & F_PLUS) ? "+" : (s.flags & F_SPACE) ? " " : "";
    int zeros = s.precision > n ? s.precision - n : 0;
    int signLen = static_cast<int>(std::strlen(sign) + std::strlen(prefix));
    int body = signLen + zeros + n;
    int pad = s.width > body ? s.width - body : 0;
    // Zero padding goes between sign and digits, so the blanks become zeros: "%+06d" of 42 has a
    // body of 3 and a pad of 3, giving "+00042". Left alignment or a precision turns this off.
    if ((s.flags & F_ZERO) && !(s.flags & F_LEFT) && s.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!(s.flags & F_LEFT))
        putRun(out, ' ', pad);
    for (const char* p = sign; *p; ++p)
        put(out, *p);
    for (const char* p = prefix; *p; ++p)
        put(out, *p);
    putRun(out, '0', zeros);
    while (n > 0)
        put(out, digits[--n]);
    if (s.flags & F_LEFT)
        putRun(out, ' ', pad);
}

void format(output& out, const char* fmt, va_list args) {
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            put(out, *p);
            continue;
        }
        conversion s{0, 0, -1};
        for (++p;; ++p) {
            if (*p == '-') s.flags |= F_LEFT;
            else if (*p == '+') s.flags |= F_PLUS;
            else if (*p == ' ') s.flags |= F_SPACE;
            else if (*p == '#') s.flags |= F_ALT;
            else if (*p == '0') s.flags |= F_ZERO;
            else break;
        }
        if (*p == '*') {
            s.width = va_arg(args, int);
            if (s.width < 0) {
                // A negative width argument means left alignment in its absolute width, as in C.
                s.flags |= F_LEFT;
                s.width = -s.width;
            }
            ++p;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p)
                s.width = s.width * 10 + (*p - '0');
        }
        if (*p == '.') {
            ++p;
            s.precision = 0;
            if (*p == '*') {
                s.precision = va_arg(args, int);
                // A negative precision argument counts as none given.
                if (s.precision < 0)
                    s.precision = -1;
                ++p;
            } else {
                for (; *p >= '0' && *p <= '9'; ++p)
                    s.precision = s.precision * 10 + (*p - '0');
            }
        }
        int longs = 0;
        bool half = false;
        for (;; ++p) {
            if (*p == 'l') ++longs;
            else if (*p == 'h') half = true;
            else break;
        }
        char c = *p;
        // The format ended inside a conversion; leaving the loop here keeps its ++p from stepping
        // past the terminating zero.
        if (c == '\0')
            break;
        switch (c) {
        case 'd':
        case 'i': {
            long long v = longs ? (longs > 1 ? va_arg(args, long long) : va_arg(args, long))
                                : va_arg(args, int);
            // A short arrives promoted to int, so it is read as int and narrowed afterwards: 70000
            // under "%hd" prints 4464.
            if (half)
                v = static_cast<short>(v);
            bool negative = v < 0;
            // Subtracting in unsigned arithmetic also works for the smallest long long, whose
            // negation would overflow.
            unsigned long long magnitude =
                negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            putNumber(out, s, magnitude, negative, 10, false, "");
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long v = longs ? (longs > 1 ? va_arg(args, unsigned long long)
                                                      : va_arg(args, unsigned long))
                                         : va_arg(args, unsigned int);
            if (half)
                v = static_cast<unsigned short>(v);
            int base = c == 'o' ? 8 : c == 'u' ? 10 : 16;
            const char* prefix = "";
            // Zero gets no prefix: "%#x" prints 0 as "0" and 255 as "0xff".
            if ((s.flags & F_ALT) && v != 0)
                prefix = c == 'o' ? "0" : c == 'x' ? "0x" : c == 'X' ? "0X" : "";
            putNumber(out, s, v, false, base, c == 'X', prefix);
            break;
        }
        case 'p': {
            auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            putNumber(out, s, v, false, 16, false, "0x");
            break;
        }
        case 'c': {
            char ch = static_cast<char>(va_arg(args, int));
            putText(out, s, &ch, 1);
            break;
        }
        case 's':
        case 'S': {
            const char* text = va_arg(args, const char*);
            if (!text) {
                putText(out, s, "(null)", 6);
            } else if (s.flags & F_ALT) {
                // With "#" the argument is a counted text: its first byte holds the length, 0 to
                // 255, and the characters follow.
                putText(out, s, text + 1, static_cast<unsigned char>(text[0]));
            } else {
                int len = 0;
                // never look beyond a precision: the text may not end there
                while (text[len] && (s.precision < 0 || len < s.precision))
                    ++len;
                putText(out, s, text, len);
            }
            break;
        }
        // Stores the characters kept so far, including any old text fmtRealloc appends to.
        case 'n':
            if (longs)
                *va_arg(args, long*) = out.len;
            else if (half)
                *va_arg(args, short*) = static_cast<short>(out.len);
            else
                *va_arg(args, int*) = out.len;
            break;
        default:
            // Covers "%%" and unknown letters: the letter itself is written and no argument is
            // consumed.
            put(out, c);
            break;
        }
    }
}

// Rounds max down to a multiple of 64, but never below 64: 200 gives 192, room for 191 characters
// and the zero.
int limitOf(int max) {
    int limit = (max / FMT_STEP) * FMT_STEP;
    return limit < FMT_STEP ? FMT_STEP : limit;
}

int finish(output& out, char** result) {
    // Nothing was stored, so an empty result still gets a block of its own. If that fails too, the
    // caller receives a null pointer and a count of 0.
    if (!out.buf) {
        out.buf = static_cast<char*>(balloc(FMT_STEP));
        out.cap = out.buf ? FMT_STEP : 0;
    }
    if (out.buf)
        out.buf[out.len] = '\0';
    *result = out.buf;
    return out.len;
}

}  // namespace

// Works on a copy of args, so the caller's list is not advanced. The caller owns the resulting
// block.
int fmtValloc(char** out, int max, const char* fmt, va_list args) {
    output o{nullptr, 0, 0, limitOf(max), true};
    va_list copy;
    va_copy(copy, args);
    format(o, fmt, copy);
    va_end(copy);
    return finish(o, out);
}

int fmtAlloc(char** out, int max, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = fmtValloc(out, max, fmt, args);
    va_end(args);
    return n;
}

int fmtStatic(char* buf, int size, const char* fmt, ...) {
    if (size < 1)
        return -1;
    // Capacity and limit are both size, so a buffer of 8 takes 7 characters and the zero.
    output o{buf, 0, size, size, false};
    va_list args;
    va_start(args, fmt);
    format(o, fmt, args);
    va_end(args);
    buf[o.len] = '\0';
    return o.len;
}

// Appends at offset, which must be the length of the old text, and may move the block, so *out is
// replaced. The limit and the returned count cover old and new text together. With no block or an
// offset of 0 or less, writing starts at the beginning.
int fmtRealloc(char** out, int max, int offset, const char* fmt, va_list args) {
    output o{*out, 0, 0, limitOf(max), true};
    if (o.buf && offset > 0) {
        o.len = offset;
        // The real block size is unknown here, so only the bytes known to exist are counted; the
        // first new character then forces a brealloc.
        o.cap = offset + 1;  // the terminating zero behind the old text
    }
    // The old text already fills the limit, as with max 128 and offset 127, so it is handed back
    // unchanged.
    if (o.len + 1 >= o.limit) {
        *out = o.buf;
        return o.len;
    }
    va_list copy;
    va_copy(copy, args);
    format(o, fmt, copy);
    va_end(copy);
    return finish(o, out);
}
