/*
 * Unpacks an archive by pulling 512-byte blocks from a source, memory or file, and creating what
 * the headers describe below an open directory descriptor. The public functions open the target
 * directory, wrap the input in a blocks object and run one extractor over it. Its loop reads a
 * header, settles the name and then consumes that entry's data blocks, since the next header is
 * found by position alone. Trouble in creating one entry does not stop the walk, while a bad
 * checksum or a malformed pax record throws.
 */
#include "lum/untar/untar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "lum/os/error.h"

namespace lum::untar {

namespace {

constexpr unsigned long block_size = 512;
// Long names longer than this are not taken.
constexpr unsigned long longest_record = 65536;

// Owns one file descriptor and closes it on destruction; -1 stands for none. Copying is disabled
// so that two objects cannot close the same number.
class descriptor {
public:
    explicit descriptor(int fd = -1) : fd_(fd) {}
    ~descriptor() { reset(); }
    descriptor(descriptor const&) = delete;
    descriptor& operator=(descriptor const&) = delete;
    int get() const { return fd_; }
    // Gives up ownership: the caller must close the result, and the destructor then finds -1 and
    // closes nothing.
    int release() {
        int const fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Whole 512-byte blocks of an archive.
class blocks {
public:
    virtual ~blocks() = default;
    // The next whole block, or null at the end.
    virtual unsigned char const* next() = 0;
    // An entry's size, cut to what the archive still holds.
    virtual unsigned long cut(unsigned long size) { return size; }
};

// Hands out pointers straight into the caller's memory, which must therefore outlive the
// extraction. Null data counts as size 0.
class memory_blocks : public blocks {
public:
    memory_blocks(void const* data, unsigned long size)
        : at_(static_cast<unsigned char const*>(data)), left_(data ? size : 0) {}
    unsigned char const* next() override {
        // A tail shorter than a block counts as the end: of 1000 bytes one block is handed out,
        // the other 488 are not.
        if (left_ < block_size)
            return nullptr;
        unsigned char const* b = at_;
        at_ += block_size;
        left_ -= block_size;
        return b;
    }
    unsigned long cut(unsigned long size) override { return size < left_ ? size : left_; }

private:
    unsigned char const* at_;
    unsigned long left_;
};

// Reads into a single buffer, so a returned block is valid only until the following next().
class file_blocks : public blocks {
public:
    // Takes ownership of fd. As fd_ is already constructed when the allocation fails, the throw
    // still closes it.
    explicit file_blocks(int fd) : fd_(fd) {
        buffer_ = static_cast<unsigned char*>(std::malloc(block_size));
        if (!buffer_)
            throw error("no memory");
    }
    ~file_blocks() override { std::free(buffer_); }
    unsigned char const* next() override {
        unsigned long got = 0;
        while (got < block_size) {
            // A read may bring less than asked, so pieces add up until the block is full. An
            // interrupted call is repeated; end of file or an error ends the archive.
            ssize_t const n = ::read(fd_.get(), buffer_ + got, block_size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return nullptr;
            got += static_cast<unsigned long>(n);
        }
        return buffer_;
    }

private:
    descriptor fd_;
    unsigned char* buffer_;
};

// Skips leading blanks and stops at the first character that is no octal digit, or at the field's
// end, so a terminator is not required. Without digits the result is 0; "0000644" gives 6*64 + 4*8
// + 4 = 420.
unsigned long octal(unsigned char const* field, std::size_t length) {
    std::size_t i = 0;
    while (i < length && field[i] == ' ')
        ++i;
    unsigned long value = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i)
        value = value * 8 + (field[i] - '0');
    return value;
}

// A field filled to its last byte has no terminator, hence the bounded length.
std::string text_field(unsigned char const* field, std::size_t length) {
    return std::string(reinterpret_cast<char const*>(field), strnlen(reinterpret_cast<char const*>(field), length));
}

// Bytes 148 to 155 hold the checksum itself and are counted as blanks, as they were when the
// archiver formed the sum.
bool checksum_matches(unsigned char const* h) {
    unsigned long sum = 0;
    for (unsigned long i = 0; i < block_size; ++i)
        sum += i >= 148 && i < 156 ? ' ' : h[i];
    return sum == octal(h + 148, 8);
}

std::string header_name(unsigned char const* h) {
    std::string name = text_field(h, 100);
    // Only the POSIX form has a prefix; GNU headers keep times there.
    bool const posix = h[262] == '\0';
    if (posix) {
        std::string const prefix = text_field(h + 345, 155);
        if (!prefix.empty())
            name = prefix + "/" + name;
    }
    return name;
}

// The components of a relative name without "." and empty ones; false
// for an absolute name or one that climbs with "..".
bool split_name(std::string const& name, std::vector<std::string>& parts) {
    parts.clear();
    if (name.empty() || name[0] == '/')
        return false;
    std::string::size_type start = 0;
    // The bound lets start equal the size, so a trailing slash yields one more empty part, which
    // is dropped: "./a//b/" gives "a" and "b".
    while (start <= name.size()) {
        std::string::size_type slash = name.find('/', start);
        if (slash == std::string::npos)
            slash = name.size();
        std::string const part = name.substr(start, slash - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = slash + 1;
    }
    // A name such as "./" leaves no parts and is refused; file() relies on at least one for
    // parts.back().
    return !parts.empty();
}

void report(char const* what, std::string const& prefix, int error_number) {
    std::cout << "untar: " << what << " `" << prefix << "': " << os::error_text(error_number)
              << std::endl;
}

// Walks the first count components below base, making the missing ones;
// a descriptor of the last one, or -1 after a report.  Nothing is
// followed through a symbolic link.
int make_path(int base, std::vector<std::string> const& parts, std::size_t count) {
    // Works on a duplicate, so the caller keeps base. From here current holds the directory
    // reached so far, and each component is looked up relative to it.
    descriptor current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return -1;
    std::string prefix;
    for (std::size_t i = 0; i < count; ++i) {
        std::string const& part = parts[i];
        prefix += (i ? "/" : "") + part;
        bool const last = i + 1 == count;
        bool made = false;
        struct stat st;
        // A symbolic link is examined as itself, so it fails the directory test below even when it
        // points to a directory.
        if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                report("error stat'ing path", prefix, errno);
                return -1;
            }
            // EEXIST is let through because the name may have appeared since fstatat; the openat
            // below still insists on a real directory.
            if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
                report("error building path", prefix, errno);
                return -1;
            }
            made = true;
        } else if (!S_ISDIR(st.st_mode)) {
            std::cout << "untar: path `" << prefix
                      << "' contains a file: " << os::error_text(last ? EEXIST : ENOTDIR)
                      << std::endl;
            return -1;
        }
        // The flags repeat the check at the moment of opening, as the entry may have been replaced
        // after fstatat.
        int const next =
            ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            report("error building path", prefix, errno);
            return -1;
        }
        // The parent is closed only now, as openat needed it; next stays usable below because
        // current owns it.
        current.reset(next);
        // Directories on the way stay writable and searchable by their
        // owner, whatever the mask.
        if (made && !last && ::fstat(next, &st) == 0 && (st.st_mode & 0300) != 0300)
            ::fchmod(next, (st.st_mode & 07777) | 0300);
    }
    return current.release();
}

// Borrows the target directory's descriptor and the block source, owning neither; both must stay
// alive until run() returns.
struct extractor {
    int base;
    blocks& in;

