// Where the unit's clock comes from (set by hand, an NTP server or the
// wireless network), the configured and the active time-zone offset, the
// SNTP client, setting the clock and copying it into the real-time clock.
//
// Offsets are minutes east of UTC; `zone_not_set` marks none.  The
// settings are kept in the record "ntp-conf" ("e=%d;E=%d;s=%s;t=%d").
//
// The web thread configures and sets the time, the SNTP client's thread
// reports its settings of the clock, the monitor and the DNP3 and e-mail
// senders read the offset: every field is guarded by the controller's
// lock (the NTP server is a text).
#pragma once

#include <climits>
#include <string>

#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "lum/sntp/service.h"
#include "lum/web/request.h"
#include "qv/zel/process.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::time {

enum TimeSourceType : int { Manual = 0, NTP = 1, WirelessNetwork = 2 };
inline constexpr int time_source_count = 3;

char const* TimeSourceTypeStr(TimeSourceType source);
bool ValidateTimeSource(int source);

inline constexpr int zone_not_set = INT_MAX;   // 2147483647

class TimeController;

// What a stored "ntp-conf" record says, as read at a configuration read.
struct stored_settings {
    TimeSourceType source = Manual;
    int zone = zone_not_set;   // minutes
    std::string server;
};
stored_settings ReadStoredSettings(lum::configs::element& record, bool has_gsm_time);

// The SNTP client as the controller configures it.
class NTPClient : private lum::sntp::service {
public:
    explicit NTPClient(TimeController& owner);
    ~NTPClient() override;

    // Stops a running client, keeps a non-empty server, and starts the
    // client on it when enabled.
    void Configure(bool enabled, int zone, std::string const& server);
    std::string NTPServer() const;
    bool Enabled() const;
    // After the client set the clock: the real-time clock follows.
    void set_external_clock(long t) override;

    // The SNTP client's poll interval: one setting a day.
    static constexpr int poll_interval = 86400;   // seconds

private:
    TimeController& owner_;
    mutable lum::os::mutex lock_;   // enabled_ and server_
    bool enabled_ = false;
    std::string server_;
};

class TimeController {
public:
    explicit TimeController(arena& a);
    TimeController(TimeController const&) = delete;
    TimeController& operator=(TimeController const&) = delete;

    // Reads "ntp-conf" and applies it; at every configuration read.
    void Update();
    // Writes "ntp-conf"; at every save.
    void Finalise();

    void Configure(TimeSourceType source, int zone, std::string const& server);
    // Sets the system clock from `source` (ignored unless it is Manual or
    // the source in force).
    void SetTime(TimeSourceType source, long const* seconds, int zone);
    // "hwclock -w" on units with a real-time clock.
    void SyncRTCWithTime();
    void GetTime(long& seconds, bool& zone_set, int& zone) const;

    // The active zone in minutes, 0 when not set.
    int ActualTimezone() const;
    // "+0930", "-0500"; "-0000" when not set; nothing when size <= 0.
    void ActualTimezoneStr(char* out, int size) const;

    bool HasRTC() const { return has_rtc_; }
    bool HasGSMTime() const { return has_gsm_time_; }

    TimeSourceType Source() const;
    int ConfiguredZone() const;   // zone_not_set when none
    std::string NTPServer() const { return client_.NTPServer(); }
    bool NTPEnabled() const { return client_.Enabled(); }

private:
    mutable lum::os::mutex lock_;   // source_ and the zones
    TimeSourceType source_ = WirelessNetwork;
    int configured_zone_ = zone_not_set;   // minutes
    int active_zone_ = zone_not_set;       // minutes
    lum::configs::element element_;
    bool const has_rtc_;
    bool const has_gsm_time_;
    process hwclock_;
    // Last: its thread stops before the rest goes.
    NTPClient client_;
};

// The time page's items: argv[0] is the item (the list comes without the
// group name).  Results are set on the request.
bool WebGetHandler(lum::web::request& r, int argc, char const** argv, arena& a);
bool WebSetHandler(lum::web::request& r, int argc, char const** argv, arena& a);

}  // namespace qv::zel::time
