/*
 * Picks facts out of the module's texts by position and keyword. Statistics lines are told apart
 * by their number alone, so the caller must count them from 0 in the order of the reply; fixed
 * numbers fill single fields and ranges of numbers fill the tables. The results report changes and
 * wishes, and acting on them is left to the caller.
 */
#include "qv/zel/dsl/line_status.h"

#include <climits>
#include <cstdlib>
#include <ctime>

namespace qv::zel::dsl {

namespace {

constexpr char blanks[] = " \t";

// Statistics lines by number.
constexpr int status_line = 1;
constexpr std::size_t status_column = 8;        // the status from the ninth character
constexpr int power_line = 3;
constexpr std::size_t power_column = 18;        // the power state from the nineteenth
constexpr int mode_line = 4;                    // then channel, trellis, line status
constexpr int basic_first = 10;
constexpr int sync_row = 4;                     // of the basic table
constexpr int gdmt_first = 16;
constexpr int adsl2_first = 21;
constexpr int extended_first = 30;

constexpr std::size_t timestamp_size = 15;      // "Mmm dd hh:mm:ss"

// The text from `column` on; empty for a shorter line.
std::string from(std::string const& text, std::size_t column) {
    return column < text.size() ? text.substr(column) : std::string();
}

// The text after the first ':' and the blanks behind it.
std::string rest_of(std::string const& text) {
    std::size_t const colon = text.find(':');
    if (colon == std::string::npos)
        return {};
    std::size_t const start = text.find_first_not_of(blanks, colon + 1);
    return start == std::string::npos ? std::string() : text.substr(start);
}

// The first two blank-separated words of the rest into the row; a second
// word that is missing leaves the second column as it was.
void columns(std::string const& text, data::row& row) {
    // "Rate: 8000 800 kbps" gives the columns "8000" and "800"; the third word is dropped.
    std::string const rest = rest_of(text);
    std::size_t const first_end = rest.find_first_of(blanks);
    row[0] = rest.substr(0, first_end);
    if (first_end == std::string::npos)
        return;
    std::size_t const second = rest.find_first_not_of(blanks, first_end);
    if (second == std::string::npos)
        return;
    // When the second word ends the text, the search gives npos and the count is larger than what
    // is left, so substr takes the word to the end.
    row[1] = rest.substr(second, rest.find_first_of(blanks, second) - second);
}

// Text that does not begin with a number gives 0, and a number beyond int is held at the int
// limit.
int decimal(std::string const& text) {
    long const n = std::strtol(text.c_str(), nullptr, 10);
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

template <std::size_t rows>
bool into_table(std::array<data::row, rows>& table, int first, int number,
                std::string const& text) {
    if (number < first || number >= first + static_cast<int>(rows))
        return false;
    columns(text, table[static_cast<std::size_t>(number - first)]);
    return true;
}

}  // namespace

std::string version_text(std::string const& payload) {
    constexpr int hundred = 100;
    // "B315" is read as 315, and 315 / 100 and 315 % 100 give "3.15". Texts shorter than three
    // characters, or with no positive number after the B, are returned unchanged.
    if (payload.size() > 2 && payload[0] == 'B') {
        int const number = decimal(payload.substr(1));
        if (number > 0)
            return std::to_string(number / hundred) + "." + std::to_string(number % hundred);
    }
    return payload;
}

stats_change parse_stats_line(data& line, int number, std::string const& text) {
    stats_change change;
    switch (number) {
    case status_line: {
        std::string status = from(text, status_column);
        std::size_t const retrain = status.find("Retrain");
        // "Status: Showtime Retrain Reason: 0" leaves "Showtime ", so the test for Showtime below
        // sees just the part before the retrain note.
        if (retrain != std::string::npos)
            status.erase(retrain);
        line.status = status;
        // A change is reported only when the new state differs from line_up. Since line_up is not
        // set here, the caller has to set it, or the next status line reports the same change
        // again.
        bool const up = status.find("Showtime") != std::string::npos;
        if (up && !line.line_up)
            change.line = stats_change::came_up;
        else if (!up && line.line_up)
            change.line = stats_change::went_down;
        return change;
    }
    case power_line:
        line.power_state = from(text, power_column);
        return change;
    case mode_line:
        line.mode = rest_of(text);
        return change;
    case mode_line + 1:
        line.channel = rest_of(text);
        return change;
    case mode_line + 2:
        line.trellis = rest_of(text);
        return change;
    case mode_line + 3:
        line.line_status = rest_of(text);
        return change;
    }
    if (into_table(line.basic, basic_first, number, text)) {
        if (number == basic_first + sync_row) {
            line.sync_down = decimal(line.basic[sync_row][0]);
            line.sync_up = decimal(line.basic[sync_row][1]);
            change.sync_rates = true;
        }
        return change;
    }
    if (into_table(line.gdmt, gdmt_first, number, text) ||
        into_table(line.adsl2, adsl2_first, number, text))
        return change;
    into_table(line.extended, extended_first, number, text);
    return change;
}

relayed_text relay_text(std::string const& datagram, bool ppp_debug,
                        std::string const& local_time) {
    relayed_text r;
    // Tested before the PPP filter below, so a datagram that is not from pppd can still wake the
    // poll.
    r.wake = datagram.find("ADSL link") != std::string::npos;
    if (datagram.find("pppd[") == std::string::npos)
        return r;
    r.fast_poll = datagram.find("Connection ") != std::string::npos;
    std::size_t const mark = datagram.find('>');
    // In "<30>Jan  1 00:00:12 pppd[77]: up" the mark is at 3 and the 15 characters from 4 on are
    // replaced. A datagram with nothing behind its time stamp is not logged.
    if (ppp_debug && mark != std::string::npos && datagram.size() - mark - 1 > timestamp_size) {
        r.text = datagram;
        r.text.replace(mark + 1, timestamp_size, local_time, 0, timestamp_size);
        r.log = true;
    }
    return r;
}

std::string syslog_time_now() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    // %e pads a one-digit day with a blank, which keeps the text at 15 characters in the C locale.
    std::strftime(text, sizeof text, "%b %e %H:%M:%S", &local);
    return text;
}

}  // namespace qv::zel::dsl