    // Consumes the data blocks of an entry, giving each to sink with the
    // bytes of it that are due; false when the archive ended early.
    template <typename Sink>
    bool data(unsigned long size, Sink&& sink) {
        while (size > 0) {
            unsigned char const* b = in.next();
            if (!b)
                return false;
            // The last block is passed on without its padding: a size of 1000 takes two blocks and
            // gives the sink 512 and then 488 bytes.
            unsigned long const n = size < block_size ? size : block_size;
            sink(b, n);
            size -= n;
        }
        return true;
    }

    bool skip(unsigned long size) {
        return data(size, [](unsigned char const*, unsigned long) {});
    }

    // A text over longest_record is consumed all the same but left empty, so run() falls back on
    // the name in the header.
    bool record(unsigned long size, std::string& text) {
        text.clear();
        bool const keep = size <= longest_record;
        return data(size, [&](unsigned char const* b, unsigned long n) {
            if (keep)
                text.append(reinterpret_cast<char const*>(b), n);
        });
    }

    // The path of a pax extended header, empty when it has none.  Each
    // record is "<length> <key>=<value>\n", the length counting the whole
    // record in decimal digits; a record that is not refuses the archive.
    static std::string pax_path(std::string const& records) {
        std::string path;
        std::string::size_type at = 0;
        while (at < records.size()) {
            std::string::size_type digits = at;
            unsigned long length = 0;
            // Stopping once length exceeds the whole text keeps the multiplication from
            // overflowing on a long run of digits.
            while (digits < records.size() && records[digits] >= '0' && records[digits] <= '9' &&
                   length <= records.size()) {
                length = length * 10 + static_cast<unsigned long>(records[digits] - '0');
                ++digits;
            }
            // at least the digits, the blank, "=" and the line end
            if (digits == at || digits == records.size() || records[digits] != ' ' ||
                length < digits - at + 3 || length > records.size() - at ||
                records[at + length - 1] != '\n')
                throw error("invalid extended header");
            // Takes what lies between the blank and the line end. In "12 path=abc\n" length is 12
            // and the blank is at offset 2, so 8 characters from offset 3 give "path=abc".
            std::string const record = records.substr(digits + 1, length - (digits + 1 - at) - 1);
            std::string::size_type const equals = record.find('=');
            if (equals == std::string::npos)
                throw error("invalid extended header");
            // A later path record replaces an earlier one; other keys are passed over.
            if (record.compare(0, equals, "path") == 0)
                path = record.substr(equals + 1);
            at += length;
        }
        return path;
    }

