// Host build: board drivers are models in memory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "lum/bytes.h"
#include "lum/platform/factory_model.h"
#include "lum/platform/platform.h"

namespace lum::platform {

namespace factory_model {
namespace {

using lum::bytes::get_le32;
using lum::bytes::put_le32;

// A record is an id in bytes 0 to 3, a found word in bytes 4 to 7, both little-endian, and the
// value in the remaining bytes counted here.
constexpr std::size_t value_size = record_size - 8;

// The value starts zeroed, so anything shorter than value_size reads back padded with zeros.
struct answer {
    std::uint32_t found = 1;
    unsigned char value[value_size] = {};
};

// State behind every request and test control. An id absent from `values` is answered as not
// found, which differs from an id in `failing`, whose request fails.
struct model {
    bool present = false;   // the driver exists (the model file was read)
    std::map<std::uint32_t, answer> values;
    unsigned char bootloader[record_size] = {};
    bool open_fails = false;
    std::set<std::uint32_t> failing;
    std::vector<request> seen;
    std::size_t opens = 0;
};

// Guards `current`. The public functions and answer_request take it; the helpers the_model and
// present_model do not and rely on their caller holding it, since this mutex cannot be locked
// twice by one thread.
std::mutex lock;
std::optional<model> current;   // empty: load the file on the next request

// Stripping \r lets a model file with CRLF line ends parse the same way; getline has already
// removed the \n.
std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::optional<std::uint32_t> number_id(std::string const& name) {
    static const std::map<std::string, std::uint32_t> ids = {
        {"platform", 1}, {"variant", 2},    {"product-code", 3}, {"brand", 5},
        {"module-id", 40}, {"flags", 41},   {"value42", 42}};
    auto it = ids.find(name);
    if (it == ids.end())
        return std::nullopt;
    return it->second;
}

// The trailing %c detects leftovers: exactly six conversions means six bytes and nothing after
// them, while "00:11:22:33:44:55x" gives seven and is refused. `out` is written only on success.
bool parse_mac(std::string const& text, unsigned char* out) {
    unsigned b[6];
    char tail;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<unsigned char>(b[i]);
    return true;
}

// One "name = value" line into the model; false when it means nothing.
bool apply_line(model& m, std::string const& name, std::string const& value) {
    if (auto id = number_id(name)) {
        char* end = nullptr;
        // Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x10" is 16 and "010" is 8.
        unsigned long v = std::strtoul(value.c_str(), &end, 0);
        // The empty test is needed because strtoul leaves `end` at the terminator for an empty
        // text, which would otherwise pass as 0.
        if (value.empty() || *end || v > 0xFFFFFFFFul)
            return false;
        answer a;
        put_le32(a.value, static_cast<std::uint32_t>(v));
        m.values[*id] = a;
        return true;
    }
    if (name == "serial-number") {
        answer a;
        std::memcpy(a.value, value.data(), std::min(value.size(), value_size));
        m.values[10] = a;
        return true;
    }
    if (name == "bootloader") {
        std::memset(m.bootloader, 0, sizeof m.bootloader);
        std::memcpy(m.bootloader, value.data(), std::min(value.size(), record_size));
        return true;
    }
    // mac0 to mac19 become ids 20 to 39, so mac7 is id 27. A larger number would run into id 40,
    // which is module-id.
    if (name.rfind("mac", 0) == 0 && name.size() > 3 &&
        name.find_first_not_of("0123456789", 3) == std::string::npos) {
        unsigned long n = std::strtoul(name.c_str() + 3, nullptr, 10);
        answer a;
        if (n > 19 || !parse_mac(value, a.value))
            return false;
        m.values[20 + static_cast<std::uint32_t>(n)] = a;
        return true;
    }
    return false;
}

// A file that cannot be opened gives a model without the driver. A bad line is reported with its
// number and skipped without failing the load; a repeated name replaces the earlier value.
model read_file(std::string const& path) {
    model m;
    std::ifstream in(path);
    if (!in)
        return m;
    m.present = true;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // A '#' starts a comment anywhere in the line, so no value can contain one.
        line = line.substr(0, line.find('#'));
        if (trim(line).empty())
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos ||
            !apply_line(m, trim(line.substr(0, eq)), trim(line.substr(eq + 1))))
            std::cerr << "factory model: " << path << ":" << number << ": ignored\n";
    }
    return m;
}

// Loads on first use and keeps the result, even when the file was missing, until load(), clear()
// or use_file() replaces it. An empty LUM_FACTORY_DATA counts as unset.
model& the_model() {
    if (!current) {
        char const* file = std::getenv("LUM_FACTORY_DATA");
        current = read_file(file && *file ? file : default_file);
    }
    return *current;
}

// Used by the setters: giving the model a value makes the driver exist even if no file was read,
// on top of whatever was loaded.
model& present_model() {
    model& m = the_model();
    m.present = true;
    return m;
}

request_status answer_request(unsigned long number, void* buffer, std::size_t size) {
    std::lock_guard<std::mutex> g(lock);
    model& m = the_model();
    if (!m.present || m.open_fails)
        return request_status::open_failed;
    ++m.opens;
    auto* bytes = static_cast<unsigned char*>(buffer);
    // Copied before answering, because the answer overwrites the same buffer. Requests that fail
    // below are therefore recorded too, but those refused as open_failed are not.
    m.seen.push_back({number, std::string(reinterpret_cast<char*>(bytes), size)});
    if (size != record_size)
        return request_status::request_failed;
    if (number == read_value_request) {
        std::uint32_t id = get_le32(bytes);
        if (m.failing.count(id))
            return request_status::request_failed;
        auto it = m.values.find(id);
        // An unknown id is a successful request with found 0; the value bytes keep what the caller
        // put there.
        if (it == m.values.end()) {
            put_le32(bytes + 4, 0);
            return request_status::done;
        }
        put_le32(bytes + 4, it->second.found);
        std::memcpy(bytes + 8, it->second.value, value_size);
        return request_status::done;
    }
    if (number == bootloader_request) {
        if (m.failing.count(bootloader_query))
            return request_status::request_failed;
        // This answer fills the whole record, with no id or found word in front.
        std::memcpy(bytes, m.bootloader, record_size);
        return request_status::done;
    }
    return request_status::request_failed;
}

}  // namespace

