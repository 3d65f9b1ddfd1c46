// The tar extractor on any bytes, into a fresh directory: nothing may be
// written anywhere else.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "lum/untar/untar.h"

namespace {

char const root[] = "/tmp/untar-fuzz";
char const target[] = "/tmp/untar-fuzz/work/out";

std::set<std::string> entries(char const* dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d))
            names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static std::set<std::string> const tmp_before = [] {
        std::filesystem::create_directories(std::string(root) + "/work");
        return entries("/tmp");
    }();
    std::filesystem::create_directory(target);
    // relative names resolve from the working directory: make it the root
    if (::chdir(root) != 0)
        __builtin_trap();
    try {
        lum::untar::from_memory(target, data, size);
    } catch (lum::untar::error const&) {
    }
    bool const escaped = entries(root) != std::set<std::string>{".", "..", "work"} ||
                         entries((std::string(root) + "/work").c_str()) !=
                             std::set<std::string>{".", "..", "out"} ||
                         entries("/tmp") != tmp_before;
    if (escaped)
        __builtin_trap();
    std::filesystem::remove_all(target);
    return 0;
}