    // Makes the parent directories, then creates or truncates the last component inside them. The
    // result tells only whether the archive held all the data, not whether the file could be
    // written.
    bool file(std::vector<std::string> const& parts, std::string const& name, unsigned long size) {
        descriptor parent(parts.size() > 1 ? make_path(base, parts, parts.size() - 1)
                                           : ::fcntl(base, F_DUPFD_CLOEXEC, 0));
        // O_NOFOLLOW refuses a symbolic link in the last component. The mode applies only to a
        // newly created file; an existing one keeps its own.
        descriptor out(parent.get() < 0
                           ? -1
                           : ::openat(parent.get(), parts.back().c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        // The data must be consumed even so, or its first block would be taken for a header.
        if (out.get() < 0)
            return skip(size);
        bool failed = false;
        bool const complete = data(size, [&](unsigned char const* b, unsigned long n) {
            // Once failed is set the remaining blocks pass through unwritten, so the archive stays
            // in step and the error is reported once.
            while (!failed && n > 0) {
                ssize_t const w = ::write(out.get(), b, n);
                if (w < 0 && errno == EINTR)
                    continue;
                // A write of zero bytes sets no errno, so it is reported as ENOSPC.
                if (w <= 0) {
                    report("error writing file", name, w < 0 ? errno : ENOSPC);
                    failed = true;
                    break;
                }
                b += w;
                n -= static_cast<unsigned long>(w);
            }
        });
        return complete;
    }

    void run() {
        std::string long_name;   // for the next entry
        std::vector<std::string> parts;
        for (;;) {
            unsigned char const* h = in.next();
            // Ends quietly at the first block without the magic, such as the zero blocks that
            // close an archive; testing this before the checksum keeps those from throwing.
            if (!h || std::memcmp(h + 257, "ustar", 5) != 0)
                return;
            if (!checksum_matches(h))
                throw error("invalid header checksum");
            // h may point into a buffer that the next in.next() overwrites, so type, size and name
            // are all taken before any data is read.
            char const type = static_cast<char>(h[156]);
            unsigned long const size = in.cut(octal(h + 124, 12));
            if (type == 'L' || type == 'x') {
                std::string text;
                if (!record(size, text))
                    return;
                long_name = type == 'L' ? text_field(reinterpret_cast<unsigned char const*>(text.data()), text.size())
                                        : pax_path(text);
                continue;
            }
            std::string const name = long_name.empty() ? header_name(h) : long_name;
            // Cleared whatever the entry's type, so that a long name serves one entry only.
            long_name.clear();
            bool const wanted = (type == '0' || type == '5') && split_name(name, parts);
            bool complete;
            if (!wanted) {
                complete = skip(size);
            } else if (type == '0') {
                complete = file(parts, name, size);
            } else {
                // made serves only to close the directory again; whether it could be created does
                // not change the walk.
                descriptor made(make_path(base, parts, parts.size()));
                complete = skip(size);
            }
            if (!complete)
                return;
        }
    }
};

// Runs f with a descriptor of dir (the current directory when empty);
// nothing when dir cannot be opened.
template <typename F>
void in_directory(std::string const& dir, F&& f) {
    // Stays open until f returns, so the extractor can borrow the number.
    descriptor base(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.get() < 0)
        return;
    f(base.get());
}

void extract_file(int base, char const* path) {
    // A null path ends in the same error as one that cannot be opened.
    int const fd = path ? ::openat(base, path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        throw error("cannot open tar file");
    file_blocks in(fd);
    extractor{base, in}.run();
}

void extract_memory(int base, void const* data, unsigned long size) {
    memory_blocks in(data, size);
    extractor{base, in}.run();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, error const& e) { return out << "untar: " << e.message(); }

void from_memory(void const* data, unsigned long size) { from_memory(std::string(), data, size); }

void from_file(char const* path) { from_file(std::string(), path); }

void from_memory(std::string const& dir, void const* data, unsigned long size) {
    in_directory(dir, [&](int base) { extract_memory(base, data, size); });
}

void from_file(std::string const& dir, char const* path) {
    in_directory(dir, [&](int base) { extract_file(base, path); });
}

}  // namespace lum::untar
