/*
 * Wraps one device descriptor and turns numbered requests into ioctl calls. The other request
 * methods pass their argument to Send, which issues the ioctl under the lock that Open and Close
 * also take, so the descriptor cannot be closed in the middle of a call. Without an open
 * descriptor a request returns false.
 */
#include "qvhw/atmel/driver.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "lum/platform/hardware.h"

namespace qvhw::Atmel {

namespace hw = lum::platform::hardware;

bool Driver::Open() {
    lum::os::mutex_guard g(lock_);
    // a descriptor already open is replaced, never leaked
    if (fd_ >= 0)
        hw::close(fd_);
    fd_ = hw::open(path_, O_RDWR);
    return fd_ >= 0;
}

bool Driver::IsOpen() {
    lum::os::mutex_guard g(lock_);
    return fd_ >= 0;
}

bool Driver::Close() {
    lum::os::mutex_guard g(lock_);
    if (fd_ < 0)
        return false;
    int r = hw::close(fd_);
    // Forgotten even when close fails, so a second Close cannot hit a reused descriptor number.
    fd_ = -1;
    return r == 0;
}

bool Driver::Send(unsigned long number, void* argument) {
    lum::os::mutex_guard g(lock_);
    if (fd_ < 0)
        return false;
    return hw::ioctl(fd_, number, argument) >= 0;
}

bool Driver::Read(unsigned request, std::uint32_t& value) {
    unsigned char arg[value_size] = {};
    if (!Send(read_request(request), arg))
        return false;
    // Low byte first: bytes 2, 1, 0, 0 give 258. The top byte is widened before the shift to stay
    // clear of the sign bit of int.
    value = arg[0] | (arg[1] << 8) | (arg[2] << 16) | (static_cast<std::uint32_t>(arg[3]) << 24);
    return true;
}

bool Driver::Write(unsigned request, std::uint32_t value) {
    unsigned char arg[value_size] = {};
    for (int i = 0; i < 4; ++i)
        arg[i] = static_cast<unsigned char>(value >> (8 * i));
    return Send(write_request(request), arg);
}

bool Driver::WriteData(unsigned request, unsigned char const* bytes, std::uint32_t count) {
    if (count > max_data)
        count = max_data;
    unsigned char record[data_record_size] = {};
    for (int i = 0; i < 4; ++i)
        record[i] = static_cast<unsigned char>(count >> (8 * i));
    if (count)
        std::memcpy(record + 4, bytes, count);
    return Send(data_request(request), record);
}

bool Driver::Command(unsigned request) { return Send(plain_request(request), nullptr); }

}  // namespace qvhw::Atmel
