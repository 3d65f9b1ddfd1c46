// Replays a fuzz entry's seeds (tests/fuzz/seeds/<name>/) through its
// LLVMFuzzerTestOneInput in the ordinary and sanitizer builds, so the
// entries run as regression tests without libFuzzer.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    lum::test::ensure_inside_device(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " SEED-DIRECTORY\n";
        return 2;
    }
    DIR* dir = opendir(argv[1]);
    if (!dir) {
        std::cerr << "no seeds in " << argv[1] << "\n";
        return 1;
    }
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::ifstream file(std::string(argv[1]) + "/" + name, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    closedir(dir);
    std::cout << count << " seeds replayed\n";
    return count > 0 ? 0 : 1;
}
