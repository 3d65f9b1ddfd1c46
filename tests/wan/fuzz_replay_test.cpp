// A short fuzz run among the unit tests: the fuzz entries' seeds and a
// fixed series of mutations of them through the same checks, so that the
// plain and sanitizer builds run them too.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using check = std::string (*)(std::uint8_t const*, std::size_t);

std::vector<bytes> seeds(std::string const& name) {
    std::string dir = lum::test::source_dir() + "/tests/fuzz/seeds/" + name;
    std::vector<bytes> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::closedir(d);
    return out;
}

bytes mutated(bytes input, std::mt19937& rng) {
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
    for (int changes = 1 + static_cast<int>(pick(3)); changes > 0; --changes) {
        switch (pick(4)) {
        case 0:   // flip bits of a byte
            if (!input.empty())
                input[pick(input.size() - 1)] ^= static_cast<std::uint8_t>(1 + pick(254));
            break;
        case 1:   // insert a byte
            input.insert(input.begin() + static_cast<long>(pick(input.size())),
                         static_cast<std::uint8_t>(pick(255)));
            break;
        case 2:   // drop a byte
            if (!input.empty())
                input.erase(input.begin() + static_cast<long>(pick(input.size() - 1)));
            break;
        case 3:   // cut the end
            input.resize(pick(input.size()));
            break;
        default:   // set a byte to an edge value
            if (!input.empty())
                input[pick(input.size() - 1)] = std::array<std::uint8_t, 4>{0, 0x1B, 0x7F, 0xFF}[pick(3)];
            break;
        }
    }
    return input;
}

void replay(std::string const& name, check run, int mutations) {
    auto corpus = seeds(name);
    ASSERT_FALSE(corpus.empty()) << name;
    lum::test::captured_output quiet;   // the parsers' reports
    for (auto const& seed : corpus)
        ASSERT_EQ(run(seed.data(), seed.size()), "") << name << " seed";
    std::mt19937 rng(20240517);
    for (int i = 0; i < mutations; ++i) {
        bytes input = mutated(corpus[i % corpus.size()], rng);
        std::string problem = run(input.data(), input.size());
        ASSERT_EQ(problem, "") << name << ", input " << lum::test::wan::hex_of(input.data(), input.size());
    }
}

constexpr int mutations = 20000;

}  // namespace

TEST(FuzzReplay, SmsPdu) { replay("sms_pdu", lum::test::wan::check_pdu, mutations); }
TEST(FuzzReplay, SmsStatusReport) {
    replay("sms_status_report", lum::test::wan::check_status_report, mutations);
}
TEST(FuzzReplay, Gsm7Utf8) { replay("gsm7_utf8", lum::test::wan::check_gsm7, mutations); }
