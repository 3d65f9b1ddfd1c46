// Host build: the firmware partition's model, a file read and written
// through one buffer of a block, so that no image is ever held whole.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "lum/platform/board_log.h"
#include "lum/platform/hardware_sim.h"
#include "lum/platform/mtd_device.h"
#include "lum/platform/mtd_model.h"

namespace lum::platform::mtd_model {

namespace {

// The request numbers carry the size of their argument: 0x20 in 0x80204D01 is the 32 bytes of
// mtd_info_user, 0x08 in 0x40084D02 the 8 bytes of erase_info_user. A host whose headers differ
// fails to build.
static_assert(MEMGETINFO == 0x80204D01ul && sizeof(mtd_info_user) == 32);
static_assert(MEMERASE == 0x40084D02ul && MEMUNLOCK == 0x40084D06ul);
static_assert(sizeof(erase_info_user) == 8);

constexpr int first_descriptor = 0x48000000;
constexpr unsigned char erased = 0xFF;

// Each descriptor has its own position, which starts at 0 and is moved only by write(), so an
// image is written from the start in sequence.
struct open_device {
    bool writable;
    std::uint64_t position;
};

// The flash chip and its open descriptors. The methods expect lock to be held, also because they
// share the single buffer block. File content outlives a power-on; unlocked blocks, records and
// set failures do not.
struct partition {
    std::mutex lock;
    bool configured = false;      // the file and size are known
    std::string path;
    std::uint64_t size = 0;
    int file = -1;                // the backing file, once a device was opened
    std::vector<bool> unlocked;   // per block
    std::vector<record> done;
    std::map<std::uint64_t, int> erase_failures;          // block offset -> errno
    std::map<std::uint64_t, std::size_t> short_writes;    // offset -> bytes stored
    std::map<int, open_device> descriptors;
    int next_descriptor = first_descriptor;
    std::vector<unsigned char> block = std::vector<unsigned char>(erase_size);

    // Forgets the chip's state for a new power-on (lock held).
    void power_on(std::string new_path, std::uint64_t new_size) {
        // Closing here makes the next backing_file() open the new path. Descriptors are kept
        // across a power-on, with their positions.
        if (file >= 0)
            ::close(file);
        file = -1;
        path = std::move(new_path);
        // Rounded down to whole blocks, so two and a half blocks become two. unlocked then has
        // exactly one entry for each block.
        size = new_size / erase_size * erase_size;
        unlocked.assign(size / erase_size, false);
        done.clear();
        erase_failures.clear();
        short_writes.clear();
        configured = true;
    }

    // Does nothing once a file has been configured, so a use_file() made before the first open
    // wins over the environment.
    void configure_from_environment() {
        if (configured)
            return;
        char const* p = std::getenv("LUM_SIM_MTD1");
        std::uint64_t s = default_size;
        if (char const* text = std::getenv("LUM_SIM_MTD1_SIZE")) {
            char* end = nullptr;
            unsigned long long v = std::strtoull(text, &end, 0);
            // The whole text must be a number; with trailing characters, as in "4M", or with no
            // text the default size stays.
            if (*text && !*end)
                s = v;
        }
        power_on(p ? p : "", s);
    }

    // The backing file, filled up with erased bytes to the partition's
    // size; -1 with errno set when it cannot be had.
    int backing_file() {
        if (file >= 0)
            return file;
        if (path.empty()) {
            errno = ENOENT;
            return -1;
        }
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            // errno is saved before close(), which could overwrite it.
            int e = fd < 0 ? errno : EIO;
            if (fd >= 0)
                ::close(fd);
            errno = e;
            return -1;
        }
        std::fill(block.begin(), block.end(), erased);
        // Only the part beyond the file's present end is filled, so an existing image keeps its
        // content, and a longer file is not cut. The last piece is shortened to end at size.
        for (auto at = static_cast<std::uint64_t>(st.st_size); at < size;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(erase_size, size - at));
            if (::pwrite(fd, block.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
                ::close(fd);
                errno = EIO;
                return -1;
            }
            at += n;
        }
        // Stored only after the fill has succeeded; after a failure file stays -1 and the next
        // call tries again from the file's new end.
        file = fd;
        return file;
    }

    // start <= size is tested before size - start is formed, as the unsigned difference would wrap
    // to a huge number otherwise. A zero length at a block boundary passes.
    bool whole_blocks(std::uint64_t start, std::uint64_t length) const {
        return start % erase_size == 0 && length % erase_size == 0 && start <= size &&
               length <= size - start;
    }

