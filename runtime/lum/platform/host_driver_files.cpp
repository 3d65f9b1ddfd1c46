// Host build: the drivers' files are models; descriptors are handles into
// them (far above real descriptors and the board's handles).
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "lum/platform/driver_files.h"
#include "lum/platform/driver_model.h"

namespace lum::platform {

namespace driver_model {

// Appends one line to devices.log in the directory that LUM_SIM_LOG names. The variable is looked
// at on the first call alone; if it was unset then, later calls return without output.
void note(char const* format, ...) {
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    static std::FILE* log = [] {
        char const* dir = std::getenv("LUM_SIM_LOG");
        std::FILE* f = dir ? std::fopen((std::string(dir) + "/devices.log").c_str(), "ae")
                           : nullptr;
        // Line buffering hands each finished line to the system at its newline, so the log can be
        // read while the process still runs.
        if (f)
            std::setvbuf(f, nullptr, _IOLBF, 0);
        return f;
    }();
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fputc('\n', log);
}

}  // namespace driver_model

namespace driver_files {

namespace {

constexpr int first_handle = 0x50000000;

struct table {
    std::mutex lock;
    std::map<int, std::shared_ptr<driver_model::open_file>> files;
    int next = first_handle;
};

table& open_files() {
    static table* t = new table;   // outlives every static user
    return *t;
}

driver_model::model const* model_of(std::string const& path) {
    for (auto const* m : {&driver_model::watchdog, &driver_model::power_chip, &driver_model::sensor})
        if (m->owns(path))
            return m;
    return nullptr;
}

// Returns a shared reference, so a read or write in progress keeps its open_file alive when
// another thread closes the handle. The lock covers the lookup only; the model's call runs without
// it.
std::shared_ptr<driver_model::open_file> find(int fd) {
    table& t = open_files();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.files.find(fd);
    return it == t.files.end() ? nullptr : it->second;
}

int fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

int open(char const* path, int flags) {
    std::string const p = path ? path : "";
    auto const* m = model_of(p);
    if (!m)
        return fail(ENOENT);   // the host has none of it
    // The model opens before the table is locked, and a null result uses up no handle number. No
    // errno is set here for that case.
    std::unique_ptr<driver_model::open_file> file = m->open(p, flags);
    if (!file)
        return -1;
    table& t = open_files();
    std::lock_guard<std::mutex> g(t.lock);
    // Numbers count up and are not reused: when 0x50000000 has been closed, the next open gives
    // 0x50000001, so a stale handle yields EBADF and not another file.
    int const fd = t.next++;
    t.files.emplace(fd, std::move(file));
    return fd;
}

ssize_t read(int fd, void* buffer, std::size_t size) {
    auto file = find(fd);
    return file ? file->read(buffer, size) : fail(EBADF);
}

ssize_t write(int fd, void const* buffer, std::size_t size) {
    auto file = find(fd);
    return file ? file->write(buffer, size) : fail(EBADF);
}

int close(int fd) {
    std::shared_ptr<driver_model::open_file> file;
    {
        table& t = open_files();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.files.find(fd);
        if (it == t.files.end())
            return fail(EBADF);
        // The reference is moved into a variable outside the block, so it is dropped after the
        // lock is released and the model's destructor does not hold up the table.
        file = std::move(it->second);
        t.files.erase(it);
    }
    return 0;   // the model sees the close when the last user lets go
}

bool exists(char const* path) {
    std::string const p = path ? path : "";
    auto const* m = model_of(p);
    return m && m->exists(p);
}

}  // namespace driver_files

}  // namespace lum::platform
