// Device build: requests go to the board drivers themselves.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "lum/platform/platform.h"

namespace lum::platform {

request_status board_request(char const* device, unsigned long request, void* buffer,
                             std::size_t) {
    int fd = ::open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return request_status::open_failed;
    int r = ::ioctl(fd, request, buffer);
    ::close(fd);
    return r < 0 ? request_status::request_failed : request_status::done;
}

}  // namespace lum::platform