    // Checks every block the range touches, so a range that starts or ends inside a block needs
    // that whole block unlocked. The range must lie within the partition, or the index would run
    // past unlocked.
    bool all_unlocked(std::uint64_t start, std::uint64_t length) const {
        for (std::uint64_t b = start / erase_size; b * erase_size < start + length; ++b)
            if (!unlocked[b])
                return false;
        return true;
    }

    // Records an operation that started at board time `time`; answers 0,
    // or -1 with errno when it was refused.
    int keep(operation what, std::uint64_t offset, std::uint64_t length, std::uint64_t time,
             std::uint64_t sequence, int error) {
        static char const* const names[] = {"unlock", "erase", "write"};
        done.push_back({what, offset, length, time, sequence, error});
        hardware::sim::note("mtd1 %s %#llx +%#llx%s%s", names[static_cast<int>(what)],
                            static_cast<unsigned long long>(offset),
                            static_cast<unsigned long long>(length), error ? " refused: " : "",
                            error ? std::strerror(error) : "");
        if (!error)
            return 0;
        errno = error;
        return -1;
    }

    int unlock(erase_info_user const& range) {
        // Time and sequence are taken at the start, since the work itself advances the clock and
        // the record is to show when the operation began.
        std::uint64_t const time = hardware::sim::now(), sequence = hardware::sim::next_sequence();
        if (!whole_blocks(range.start, range.length))
            return keep(operation::unlock, range.start, range.length, time, sequence, EINVAL);
        // Widened to 64 bits, as the sum of two 32-bit fields could wrap. Blocks stay unlocked
        // until the next power-on; neither erase() nor write() locks them again.
        for (std::uint64_t b = range.start / erase_size;
             b * erase_size < std::uint64_t{range.start} + range.length; ++b)
            unlocked[b] = true;
        return keep(operation::unlock, range.start, range.length, time, sequence, 0);
    }

    int erase(erase_info_user const& range) {
        std::uint64_t const time = hardware::sim::now(), sequence = hardware::sim::next_sequence();
        if (!whole_blocks(range.start, range.length))
            return keep(operation::erase, range.start, range.length, time, sequence, EINVAL);
        if (!all_unlocked(range.start, range.length))
            return keep(operation::erase, range.start, range.length, time, sequence, EIO);
        // The loop only writes this buffer out, so one fill serves all blocks.
        std::fill(block.begin(), block.end(), erased);
        for (std::uint64_t at = range.start; at < std::uint64_t{range.start} + range.length;
             at += erase_size) {
            // Blocks before the failing one are already erased and their time is spent, but the
            // record names the whole range with the error. The entry stays, so a retry fails at
            // the same block.
            if (auto f = erase_failures.find(at); f != erase_failures.end())
                return keep(operation::erase, range.start, range.length, time, sequence, f->second);
            hardware::sim::advance(erase_time_us);
            if (::pwrite(file, block.data(), erase_size, static_cast<off_t>(at)) != erase_size)
                return keep(operation::erase, range.start, range.length, time, sequence, EIO);
        }
        return keep(operation::erase, range.start, range.length, time, sequence, 0);
    }

    // Writes at the descriptor's position and may store less than count: at the partition's end,
    // or where a short write was set. It returns the stored number, and the caller must go on from
    // there.
    ssize_t write(open_device& d, unsigned char const* bytes, std::size_t count) {
        std::uint64_t const time = hardware::sim::now(), sequence = hardware::sim::next_sequence();
        std::uint64_t const at = d.position;
        if (at >= size)
            return keep(operation::write, at, count, time, sequence, ENOSPC);
        std::uint64_t n = std::min<std::uint64_t>(count, size - at);
        if (!all_unlocked(at, n))
            return keep(operation::write, at, count, time, sequence, EIO);
        // Looked up by the position at which the call starts, so a set offset in the middle of a
        // longer write has no effect.
        if (auto s = short_writes.find(at); s != short_writes.end())
            n = std::min<std::uint64_t>(n, s->second);
        for (std::uint64_t off = 0; off < n;) {
            std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(erase_size, n - off));
            auto const where = static_cast<off_t>(at + off);
            // The old content is needed first, because programming depends on what each byte
            // already holds.
            if (::pread(file, block.data(), piece, where) != static_cast<ssize_t>(piece))
                return keep(operation::write, at, count, time, sequence, EIO);
            for (std::size_t i = 0; i < piece; ++i)
                block[i] &= bytes[off + i];
            if (::pwrite(file, block.data(), piece, where) != static_cast<ssize_t>(piece))
                return keep(operation::write, at, count, time, sequence, EIO);
            off += piece;
        }
        // Counts started write buffers: one byte more than a full buffer costs two write times.
        // The division comes first, so the time is a multiple of write_time_us.
        hardware::sim::advance((n + write_buffer - 1) / write_buffer * write_time_us);
        d.position += n;
        // A success is recorded with n, the bytes really stored, while refusals are recorded with
        // the count asked for.
        keep(operation::write, at, n, time, sequence, 0);
        return static_cast<ssize_t>(n);
    }
};