// Replaces everything, including recorded requests and failures set earlier. The result says only
// whether the file could be opened, not whether its lines were accepted.
bool load(std::string const& path) {
    std::lock_guard<std::mutex> g(lock);
    current = read_file(path);
    return current->present;
}

// Only drops the model; the environment and the file are read again at the next use.
void use_file() {
    std::lock_guard<std::mutex> g(lock);
    current.reset();
}

// Leaves a driver that exists but holds no values, so value requests succeed with found 0 instead
// of failing to open.
void clear() {
    std::lock_guard<std::mutex> g(lock);
    current = model{};
    current->present = true;
}

void set_number(std::uint32_t id, std::uint32_t value) {
    std::lock_guard<std::mutex> g(lock);
    answer a;
    put_le32(a.value, value);
    present_model().values[id] = a;
}

void set_bytes(std::uint32_t id, std::string const& bytes) {
    std::lock_guard<std::mutex> g(lock);
    answer a;
    std::memcpy(a.value, bytes.data(), std::min(bytes.size(), value_size));
    present_model().values[id] = a;
}

// Takes the layout of a request's record, so unlike set_number and set_bytes it can store a found
// word of 0. The caller must supply record_size bytes.
void set_record(unsigned char const* record) {
    std::lock_guard<std::mutex> g(lock);
    answer a;
    a.found = get_le32(record + 4);
    std::memcpy(a.value, record + 8, value_size);
    present_model().values[get_le32(record)] = a;
}

void erase(std::uint32_t id) {
    std::lock_guard<std::mutex> g(lock);
    present_model().values.erase(id);
}

void set_bootloader(std::string const& bytes) {
    std::lock_guard<std::mutex> g(lock);
    model& m = present_model();
    std::memset(m.bootloader, 0, sizeof m.bootloader);
    std::memcpy(m.bootloader, bytes.data(), std::min(bytes.size(), record_size));
}

// Reads the model directly, so nothing is added to requests() or opens(). `value` is untouched
// when the answer is false.
bool number(std::uint32_t id, std::uint32_t& value) {
    std::lock_guard<std::mutex> g(lock);
    model& m = the_model();
    auto it = m.values.find(id);
    if (!m.present || it == m.values.end() || !it->second.found)
        return false;
    value = get_le32(it->second.value);
    return true;
}

std::string bootloader() {
    std::lock_guard<std::mutex> g(lock);
    model& m = the_model();
    if (!m.present)
        return {};
    auto const* text = reinterpret_cast<char const*>(m.bootloader);
    // The record may be filled to its last byte without a terminator, hence the bounded length.
    return std::string(text, strnlen(text, record_size));
}

// Goes through the_model, not present_model, so setting a failure does not make a missing driver
// appear.
void fail_open(bool fails) {
    std::lock_guard<std::mutex> g(lock);
    the_model().open_fails = fails;
}

// Passing bootloader_query as the id makes the boot loader request fail.
void fail_request(std::uint32_t id) {
    std::lock_guard<std::mutex> g(lock);
    the_model().failing.insert(id);
}

void clear_failures() {
    std::lock_guard<std::mutex> g(lock);
    the_model().open_fails = false;
    the_model().failing.clear();
}

std::vector<request> requests() {
    std::lock_guard<std::mutex> g(lock);
    return the_model().seen;
}

std::size_t opens() {
    std::lock_guard<std::mutex> g(lock);
    return the_model().opens;
}

}  // namespace factory_model

// Any device other than the factory driver answers as if it could not be opened.
request_status board_request(char const* device, unsigned long request, void* buffer,
                             std::size_t size) {
    if (std::strcmp(device, "/dev/zelconf") == 0)
        return factory_model::answer_request(request, buffer, size);
    return request_status::open_failed;
}

}  // namespace lum::platform
