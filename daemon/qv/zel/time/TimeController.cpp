/*
 * Turns the stored settings and the web page's requests into one clock source and a pair of zone
 * offsets, and carries an accepted time on to the system clock and the real-time clock. Update
 * parses the record and passes the result to TimeController::Configure, which then starts or stops
 * the SNTP client; the page's configure item takes the same path. SetTime filters by source before
 * it sets the clock. The controller and its client each have a lock, and neither is held while the
 * other is taken. The page's date items read a shared snapshot, so the request that fills it must
 * come first.
 */
#include "qv/zel/time/TimeController.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include "lum/platform/platform.h"
#include "qv/reporters.h"
#include "qv/zel/arena.h"
#include "qv/zel/settings.h"
#include "qv/zel/web/page_input.h"

namespace qv::zel::time {

namespace {

constexpr char const* record_key = "ntp-conf";
constexpr char const* hwclock_command = "hwclock -w";
constexpr int minutes_per_hour = 60;
constexpr std::size_t zone_text_size = 16;

// Radio modules that deliver the network's time; the DSL module (9) and
// none (0) do not.
bool module_supports_gsm_time(std::uint32_t module) {
    constexpr std::uint32_t no_module = 0, dsl_module = 9, last_radio = 8, radio_10 = 10;
    if (module == no_module || module == dsl_module)
        return false;
    if ((module >= 1 && module <= last_radio) || module == radio_10)
        return true;
    // Modules 1 to 8 and 10 have returned true by now. A number above 10 is unknown: it reports a
    // failed assertion and, if that call returns, counts as having no network time.
    qv::__qv_assert_failed(__FILE__, __LINE__, "ModuleSupportsGSMTime");
    return false;
}

void zone_text(int zone, char* out, int size) {
    if (size <= 0)
        return;
    // This test comes before the arithmetic, which would take INT_MAX for a real offset. "-0000"
    // also tells an unset zone from UTC itself, which prints as "+0000".
    if (zone == zone_not_set) {
        std::snprintf(out, static_cast<std::size_t>(size), "-0000");
        return;
    }
    // The sign is printed apart from the magnitude, so -30 keeps it: hours 00, minutes 30, text
    // "-0030". Formatting the signed hours, 0 here, would lose it.
    int const magnitude = zone < 0 ? -zone : zone;
    std::snprintf(out, static_cast<std::size_t>(size), "%s%02d%02d", zone < 0 ? "-" : "+",
                  magnitude / minutes_per_hour, magnitude % minutes_per_hour);
}

}  // namespace

char const* TimeSourceTypeStr(TimeSourceType source) {
    switch (source) {
    case Manual: return "Manual";
    case NTP: return "NTP";
    case WirelessNetwork: return "Wireless network";
    }
    // Reached only with a value outside the enum's three names, as a cast from an integer can
    // produce.
    qv::__qv_assert_failed(__FILE__, __LINE__, "TimeSourceTypeStr");
    return "UNKNOWN";
}

bool ValidateTimeSource(int source) { return source >= 0 && source < time_source_count; }

// ---------------------------------------------------------------- NTPClient

NTPClient::NTPClient(TimeController& owner) : owner_(owner) {}

// The client is stopped here, while set_external_clock and its owner can still be called; after
// this destructor the override is gone.
NTPClient::~NTPClient() { stop(); }

// An empty server leaves the last one stored for NTPServer() but does not start the client, even
// when enabled is true. A running client is stopped before the server list is rebuilt, and server
// and zone are set before the start.
void NTPClient::Configure(bool enabled, int zone, std::string const& server) {
    lum::os::mutex_guard g(lock_);
    if (enabled_ && !server_.empty())
        stop();
    enabled_ = enabled;
    if (!server.empty())
        server_ = server;
    if (enabled && !server.empty()) {
        clear_ntp_servers();
        add_ntp_server(server.c_str());
        set_timezone(zone);
        start(poll_interval, false, false, true);
    }
}

std::string NTPClient::NTPServer() const {
    lum::os::mutex_guard g(lock_);
    return server_;
}

bool NTPClient::Enabled() const {
    lum::os::mutex_guard g(lock_);
    return enabled_;
}

// Takes neither this client's lock nor the controller's, so it does not contend with Configure,
// which holds lock_ across stop() and start().
void NTPClient::set_external_clock(long) { owner_.SyncRTCWithTime(); }

// ---------------------------------------------------------------- TimeController

TimeController::TimeController(arena& a)
    : element_(a.config, record_key, ""),
      has_rtc_((a.factory.flags & FactoryConfig::flag_rtc) != 0),
      has_gsm_time_(module_supports_gsm_time(a.factory.module_id)),
      client_(*this) {}

stored_settings ReadStoredSettings(lum::configs::element& record, bool has_gsm_time) {
    bool enabled = false;
    bool source_given = false, zone_given = false;
    int source_number = 0, zone = 0;
    stored_settings read;
    settings::each(record, [&](char letter, char const* v) {
        switch (letter) {
        case 'e': enabled = settings::number(v) != 0; break;
        case 'E': source_given = true; source_number = settings::number(v); break;
        case 's': read.server = v; break;
        case 't': zone_given = true; zone = settings::number(v); break;
        }
    });
    // The source used when the record gives no valid one and e is 0 or absent.
    TimeSourceType const fallback = has_gsm_time ? WirelessNetwork : Manual;
    // Here t=0 counts as no zone: "e=0;t=0" gives the fallback with zone_not_set, while "e=1;t=0"
    // gives NTP at offset 0. An empty record ends here too, as the fallback without a zone.
    if (!source_given && (!zone_given || zone == 0)) {
        read.source = enabled ? NTP : fallback;
        read.zone = enabled ? 0 : zone_not_set;
    } else if (!source_given || !ValidateTimeSource(source_number)) {
        // A missing or out-of-range E is replaced from e, but the zone is kept: "e=1;t=570" and
        // "e=1;E=7;t=570" both give NTP at 570 minutes.
        read.source = enabled ? NTP : fallback;
        read.zone = zone;
    } else {
        // A valid E overrides e. If t is absent, the zone is still its initial 0 and not
        // zone_not_set.
        read.source = static_cast<TimeSourceType>(source_number);
        read.zone = zone;
    }
    return read;
}

void TimeController::Update() {
    stored_settings const read = ReadStoredSettings(element_, has_gsm_time_);
    Configure(read.source, read.zone, read.server);
}

// Copies the fields under the lock and asks the client afterwards, since NTPServer() takes the
// client's own lock. The e value repeats whether the source is NTP, which ReadStoredSettings uses
// when E is missing or invalid. An unset zone is written as 2147483647, so it stays distinct from
// 0.
void TimeController::Finalise() {
    TimeSourceType source;
    int zone;
    {
        lum::os::mutex_guard g(lock_);
        source = source_;
        zone = configured_zone_;
    }
    std::string const server = client_.NTPServer();
    element_.formatted_set("e=%d;E=%d;s=%s;t=%d", source == NTP ? 1 : 0, static_cast<int>(source),
                           server.c_str(), zone);
}

void TimeController::Configure(TimeSourceType source, int zone, std::string const& server) {
    {
        lum::os::mutex_guard g(lock_);
        // A change of source puts the given zone in force at once.
        if (source != source_) {
            source_ = source;
            configured_zone_ = active_zone_ = zone;
        } else if (source == WirelessNetwork) {
            // With the network already the source, active_zone_ keeps its value and only the
            // configured offset changes. Because source_ starts as WirelessNetwork, a first
            // configuration with that source leaves the active zone unset until SetTime supplies
            // one.
            configured_zone_ = zone;
        } else {
            configured_zone_ = active_zone_ = zone;
        }
    }
    // Every source goes through the client: any but NTP passes false, which stops a running one.
    // The unset marker becomes 0, as INT_MAX is no offset to hand on.
    client_.Configure(source == NTP, zone == zone_not_set ? 0 : zone, server);
}

// The lock covers only the decision and the zone; printing and setting the clock happen after it
// is released. A new zone stays in force even if setting the clock then fails.
void TimeController::SetTime(TimeSourceType source, long const* seconds, int zone) {
    char zone_changed[zone_text_size] = "";
    {
        lum::os::mutex_guard g(lock_);
        if (source != Manual && source != source_)
            return;
        long const now = static_cast<long>(lum::platform::time_of_day().tv_sec);
        // A repeated report of the same second and zone changes nothing, so it ends before the
        // clock is set and hwclock started. A time set by hand skips this test and goes through
        // even when equal.
        if (source != Manual && now == *seconds && active_zone_ == zone)
            return;
        if (active_zone_ != zone) {
            active_zone_ = zone;
            zone_text(zone, zone_changed, sizeof zone_changed);
        }
    }
    if (*zone_changed)
        std::cout << "Time: changing timezone to " << zone_changed << std::endl;
    timespec when{};
    when.tv_sec = static_cast<std::time_t>(*seconds);
    if (!lum::platform::set_time_of_day(when)) {
        std::cout << "Time: " << TimeSourceTypeStr(source) << " unable to set the time, "
                  << std::strerror(errno) << std::endl;
        return;
    }
    SyncRTCWithTime();
}

void TimeController::SyncRTCWithTime() {
    if (has_rtc_)
        hwclock_.start(hwclock_command);
}

void TimeController::GetTime(long& seconds, bool& zone_set, int& zone) const {
    seconds = static_cast<long>(lum::platform::time_of_day().tv_sec);
    lum::os::mutex_guard g(lock_);
    // The zone is 0 both for UTC and for none; zone_set tells them apart.
    zone_set = active_zone_ != zone_not_set;
    zone = zone_set ? active_zone_ : 0;
}

int TimeController::ActualTimezone() const {
    lum::os::mutex_guard g(lock_);
    return active_zone_ == zone_not_set ? 0 : active_zone_;
}

void TimeController::ActualTimezoneStr(char* out, int size) const {
    int zone;
    {
        lum::os::mutex_guard g(lock_);
        zone = active_zone_;
    }
    zone_text(zone, out, size);
}

TimeSourceType TimeController::Source() const {
    lum::os::mutex_guard g(lock_);
    return source_;
}

int TimeController::ConfiguredZone() const {
    lum::os::mutex_guard g(lock_);
    return configured_zone_;
}

// ---------------------------------------------------------------- the time page

namespace {

constexpr int tz_select_first = -690, tz_select_last = 690, tz_select_step = 30;   // minutes
constexpr int ntp_server_limit = 60;
constexpr int calendar_year_base = 1900;
constexpr int result_unknown_item = -5;
constexpr int result_unknown_set = -10;

// The time page's one snapshot of the local time ("prepare-time-read").
std::tm time_snapshot{};

std::string tz_select() {
    std::string list;
    // Builds 47 entries of value and label, joined with commas: -690 gives "-690:-11:30" and 570
    // gives "570:+ 9:30". The hour is padded with a blank, not a zero.
    for (int zone = tz_select_first; zone <= tz_select_last; zone += tz_select_step) {
        int const magnitude = zone < 0 ? -zone : zone;
        char entry[32];
        std::snprintf(entry, sizeof entry, "%d:%c%2d:%02d", zone, zone < 0 ? '-' : '+',
                      magnitude / minutes_per_hour, magnitude % minutes_per_hour);
        if (!list.empty())
            list += ',';
        list += entry;
    }
    return list;
}

void two_digits(lum::web::request& r, int value) {
    char text[16];
    // The width is a minimum: 5 becomes "05", while the year 2014 keeps its four digits.
    std::snprintf(text, sizeof text, "%02d", value);
    r.set_result(text, false);
}

bool is(char const* a, char const* b) { return std::strcmp(a, b) == 0; }

}  // namespace

bool WebGetHandler(lum::web::request& r, int argc, char const** argv, arena& a) {
    if (!web::check_argc_min(r, argc, argv, "time-controller", 1))
        return true;
    TimeController& t = a.time;
    char const* item = argv[0];
    if (is(item, "ntp-server")) {
        r.set_result(t.NTPServer(), true);
    } else if (is(item, "source")) {
        r.set_result(static_cast<int>(t.Source()));
    } else if (is(item, "source-enum")) {
        r.set_result(t.HasGSMTime() ? "0:Manual,1:NTP,2:Wireless Network" : "0:Manual,1:NTP",
                     false);
    } else if (is(item, "timezone")) {
        int const zone = t.ConfiguredZone();
        // An unset zone reads as 0 here; is-timezone-set is the item that tells it from UTC.
        r.set_result(zone == zone_not_set ? 0 : zone);
    } else if (is(item, "is-timezone-set")) {
        r.set_result(t.ConfiguredZone() != zone_not_set ? 1 : 0);
    } else if (is(item, "tz-select")) {
        r.set_result(tz_select(), false);
    } else if (is(item, "has-real-time-clock")) {
        r.set_result(t.HasRTC() ? 1 : 0);
    } else if (is(item, "prepare-time-read")) {
        // Day to minute come from this one reading, so a page's fields agree even if midnight
        // passes between its requests. Before the first such request the snapshot is all zeros,
        // and year would answer 1900.
        std::time_t const now = lum::platform::time_of_day().tv_sec;
        ::localtime_r(&now, &time_snapshot);
        r.set_result("00", false);
    } else if (is(item, "day")) {
        two_digits(r, time_snapshot.tm_mday);
    } else if (is(item, "month")) {
        // Counts from 0 as in std::tm, so January is "00"; the set item takes the month in the
        // same form.
        two_digits(r, time_snapshot.tm_mon);
    } else if (is(item, "year")) {
        two_digits(r, time_snapshot.tm_year + calendar_year_base);
    } else if (is(item, "hour")) {
        two_digits(r, time_snapshot.tm_hour);
    } else if (is(item, "min")) {
        two_digits(r, time_snapshot.tm_min);
    } else {
        r.set_result(result_unknown_item);
    }
    return true;
}

bool WebSetHandler(lum::web::request& r, int argc, char const** argv, arena& a) {
    if (!web::check_argc_min(r, argc, argv, "time-controller", 1))
        return true;
    TimeController& t = a.time;
    char const* item = argv[0];
    if (is(item, "configure")) {
        // The values are numbered as in the page's call, whose argument 0
        // is the group: source, zone-set flag, zone, server.
        if (!web::check_argc_min(r, argc, argv, "time-controller configure", 5))
            return true;
        unsigned long const source = std::strtoul(argv[1], nullptr, 10);
        // strtoul turns "-1" into a huge unsigned value, so this one comparison rejects negative
        // sources as well as 3 and above.
        if (source >= time_source_count) {
            r.set_result(result_unknown_set);
            return true;
        }
        bool const zone_set = std::strtol(argv[2], nullptr, 10) != 0;
        int const zone = zone_set ? static_cast<int>(std::strtol(argv[3], nullptr, 10))
                                  : zone_not_set;
        // The filter edits in place, so it gets a copy and not the request's own argument; the + 1
        // brings the closing zero along.
        std::vector<char> server(argv[4], argv[4] + std::strlen(argv[4]) + 1);
        // Host names and addresses only: the server goes into "ntp-conf".
        web::trim_and_filter(server.data(), ntp_server_limit, web::filter_name);
        t.Configure(static_cast<TimeSourceType>(source), zone, server.data());
        r.set_result(0);
    } else if (is(item, "set")) {
        // Year, month from 0, day, hour, minute.
        if (!web::check_argc_min(r, argc, argv, "time-controller set", 6))
            return true;
        std::tm local{};
        local.tm_year = static_cast<int>(std::strtol(argv[1], nullptr, 10)) - calendar_year_base;
        local.tm_mon = static_cast<int>(std::strtol(argv[2], nullptr, 10));
        local.tm_mday = static_cast<int>(std::strtol(argv[3], nullptr, 10));
        local.tm_hour = static_cast<int>(std::strtol(argv[4], nullptr, 10));
        local.tm_min = static_cast<int>(std::strtol(argv[5], nullptr, 10));
        local.tm_sec = 0;
        // With -1, mktime works out daylight saving itself; 0 would state that it is not in force.
        local.tm_isdst = -1;
        long const seconds = static_cast<long>(std::mktime(&local));
        // Passing the configured zone makes it the active one again if SetTime had put another in
        // force.
        t.SetTime(Manual, &seconds, t.ConfiguredZone());
        r.set_result(0);
    } else {
        r.set_result(result_unknown_set);
    }
    return true;
}

}  // namespace qv::zel::time
