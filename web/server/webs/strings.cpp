// String and number helpers of the core.
#include <cctype>
#include <climits>
#include <cstring>

#include "webs/emf.h"

namespace {

// Characters of the longest int text: sign, ten digits.
constexpr int INT_TEXT_MAX = 11;
constexpr int STRITOA_DEFAULT = 10;

void* instance;

}  // namespace

// A missing text equals only a missing text.
int strcmpci(const char* a, const char* b) {
    // Null sorts before any text, so a null a gives -1 against a real b, and the reverse gives 1.
    if (!a || !b)
        return (a == b) ? 0 : (a ? 1 : -1);
    if (a == b)
        return 0;
    for (;; ++a, ++b) {
        // tolower is defined for EOF and unsigned char values only, so the cast keeps bytes above
        // 127 valid where char is signed.
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb)
            return ca - cb;
        // Both characters are equal here, so one zero means that both texts ended together.
        if (ca == 0)
            return 0;
    }
}

char* strlower(char* text) {
    if (text)
        for (char* p = text; *p; ++p)
            *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

char* strupper(char* text) {
    if (text)
        for (char* p = text; *p; ++p)
            *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

// The decimal text of n in at most size - 1 characters.  A number that
// does not fit gives the empty text, never a shortened number; without a
// buffer the allocated one holds any int.
char* stritoa(int n, char* buf, int size) {
    if (!buf) {
        if (size <= 0)
            size = STRITOA_DEFAULT;
        // Eleven characters and the terminator are the least that hold any int, so even the
        // default size is raised to 12.
        if (size < INT_TEXT_MAX + 1)
            size = INT_TEXT_MAX + 1;
        buf = static_cast<char*>(balloc(size + 1));
        if (!buf)
            return nullptr;
    }
    if (size <= 0)
        return buf;
    char digits[INT_TEXT_MAX + 1];
    int len = 0;
    // Negating in unsigned arithmetic gives 2147483648 for the smallest int, whose negation as an
    // int would overflow.
    unsigned magnitude = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    // Digits come out lowest first: -45 is gathered as 5, 4, - and reversed below. The loop body
    // runs once even for 0, giving "0".
    do {
        digits[len++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (n < 0)
        digits[len++] = '-';
    // With size 3, -45 needs three characters but only two are free beside the terminator, so the
    // text is empty.
    if (len > size - 1) {
        buf[0] = '\0';
        return buf;
    }
    for (int i = 0; i < len; ++i)
        buf[i] = digits[len - 1 - i];
    buf[len] = '\0';
    return buf;
}

// Reading stops at the first character that is no hex digit: "0x1Fg" gives 31. Null gives 0, and
// larger numbers wrap as unsigned arithmetic does.
unsigned int hextoi(const char* text) {
    if (!text)
        return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    unsigned value = 0;
    for (; *text; ++text) {
        int c = std::tolower(static_cast<unsigned char>(*text));
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
        else
            break;
    }
    return value;
}

// Only a 0x prefix changes the base: "0x10" gives 16 and "010" gives 10. A sign is not accepted,
// so "-5" gives 0.
unsigned int gstrtoi(const char* text) {
    if (!text)
        return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return hextoi(text);
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + static_cast<unsigned>(*text - '0');
    return value;
}

// Copies bytes unchanged and adds no terminator; a count of zero or less leaves out untouched.
char* ascToUni(char* out, const char* text, int bytes) {
    if (bytes > 0)
        std::memcpy(out, text, static_cast<size_t>(bytes));
    return out;
}

char* uniToAsc(char* out, const char* text, int bytes) {
    if (bytes > 0)
        std::memcpy(out, text, static_cast<size_t>(bytes));
    return out;
}

// Copies exactly len bytes and terminates them, so text must have that many readable bytes. The
// caller owns the result.
char* ballocAscToUni(const char* text, int len) {
    if (len < 0)
        return nullptr;
    char* copy = static_cast<char*>(balloc(len + 1));
    if (copy) {
        std::memcpy(copy, text, static_cast<size_t>(len));
        copy[len] = '\0';
    }
    return copy;
}

char* ballocUniToAsc(const char* text, int len) { return ballocAscToUni(text, len); }

const char* basicGetAddress() { return "localhost"; }

const char* basicGetProduct() { return "Tolvane-Webs"; }

// The directory part of name ("." when it has none) in at most size bytes.
char* dirname(char* buf, const char* name, int size) {
    if (!buf || size < 1)
        return buf;
    const char* slash = name ? std::strrchr(name, '/') : nullptr;
    const char* back = name ? std::strrchr(name, '\\') : nullptr;
    // The later separator of either kind ends the directory part, so "a/b\c" gives "a/b".
    if (back > slash)
        slash = back;
    if (!slash) {
        fmtStatic(buf, size, "%s", ".");
    } else if (slash == name) {
        // The only separator leads the name, so it is kept: "/x" gives "/" and not an empty text.
        fmtStatic(buf, size, "%s", "/");
    } else {
        int len = static_cast<int>(slash - name);
        fmtStatic(buf, size, "%.*s", len, name);
    }
    return buf;
}

void emfInstSet(void* inst) { instance = inst; }

void* emfInstGet() { return instance; }