partition& the_partition() {
    static partition* p = new partition;   // outlives every static user
    return *p;
}

int fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

void use_file(std::string const& path, std::uint64_t size) {
    partition& p = the_partition();
    std::lock_guard<std::mutex> g(p.lock);
    p.power_on(path, size);
}

void reset() {
    partition& p = the_partition();
    std::lock_guard<std::mutex> g(p.lock);
    // Cleared so that the environment is read again; this also replaces a file given by
    // use_file().
    p.configured = false;
    p.configure_from_environment();
}

std::vector<record> records() {
    partition& p = the_partition();
    std::lock_guard<std::mutex> g(p.lock);
    return p.done;
}

void fail_erase_at(std::uint64_t offset, int error) {
    partition& p = the_partition();
    std::lock_guard<std::mutex> g(p.lock);
    p.erase_failures[offset] = error;
}

// The limit applies to each write that starts at offset and is not used up by the first one.
void short_write_at(std::uint64_t offset, std::size_t count) {
    partition& p = the_partition();
    std::lock_guard<std::mutex> g(p.lock);
    p.short_writes[offset] = count;
}

namespace descriptors {

bool owns(std::string const& path) { return path == device; }

bool owns(int fd) {
    partition& p = the_partition();
    std::lock_guard<std::mutex> g(p.lock);
    return p.descriptors.count(fd) != 0;
}

int open(int flags) {
    partition& p = the_partition();
    std::lock_guard<std::mutex> g(p.lock);
    p.configure_from_environment();
    // The backing file is opened before a descriptor is given out, so a missing path or a failed
    // fill shows at open() and leaves nothing to close.
    if (p.backing_file() < 0)
        return -1;
    int fd = p.next_descriptor++;
    // Write-only counts as writable too. The flag matters to write() alone; unlock and erase are
    // accepted on a read-only descriptor.
    p.descriptors[fd] = {(flags & O_ACCMODE) != O_RDONLY, 0};
    hardware::sim::note("mtd1 opened");
    return fd;
}

int close(int fd) {
    partition& p = the_partition();
    std::lock_guard<std::mutex> g(p.lock);
    if (p.descriptors.erase(fd) == 0)
        return fail(EBADF);
    hardware::sim::note("mtd1 closed");
    return 0;
}

int ioctl(int fd, unsigned long request, void* argument) {
    partition& p = the_partition();
    std::lock_guard<std::mutex> g(p.lock);
    if (!p.descriptors.count(fd))
        return fail(EBADF);
    if (!argument)
        return fail(EFAULT);
    // Asked again although open() did so, because a power-on since then has closed the file while
    // this descriptor stayed in the table.
    if (p.backing_file() < 0)
        return -1;
    switch (request) {
    case MEMGETINFO: {
        mtd_info_user info{};
        info.type = MTD_NORFLASH;
        info.flags = MTD_CAP_NORFLASH;
        info.size = static_cast<std::uint32_t>(p.size);
        info.erasesize = erase_size;
        // A write size of 1 tells the caller that writes need no alignment, which matches write()
        // taking any position and length.
        info.writesize = 1;
        std::memcpy(argument, &info, sizeof info);
        return 0;
    }
    case MEMUNLOCK:
    case MEMERASE: {
        erase_info_user range;
        // Copied out, so the caller's structure needs no alignment and is not changed.
        std::memcpy(&range, argument, sizeof range);
        return request == MEMUNLOCK ? p.unlock(range) : p.erase(range);
    }
    default: return fail(ENOTTY);
    }
}

ssize_t write(int fd, void const* buffer, std::size_t size) {
    partition& p = the_partition();
    std::lock_guard<std::mutex> g(p.lock);
    auto it = p.descriptors.find(fd);
    // A descriptor opened read-only gives EBADF, as write() does on Linux, and the attempt is not
    // recorded.
    if (it == p.descriptors.end() || !it->second.writable)
        return fail(EBADF);
    if (p.backing_file() < 0)
        return -1;
    return p.write(it->second, static_cast<unsigned char const*>(buffer), size);
}

}  // namespace descriptors

}  // namespace lum::platform::mtd_model
