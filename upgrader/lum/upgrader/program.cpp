/*
 * Checks a firmware image, stops the rest of the system, writes the image's payload to flash and
 * restarts. The steps run in a fixed order: validate_image leaves the checked file open in
 * image_fd_ and its payload length in checked_payload_, kill_processes opens the watchdog, and
 * program_image then uses all three. A refusal before kill_processes leaves the system running;
 * after that step the run goes on to the restart whatever programming returned. One buffer serves
 * the header, the digest pieces and the flash blocks, so its contents last only until the next
 * read.
 */
#include "lum/upgrader/program.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "lum/os/delay.h"
#include "lum/platform/driver_files.h"
#include "lum/platform/hardware.h"
#include "lum/platform/platform.h"
#include "qv/zel/board_support_factory.h"
#include "qv/zel/factory_config.h"
#include "qv/zel/process.h"

namespace lum::upgrader {

namespace {

namespace hardware = lum::platform::hardware;
namespace driver_files = lum::platform::driver_files;

constexpr char const* flash_device = "/dev/mtd1";
constexpr char const* watchdog_device = "/dev/watchdog";
constexpr char const* watchdog_daemon = "watchdog /dev/watchdog";

// buffer_ holds block_size bytes and also takes the header and each check piece, so neither may be
// larger than a block.
static_assert(block_size >= header_size && block_size >= check_piece);

// Text still buffered is flushed first, so that it goes to the old standard output and not to the
// console. When the console can't be opened, standard output stays where it was.
void system_console() {
    std::cout << std::flush;
    int fd = lum::platform::open_console();
    if (fd < 0)
        return;
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

}  // namespace

// files_ is bound to the caller's reader or to own_files_, and it looks at settings_ after the
// move into it. This relies on the declaration order in the class: settings_, own_files_, files_.
program::program(std::ostream& console, options settings)
    : console_(console),
      settings_(std::move(settings)),
      files_(settings_.files ? *settings_.files : own_files_),
      buffer_(block_size) {}

program::~program() {
    close_image();
    if (watchdog_fd_ >= 0)
        driver_files::close(watchdog_fd_);
}

void program::say(char const* text) {
    console_ << text;
    console_ << "\n" << std::flush;
}

void program::pause(unsigned long microseconds) {
    if (settings_.pause)
        settings_.pause(microseconds);
    else
        lum::os::delay(microseconds);
}

void program::to_console() {
    if (settings_.console_output)
        settings_.console_output();
    else
        system_console();
}

// Does nothing until run has constructed the board support, and skips an LED the board does not
// have.
void program::set_leds(unsigned char status, unsigned char signal) {
    if (!boardSupport_)
        return;
    if (auto* led = boardSupport_->StatusLED())
        led->Mode(status);
    if (auto* led = boardSupport_->SignalLED())
        led->Mode(signal);
}

// Resetting the descriptor to -1 lets this be called repeatedly: validate_image, abandon, a
// finished programming and the destructor all come through here.
void program::close_image() {
    if (image_fd_ >= 0)
        files_.close(image_fd_);
    image_fd_ = -1;
}

int program::run(int argc, char** argv) {
    ::openlog("upgrader", LOG_NDELAY, LOG_USER);
    to_console();
    ::syslog(LOG_INFO, "starting");

    if (argc < 2) {
        std::string usage = std::string("upgrader: usage: ") + (argc > 0 ? argv[0] : "upgrader") +
                            " filename";
        say(usage.c_str());
        return exit_refused;
    }
    // The checks answer done (1) or failed (-1), both nonzero, so the result must be compared with
    // done and not used as a truth value.
    if (validate_image(argv[1]) != done) {
        ::syslog(LOG_ERR, "image file is invalid: upgrade failed");
        say("upgrader: invalid image file");
        return exit_refused;
    }
    qv::zel::FactoryConfig::Parser factory;
    if (!factory.ReadConfig()) {
        close_image();
        ::syslog(LOG_ERR, "failed to read hardware config: upgrade failed");
        say("upgrader: invalid hardware config");
        return exit_refused;
    }
    ::closelog();
    // Past this point there is no more refusing: the processes are stopped next, and only the
    // restart brings them back.
    pause(settings_.waits.before_stop_us);
    kill_processes();

    bool found = false;
    boardSupport_.reset(qv::zel::BoardSupportFactory::ConstructBoardSupport(factory, found));
    if (!found) {
        ::syslog(LOG_ERR, "Unable to find the board support package for this device, continuing");
        say("upgrader: invalid board support, continuing");
    }
    boardSupport_->Init();
    boardSupport_->PowerOffModule();
    pause(settings_.waits.after_module_off_us);

    // Both LEDs get the same mode for the outcome, unlike the opposite modes they swap while
    // blocks are written.
    if (program_image() == done)
        set_leds(led_done, led_done);
    else
        set_leds(led_failed, led_failed);
    pause(settings_.waits.before_restart_us);
    reboot_now();
    return exit_restart_returned;
}

// The flag is cleared before restartinit runs, so a second call does nothing. It is set only by
// kill_processes, so a run refused earlier leaves init and the watchdog alone.
void program::on_exit() {
    if (restart_init_at_exit_) {
        restart_init_at_exit_ = false;
        restartinit();
    }
}

// Digests the first digest_offset bytes of the header and then everything after the header, and
// compares the result with the digest stored in the header. On success image_fd_ takes over the
// descriptor; each failure closes it here.
int program::validate_image(char const* path) {
    close_image();
    int fd = files_.open(path);
    if (fd < 0) {
        ::syslog(LOG_ERR, "can't open file: %s", path);
        return failed;
    }
    unsigned char* const buffer = buffer_.data();
    if (read_whole(files_, fd, buffer, header_size) != static_cast<ssize_t>(header_size)) {
        files_.close(fd);
        ::syslog(LOG_ERR, "image file IO error");
        return failed;
    }
    if (!std::equal(signature.begin(), signature.end(), buffer)) {
        ::syslog(LOG_ERR, "not a valid upgrade file");
        say("upgrader: invalid upgrade header.");
        files_.close(fd);
        return failed;
    }
    // The expected digest is copied out and the header's part digested now, because the loop below
    // reads the payload into the same buffer.
    unsigned char expected[digest_size];
    std::memcpy(expected, buffer + digest_offset, digest_size);
    md5_init(&digest_);
    md5_append(&digest_, buffer, static_cast<int>(digest_offset));
    std::uint64_t payload = 0;
    for (;;) {
        // A short read is fine here: the digest takes pieces of any length, and only 0 means the
        // end of the file.
        ssize_t n = files_.read(fd, buffer, check_piece);
        if (n < 0) {
            files_.close(fd);
            ::syslog(LOG_ERR, "image file IO error");
            say("upgrader: IO error");
            return failed;
        }
        if (n == 0)
            break;
        md5_append(&digest_, buffer, static_cast<int>(n));
        payload += static_cast<std::uint64_t>(n);
        watchdog_tickle();
    }
    unsigned char got[digest_size];
    md5_finish(&digest_, got);
    if (std::memcmp(got, expected, digest_size) != 0) {
        files_.close(fd);
        ::syslog(LOG_ERR, "image file checksum failed");
        say("upgrader: checksum failed");
        return failed;
    }
    // Programming reads these very bytes: the file stays open, so that
    // replacing or removing it by its name changes nothing.
    image_fd_ = fd;
    // program_image compares this count with the file size, and it sets how many bytes are
    // programmed.
    checked_payload_ = payload;
    return done;
}

void program::kill_processes() {
    console_ << "upgrader: killing tasks..." << "\n";
    console_.flush();
    console_.flush();
    pause(settings_.waits.settle_us);

    // Init is stopped before the other processes are signalled, so that it does not start them
    // again. The flag goes up right after, so an exit from here on resumes init.
    lum::platform::signal_init(SIGTSTP);
    restart_init_at_exit_ = true;
    lum::platform::sync_file_systems();

    ::signal(SIGTERM, SIG_IGN);
    ::setpgid(0, 0);
    pause(settings_.waits.settle_us);
    ::signal(SIGHUP, SIG_IGN);

    // SIGTERM gives processes time to finish before SIGKILL, which they can't catch. This process
    // ignores SIGTERM by now.
    lum::platform::signal_all(SIGTERM);
    pause(settings_.waits.after_term_us);
    lum::platform::signal_all(SIGKILL);
    pause(settings_.waits.after_kill_us);

    to_console();
    // from now on the program itself keeps the unit alive
    watchdog_fd_ = driver_files::open(watchdog_device, O_WRONLY);
}

// Closes the flash and the image after a failure and says why.
int program::abandon(int flash, char const* message) {
    // Callers pass -1 while the flash is not open yet.
    if (flash >= 0)
        hardware::close(flash);
    close_image();
    say(message);
    return failed;
}

// Needs a successful validate_image first: without its open file this fails at once. The size,
// header and flash capacity are checked before the first erase; a failure after that leaves the
// partition partly written.
int program::program_image() {
    unsigned long const start = lum::os::uptime();
    if (image_fd_ < 0) {
        say("upgrader: can't open image file");
        return failed;
    }
    std::uint64_t file_size = 0;
    if (!files_.size(image_fd_, file_size))
        return abandon(-1, "upgrader: can't stat file");
    say("upgrader: starting reprogramming");
    std::uint64_t const payload = checked_payload_;
    // A file no longer of the checked size cannot give the checked bytes:
    // refused before anything is erased.
    if (file_size != header_size + payload || !files_.rewind(image_fd_))
        return abandon(-1, "upgrader: read IO error during upgrade");
    unsigned char* const buffer = buffer_.data();
    // Reading the header again moves the file position to the first payload byte, which becomes
    // the start of block 0.
    if (read_whole(files_, image_fd_, buffer, header_size) != static_cast<ssize_t>(header_size))
        return abandon(-1, "upgrader: io read error");

    int flash = hardware::open(flash_device, O_RDWR);
    if (flash < 0)
        return abandon(-1, "upgrader: can't open flash device");
    mtd_info_user info{};
    if (hardware::ioctl(flash, MEMGETINFO, &info) != 0)
        return abandon(flash, "upgrader: can't ioctl flash device");
    // info.size is a 32-bit value, so this also guarantees that each block offset below fits the
    // 32-bit erase.start.
    if (info.size < payload)
        return abandon(flash, "upgrader: file too large for flash");

    // The length is rounded up to whole blocks: a payload of 100000 bytes gives (100000 + 65535) /
    // 65536 = 2 blocks, or 131072 bytes.
    erase_info_user unlock{0, static_cast<std::uint32_t>((payload + block_size - 1) / block_size *
                                                         block_size)};
    hardware::ioctl(flash, MEMUNLOCK, &unlock);   // a chip without locks refuses it

    std::uint64_t written = 0;
    // With a payload of 100000 bytes, block 0 takes 65536 bytes at offset 0 and block 1 the
    // remaining 34464 at offset 65536. The LEDs swap modes with each block, and a line ends after
    // 40 marks.
    for (std::uint32_t b = 0; written < payload; ++b) {
        bool const even = b % 2 == 0;
        set_leds(even ? led_done : led_failed, even ? led_failed : led_done);
        console_ << "#" << std::flush;
        if ((b + 1) % marks_per_line == 0)
            console_ << "\n" << std::flush;

        // A block is read whole: a short read must not shift the blocks
        // after it, and an image that ends early is no success.
        std::size_t const want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_size, payload - written));
        if (read_whole(files_, image_fd_, buffer, want) != static_cast<ssize_t>(want))
            return abandon(flash, "upgrader: read IO error during upgrade");

