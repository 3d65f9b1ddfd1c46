/*
 * Turns an exported profile into an OpenVPN configuration, a credentials file and certificate
 * files. ParseConfigFile reads the upload into memory, parse_profile decodes it into a map of text
 * entries, and config_text and credentials_text build the output from that map.
 * MoveAstaroCertificates then hands the certificate files on, so it must follow a successful parse
 * and come before remove_outputs, which deletes whatever is left.
 */
#include "qv/zel/Astaro/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

#include "qv/zel/interface/file_text.h"
#include "qv/zel/process.h"
#include "qv/zel/vpn/data.h"

namespace qv::zel::Astaro {

namespace {

constexpr char const* prefix = "Astaro Parser: ";
constexpr mode_t private_mode = 0700;

// Storable 2.7, byte order "1234", int, long and pointer of 4 bytes, a
// double of 8, then a hash.
constexpr unsigned char header[] = {0x04, 0x07, 0x04, '1', '2', '3', '4', 0x04, 0x04, 0x04, 0x08, 0x03};
constexpr std::size_t header_read = 16;   // the header and the entry count

// ValidateVariableValueType, value_of and this list must agree: a type missing from either
// function makes the profile a bad entry.
enum types : int {
    large_scalar = 1,
    native_integer = 6,
    small_integer = 8,
    small_scalar = 10,
    small_utf8 = 23,
};
constexpr unsigned char small_integer_true = 129;   // 1 stored with 128 added

// Reads the profile's bytes from the front, never past their end.
class cursor {
public:
    explicit cursor(std::string_view bytes) : bytes_(bytes) {}
    bool at_end() const { return at_ >= bytes_.size(); }
    bool byte(unsigned char& out) {
        if (at_end())
            return false;
        out = static_cast<unsigned char>(bytes_[at_++]);
        return true;
    }
    bool word(std::uint32_t& out) {
        // at_ never passes the size, so this subtraction can't wrap. Comparing at_ + length with
        // the size instead could overflow for a huge length.
        if (bytes_.size() - at_ < 4)
            return false;
        out = 0;
        // The lowest byte comes first, so the loop starts from the last one: BB 01 00 00 gives 0,
        // 0, 1 and then 1 * 256 + 187 = 443.
        for (int i = 3; i >= 0; --i)
            out = out << 8 | static_cast<unsigned char>(bytes_[at_ + static_cast<std::size_t>(i)]);
        at_ += 4;
        return true;
    }
    bool text(std::size_t length, std::string& out) {
        if (bytes_.size() - at_ < length)
            return false;
        out.assign(bytes_.data() + at_, length);
        at_ += length;
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Reads one value, its type byte already taken, and gives it as text. False means an unknown type
// or a value that runs past the end.
bool value_of(cursor& c, int type, std::string& out) {
    unsigned char small = 0;
    std::uint32_t big = 0;
    switch (type) {
    case large_scalar:
        // A large scalar has a 4-byte length before its text, the small ones below a single byte,
        // so at most 255 characters.
        return c.word(big) && c.text(big, out);
    case native_integer:
        if (!c.word(big))
            return false;
        out = std::to_string(big);
        return true;
    case small_integer:
        if (!c.byte(small))
            return false;
        // Small integers are read as flags: 129 gives "true" and any other byte, such as 128 for a
        // stored 0, gives "false".
        out = small == small_integer_true ? "true" : "false";
        return true;
    case small_scalar:
    case small_utf8:
        return c.byte(small) && c.text(small, out);
    default:
        return false;
    }
}

// An output made afresh; the descriptor closes with it.
class output {
public:
    // Whatever stood at the path is unlinked first, and O_EXCL with O_NOFOLLOW lets the open
    // succeed only on a file created by this call. The umask may take bits from the mode given to
    // open, so fchmod sets it exactly.
    explicit output(char const* path) {
        ::unlink(path);
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_mode);
        if (fd_ >= 0)
            ::fchmod(fd_, private_mode);
    }
    ~output() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    output(output const&) = delete;
    output& operator=(output const&) = delete;
    bool is_open() const { return fd_ >= 0; }
    // Goes on after a short write and retries an interrupted one. A result of 0 counts as a
    // failure, since retrying it could loop forever.
    bool write(std::string const& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
};

// Ties a profile key to the file its value is written to and to the messages for a failed open or
// write.
struct certificate_file {
    char const* key;
    char const* path;
    char const* open_failure;
    char const* write_failure;
};
constexpr certificate_file certificate_files[] = {
    {"ca_cert", ca_output, "Failed to open new CA Cert", "Failed CA Cert Write"},
    {"certificate", certificate_output, "Failed to open new Public Cert", "Failed Public Cert Write"},
    {"key", key_output, "Failed to open new Private Key", "Failed Private Key Write"},
};
// Matched with certificate_files by index in config_text, so both arrays need the same length and
// order.
constexpr char const* certificate_line[] = {"ca ", "cert ", "key "};

// Returns false so that a caller can print and fail in one statement.
bool fail(char const* message) {
    std::cout << prefix << message << std::endl;
    return false;
}

// The error is passed in by value because printing may change errno before strerror uses it.
bool fail_errno(char const* message, int error) {
    std::cout << prefix << message << std::strerror(error) << std::endl;
    return false;
}

class input {
public:
    explicit input(char const* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~input() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    input(input const&) = delete;
    input& operator=(input const&) = delete;
    int fd() const { return fd_; }
    // Up to `length` bytes; fewer only at the end or on an error.
    std::size_t read(char* into, std::size_t length) {
        std::size_t done = 0;
        while (done < length) {
            ssize_t n = ::read(fd_, into + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    int fd_;
};

}  // namespace

bool ValidateVariableValueType(int type) {
    return type == large_scalar || type == native_integer || type == small_integer ||
           type == small_scalar || type == small_utf8;
}

// Each entry is a type byte, the value, a 4-byte key length and the key. For example 10, 3, "udp",
// then 8 as four bytes and "protocol" stores "udp" under "protocol". After a bad entry the map
// keeps those read before it, so callers must look at the outcome first.
parse_outcome parse_profile(std::string_view bytes, std::map<std::string, std::string>& entries) {
    if (bytes.size() < sizeof header || std::memcmp(bytes.data(), header, sizeof header) != 0)
        return parse_outcome::bad_header;
    if (bytes.size() <= header_read)
        return parse_outcome::parsed;
    // The entry count in the skipped bytes is not used; entries are read until the bytes run out.
    cursor c(bytes.substr(header_read));
    while (!c.at_end()) {
        unsigned char type = 0;
        c.byte(type);
        if (!ValidateVariableValueType(type))
            return parse_outcome::bad_entry;
        std::string value, key;
        std::uint32_t key_length = 0;
        if (!value_of(c, type, value) || !c.word(key_length) || !c.text(key_length, key))
            return parse_outcome::bad_entry;
        entries[key] = value;
    }
    return parse_outcome::parsed;
}

// Lines come out in the fixed order of the code below, and a missing entry just leaves its line
// out. Certificates and credentials appear as file paths, not as contents.
std::string config_text(std::map<std::string, std::string> const& entries) {
    auto const has = [&entries](char const* key) { return entries.count(key) != 0; };
    auto const text = [&entries](char const* key) { return entries.at(key); };
    std::string out;
    for (std::size_t n = 0; n < sizeof certificate_files / sizeof certificate_files[0]; ++n)
        if (has(certificate_files[n].key))
            out += std::string(certificate_line[n]) + certificate_files[n].path + "\n";
    if (has("protocol"))
        out += "proto " + text("protocol") + "\n";
    // The port is used only along with an address: "gw" and "443" give "remote gw 443", and
    // without a port the line ends after the address.
    if (has("server_address")) {
        out += "remote " + text("server_address");
        if (has("server_port"))
            out += " " + text("server_port");
        out += "\n";
    }
    if (has("encryption_algorithm"))
        out += "cipher " + text("encryption_algorithm") + "\n";
    if (has("authentication_algorithm"))
        out += "auth " + text("authentication_algorithm") + "\n";
    // The text "true" is what value_of makes of a small integer 1, so a compression value of 0
    // adds no line.
    if (has("compression") && text("compression") == "true")
        out += "comp-lzo\n";
    // Same condition as in credentials_text, so the configuration names the credentials file only
    // when there is text for it.
    if (has("username") && has("password"))
        out += std::string("auth-user-pass ") + credentials_output + "\n";
    return out;
}

std::string credentials_text(std::map<std::string, std::string> const& entries) {
    auto const user = entries.find("username");
    auto const password = entries.find("password");
    if (user == entries.end() || password == entries.end())
        return "";
    return user->second + "\n" + password->second + "\n";
}

// Works in three stages: read and check the header, decode the entries, write the files. A failure
// while writing leaves the files made so far, which import_profile removes through remove_outputs.
bool ParseConfigFile(std::string const& path) {
    input in(path.c_str());
    if (in.fd() < 0)
        return fail("Failed to open file");
    off_t const end = ::lseek(in.fd(), 0, SEEK_END);
    if (end < 0)
        return fail_errno("File size seek failed: ", errno);
    if (::lseek(in.fd(), 0, SEEK_SET) < 0)
        return fail_errno("File Start seek failed: ", errno);
    auto const size = static_cast<std::size_t>(end);
    // An empty file still gets one byte, and nothrow turns a failed allocation into the null
    // checked below.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size > 0 ? size : 1]);
    if (!buffer)
        return fail("Unable to allocate enough memory");
    // Only the first 16 bytes are read at first, so a file of another kind is refused before the
    // rest is loaded.
    std::size_t const wanted = size < header_read ? size : header_read;
    std::size_t got = in.read(buffer.get(), wanted);
    if (got < header_read)
        std::cout << prefix << "Unable to read enough header data" << std::endl;
    if (got < sizeof header || std::memcmp(buffer.get(), header, sizeof header) != 0)
        return fail("Unable to validate header data");
    if (got == header_read && size > header_read) {
        std::size_t const rest = in.read(buffer.get() + got, size - got);
        if (rest < size - got)
            std::cout << prefix << "Unable to read enough data" << std::endl;
        got += rest;
    }
    std::map<std::string, std::string> entries;
    if (parse_profile(std::string_view(buffer.get(), got), entries) != parse_outcome::parsed)
        return false;
    // The entries hold their own copies of the text, so the file's bytes can go before the outputs
    // are written.
    buffer.reset();
    // Both keys are checked first because operator[] would add a missing one as an empty entry,
    // which would then count as present.
    if (entries.count("username") && entries.count("password")) {
        if (char const* refusal =
                vpn::data::credentials_refusal(entries["username"], entries["password"]))
            return fail((std::string("Unable to keep the credentials: ") + refusal).c_str());
    }

    // Opened first but written last: if it can't be created, no certificate file is made.
    output config(config_output);
    if (!config.is_open())
        return fail("Failed to open configuration output file");
    for (auto const& file : certificate_files) {
        auto const found = entries.find(file.key);
        if (found == entries.end())
            continue;
        output certificate(file.path);
        if (!certificate.is_open())
            return fail(file.open_failure);
        if (!certificate.write(found->second))
            return fail(file.write_failure);
    }
    std::string const credentials = credentials_text(entries);
    if (!credentials.empty())
        interface::write_new_text(credentials_output, credentials, private_mode);
    return config.write(config_text(entries));
}

bool MoveAstaroCertificates() {
    struct move {
        char const* from;
        char const* name;
    };
    constexpr char const* upload_folder = "/tmp/ipsec/";
    constexpr move moves[] = {
        {certificate_output, "client.crt"}, {key_output, "client.key"}, {ca_output, "ca.crt"}};
    ::mkdir(upload_folder, 0700);
    process command;
    // The names change on the way: "/tmp/client.crt.astaro" becomes "/tmp/ipsec/client.crt", the
    // staged name that import_profile later unlinks.
    for (auto const& m : moves) {
        char line[process::max_command + 1];
        std::snprintf(line, sizeof line, "mv %s %s%s", m.from, upload_folder, m.name);
        if (!command.start(line))
            return false;
    }
    return true;
}

// The two known files are removed by name, so they go even when the folder can't be listed.
void remove_outputs() {
    ::unlink(config_output);
    ::unlink(credentials_output);
    constexpr char const* folder = "/tmp";
    constexpr std::string_view ending = ".astaro";
    DIR* dir = ::opendir(folder);
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        std::string_view const name = e->d_name;
        // The name must be longer than the ending, which also keeps the subtraction from wrapping.
        // "ca.crt.astaro" has 13 characters, so its last 7 are compared and match; a file named
        // just ".astaro" stays.
        if (name.size() > ending.size() && name.substr(name.size() - ending.size()) == ending)
            ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace qv::zel::Astaro
