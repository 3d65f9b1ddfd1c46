/*
 * Turns typed co-processor requests into fixed-size argument buffers and passes them to the
 * driver's ioctl. The request methods all go through Send(), which alone takes the lock for them
 * and checks that the descriptor is open. Values cross in little-endian order whatever the host's
 * own order.
 */
#include "lum/platform/coprocessor.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "lum/bytes.h"
#include "lum/platform/hardware.h"

namespace lum::platform::coprocessor {

namespace hw = lum::platform::hardware;

bool driver::Open() {
    lum::os::mutex_guard g(lock_);
    // a descriptor already open is replaced, never leaked
    if (fd_ >= 0)
        hw::close(fd_);
    fd_ = hw::open(path_, O_RDWR);
    return fd_ >= 0;
}

bool driver::IsOpen() {
    lum::os::mutex_guard g(lock_);
    return fd_ >= 0;
}

bool driver::Close() {
    lum::os::mutex_guard g(lock_);
    if (fd_ < 0)
        return false;
    int r = hw::close(fd_);
    // Cleared even when close reports an error, so a later Close() or the destructor cannot close
    // a number that has since been reused.
    fd_ = -1;
    return r == 0;
}

bool driver::Send(unsigned long number, void* argument) {
    lum::os::mutex_guard g(lock_);
    if (fd_ < 0)
        return false;
    return hw::ioctl(fd_, number, argument) >= 0;
}

bool driver::Read(unsigned request, std::uint32_t& value) {
    unsigned char arg[value_size] = {};
    // On failure the caller's value stays untouched.
    if (!Send(read_request(request), arg))
        return false;
    value = lum::bytes::get_le32(arg);
    return true;
}

bool driver::Write(unsigned request, std::uint32_t value) {
    unsigned char arg[value_size] = {};
    lum::bytes::put_le32(arg, value);
    return Send(write_request(request), arg);
}

bool driver::WriteData(unsigned request, unsigned char const* bytes, std::uint32_t count) {
    if (count > max_data)
        count = max_data;
    // Layout: count in bytes 0 to 3, data from byte 4. A count of 40 is cut to 32, filling bytes 4
    // to 35 and leaving byte 36 zero.
    unsigned char record[data_record_size] = {};
    lum::bytes::put_le32(record, count);
    if (count)
        std::memcpy(record + 4, bytes, count);
    return Send(data_request(request), record);
}

bool driver::Command(unsigned request) { return Send(plain_request(request), nullptr); }

}  // namespace lum::platform::coprocessor