        watchdog_tickle();
        // The whole block is erased even when the last piece is shorter, since flash must be
        // erased before it is written. Erasing and writing can both be slow, so the watchdog is
        // fed around each.
        erase_info_user erase{static_cast<std::uint32_t>(b * block_size),
                              static_cast<std::uint32_t>(block_size)};
        if (hardware::ioctl(flash, MEMERASE, &erase) != 0) {
            // The text takes 38 characters and a 32-bit offset at most 10 digits, so the message
            // fits with its terminator.
            char message[64];
            std::snprintf(message, sizeof message, "upgrader: can't erase flash at offset %lu",
                          static_cast<unsigned long>(erase.start));
            return abandon(flash, message);
        }
        watchdog_tickle();
        if (hardware::write(flash, buffer, want) != static_cast<ssize_t>(want))
            return abandon(flash, "upgrader: flash write IO error during upgrade");
        watchdog_tickle();
        written += want;
    }
    hardware::close(flash);
    close_image();
    console_ << "\n" << std::flush;
    console_ << "upgrader: programming successfully completed is "
             << lum::os::elapsed(start) << " seconds" << "\n"
             << std::flush;
    return done;
}

// Without an open watchdog this does nothing, as during the check in run, which comes before
// kill_processes opens it.
void program::watchdog_tickle() {
    unsigned char const zero = 0;
    if (watchdog_fd_ >= 0)
        (void)driver_files::write(watchdog_fd_, &zero, 1);
}

void program::reboot_now() { lum::platform::restart(); }

// The watchdog is closed before the daemon starts, because the daemon opens the same device. The
// descriptor is then set to -1 so that the destructor does not close it again.
void program::restartinit() {
    say("upgrader: restarting init process...");
    lum::platform::signal_init(SIGCONT);
    if (watchdog_fd_ >= 0)
        driver_files::close(watchdog_fd_);
    watchdog_fd_ = -1;
    qv::zel::process daemon;
    daemon.start(watchdog_daemon);
}

}  // namespace lum::upgrader
