// HTTP dates in the three forms of HTTP/1.1, taken as UTC:
//   Sun, 06 Nov 1994 08:49:37 GMT     (RFC 1123)
//   Sunday, 06-Nov-94 08:49:37 GMT    (RFC 850)
//   Sun Nov  6 08:49:37 1994          (asctime)
#include <cctype>
#include <cstring>

#include "webs/webs.h"

namespace {

// Turns an HTTP date into seconds since 1970. websParseDate moves one cursor through the text and
// its helpers consume what they match, so the order of the calls is the order of the fields. A
// digit after the weekday means a form with the day first, otherwise asctime with the month first.
// Zero stands for text that does not parse, and also for the epoch itself. The weekday must be a
// known name but is not compared with the date.
const char* const weekdays[] = {"sunday", "monday", "tuesday", "wednesday",
                                "thursday", "friday", "saturday"};
const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                              "jul", "aug", "sep", "oct", "nov", "dec"};

constexpr long SECONDS_PER_DAY = 86400;
constexpr int EPOCH_YEAR = 1970;
constexpr int CENTURY_PIVOT = 70;  // two-digit years from 70 are 19xx

struct cursor {
    const char* p;
    void blanks() {
        while (*p == ' ' || *p == '\t')
            ++p;
    }
    bool take(char c) {
        if (*p != c)
            return false;
        ++p;
        return true;
    }
    // A run of letters, lower-cased into `out` and always terminated
    // there; the run's whole length, which exceeds size - 1 when `out`
    // holds only its start.
    int word(char* out, int size) {
        int n = 0;
        while (std::isalpha(static_cast<unsigned char>(*p))) {
            if (n + 1 < size)
                out[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
            ++n;
            ++p;
        }
        out[n < size ? n : size - 1] = '\0';
        return n;
    }
    // up to `max` digits; -1 when none
    int number(int max) {
        int n = 0, digits = 0;
        while (digits < max && std::isdigit(static_cast<unsigned char>(*p))) {
            n = n * 10 + (*p++ - '0');
            ++digits;
        }
        return digits ? n : -1;
    }
};

// Takes full names or exactly three letters: "sun" and "sunday" pass, "sund" does not.
bool isWeekday(const char* name) {
    for (const char* w : weekdays)
        if (std::strcmp(name, w) == 0 || (std::strlen(name) == 3 && std::strncmp(name, w, 3) == 0))
            return true;
    return false;
}

int monthOf(cursor& c) {
    char name[8];
    if (c.word(name, sizeof name) != 3)
        return -1;
    for (int m = 0; m < 12; ++m)
        if (std::strcmp(name, months[m]) == 0)
            return m;
    return -1;
}

bool timeOf(cursor& c, int& h, int& m, int& s) {
    h = c.number(2);
    if (h < 0 || !c.take(':'))
        return false;
    m = c.number(2);
    if (m < 0 || !c.take(':'))
        return false;
    s = c.number(2);
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    return s >= 0 && h < 24 && m < 60 && s < 61;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1 January 1970 to the first of the month, with months from 0. November 1994 gives 24
// years with 6 leap days, 8766, plus 304, so 9070.
long daysBefore(int year, int month) {
    static const int cumulative[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    long days = 0;
    for (int y = EPOCH_YEAR; y < year; ++y)
        days += leap(y) ? 366 : 365;
    days += cumulative[month];
    if (month > 1 && leap(year))
        ++days;
    return days;
}

}  // namespace

time_t websParseDate(const char* text) {
    if (!text)
        return 0;
    cursor c{text};
    c.blanks();
    char name[16];
    int const length = c.word(name, sizeof name);
    if (length <= 0 || length >= static_cast<int>(sizeof name) || !isWeekday(name))
        return 0;
    // Optional, since asctime has no comma.
    c.take(',');
    c.blanks();
    int day, month, year, h, m, s;
    if (std::isdigit(static_cast<unsigned char>(*c.p))) {
        day = c.number(2);
        // A dash after the day commits to the RFC 850 form: a second dash must follow the month.
        bool dashed = c.take('-');
        if (!dashed)
            c.blanks();
        month = monthOf(c);
        if (month < 0)
            return 0;
        if (dashed && !c.take('-'))
            return 0;
        if (!dashed)
            c.blanks();
        const char* start = c.p;
        year = c.number(4);
        if (year < 0)
            return 0;
        // The count of digits read decides, not the value: "94" becomes 1994 and "37" becomes
        // 2037, while "0094" stays 94.
        if (c.p - start == 2)
            year += year >= CENTURY_PIVOT ? 1900 : 2000;
        c.blanks();
        if (!timeOf(c, h, m, s))
            return 0;
    } else {
        month = monthOf(c);
        if (month < 0)
            return 0;
        c.blanks();
        day = c.number(2);
        c.blanks();
        if (!timeOf(c, h, m, s))
            return 0;
        c.blanks();
        year = c.number(4);
        if (year < 0)
            return 0;
    }
    if (day < 1 || day > 31)
        return 0;
    // Years before 1970 add no days, which keeps the result from going negative. 6 November 1994
    // 08:49:37 gives 9070 + 5 = 9075 days and 31777 seconds, so 784111777.
    long days = year >= EPOCH_YEAR ? daysBefore(year, month) + day - 1 : 0;
    return static_cast<time_t>(days * SECONDS_PER_DAY + h * 3600L + m * 60L + s);
}
