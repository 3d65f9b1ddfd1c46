// upgrader: writes an accepted firmware image into the firmware partition
// "/dev/mtd1" and restarts the unit.  The daemon's upgrade service starts
// it as "/bin/upgrader <image> &" once the image passed the daemon's own
// checks; from then on it owns the unit: it checks the image again, stops
// init and every other process, switches the radio module off, erases and
// writes the partition block by block while feeding the watchdog, shows
// the outcome on the two front LEDs and restarts the unit, whether
// programming succeeded or not.
//
// Progress goes to the system console, a few lines to syslog (ident
// "upgrader").  What changes the machine (signals to init and to all
// processes, sync, the console, the flash, the watchdog, the restart)
// goes through the platform layer.  Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "lum/md5/md5.h"
#include "lum/upgrader/image.h"
#include "qvhw/modems.h"

namespace lum::upgrader {

// What the checks and the programming answer.
inline constexpr int done = 1;
inline constexpr int failed = -1;

// Exit statuses: a usage error, an invalid image or unreadable factory
// data; the restart returned.
inline constexpr int exit_refused = 1;
inline constexpr int exit_restart_returned = 0;

// One erase block of the partition, the most read and written at once.
inline constexpr std::size_t block_size = 65536;
// Bytes of the image digested per read while checking.
inline constexpr std::size_t check_piece = 1024;
// "#" marks of the progress per console line.
inline constexpr unsigned marks_per_line = 40;

// LED modes (qvhw::Leds): the two colours.
inline constexpr unsigned char led_failed = 2;
inline constexpr unsigned char led_done = 3;

// The program's waits, in microseconds.
struct timing {
    unsigned long before_stop_us = 10000000;     // checks passed -> stopping the system
    unsigned long settle_us = 1000000;           // after the notice; after leaving the group
    unsigned long after_term_us = 5000000;       // SIGTERM to all -> SIGKILL to all
    unsigned long after_kill_us = 2000000;       // SIGKILL to all -> the console again
    unsigned long after_module_off_us = 5000000; // radio module off -> programming
    unsigned long before_restart_us = 5000000;   // the outcome on the LEDs -> the restart
};

struct options {
    timing waits;
    // Blocks for the given microseconds (lum::os::delay when empty).
    std::function<void(unsigned long)> pause;
    // Points standard output at the system console (the platform's
    // console when empty).
    std::function<void()> console_output;
    // The image file's reads (the system's when null; not owned).
    image_files* files = nullptr;
};

class program {
public:
    // Console lines go to `console` (standard output in the program).
    explicit program(std::ostream& console, options settings = {});
    ~program();
    program(program const&) = delete;
    program& operator=(program const&) = delete;

    // The whole run, from the command line; answers the exit status.  Once
    // the system is stopped it ends in the restart, which does not return
    // where the restart ends the process.
    int run(int argc, char** argv);
    // What the process runs at its exit: restartinit, once kill_processes
    // registered it.
    void on_exit();

    // Signature and digest of the image; done or failed.  The checked
    // image stays open for program_image.
    int validate_image(char const* path);
    // Stops init, terminates and kills every other process, opens the
    // watchdog.
    void kill_processes();
    // Writes the checked image's payload into the partition; done or
    // failed.
    int program_image();
    // Feeds the watchdog once it is open.
    void watchdog_tickle();
    void reboot_now();
    // Resumes init, closes the watchdog and restarts the watchdog daemon.
    void restartinit();

private:
    void say(char const* text);
    void pause(unsigned long microseconds);
    // Standard output onto the system console.
    void to_console();
    void set_leds(unsigned char status, unsigned char signal);
    void close_image();
    int abandon(int flash, char const* message);

    std::ostream& console_;
    options settings_;
    image_files own_files_;
    image_files& files_;

    int watchdog_fd_ = -1;   // open once the processes are stopped
    std::unique_ptr<qvhw::Modems::ZEL> boardSupport_;
    std::vector<unsigned char> buffer_;   // header, digest pieces, blocks
    md5_state_s digest_;

    int image_fd_ = -1;                   // the checked image
    std::uint64_t checked_payload_ = 0;   // bytes of payload the check read
    bool restart_init_at_exit_ = false;
};

}  // namespace lum::upgrader
