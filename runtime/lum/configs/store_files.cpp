// The store files: saving a generation, loading the best one, import and
// export.
//
// A generation counts only once it is complete on the medium.  A
// compressed file is made whole in memory, written in one go and synced:
// any part of it missing fails the zlib stream's own check or the
// header's Adler-32.  A plain file's first record stays NUL bytes until
// every other record is synced; then the control record goes in.  (Files
// written earlier may carry FF FF FF FF as their Adler-32: an unfinished
// header, taken only when nothing better exists.)  Readers take a file
// whole into memory and check it (store_image) before a single element
// changes, so a damaged file never leaves a mix of old and new values
// behind.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/store_image.h"
#include "lum/os/error.h"

namespace lum::configs {

namespace {

char const control_key[] = "config-control";
unsigned char const magic[4] = {0xDC, 0xBA, 0x22, 0x88};
constexpr int record_size = element::record_size;
constexpr int stream_buffer = 1024;   // a probe reads this much at a time
// A file is read whole into memory in pieces of this size, each a system
// call.
constexpr int read_chunk = 65536;
// No O_SYNC: a generation reaches the medium in a few large writes and
// is synced once it is complete (see the writers).
constexpr int open_flags = O_RDWR | O_CREAT | O_TRUNC;
// The records include password digests.
constexpr unsigned file_mode = 0600;

std::string error_text() { return lum::os::error_text(errno); }

bool write_failed(std::ostream& out, char const* path, int record_number) {
    out << "lum-config: " << path << ":" << record_number << " write failed: " << error_text()
        << '\n';
    return false;
}

std::string key_of(char const* record) {
    return std::string(record, strnlen(record, element::key_size));
}

// The CRC digits and the value of a record, never past its end.
std::string tail_of(char const* record) {
    char const* tail = record + element::crc_offset;
    return std::string(tail, strnlen(tail, record_size - element::crc_offset));
}

}  // namespace

// The store's own files go through the agent's file operations; a file
// given by name uses the system calls.
struct agent::io {
    agent& owner;
    bool external;

    int open(char const* path, int flags, unsigned mode) {
        return external ? ::open(path, flags, mode) : owner.do_open(path, flags, mode);
    }
    int close(int fd) { return external ? ::close(fd) : owner.do_close(fd); }
    int read(int fd, char* buffer, int size) {
        return external ? static_cast<int>(::read(fd, buffer, static_cast<size_t>(size)))
                        : owner.do_read(fd, buffer, size);
    }
    int write(int fd, char* buffer, int size) {
        return external ? static_cast<int>(::write(fd, buffer, static_cast<size_t>(size)))
                        : owner.do_write(fd, buffer, size);
    }
    int fsync(int fd) { return external ? ::fsync(fd) : owner.do_fsync(fd); }
    long lseek(int fd, long offset, int whence) {
        return external ? static_cast<long>(::lseek(fd, offset, whence))
                        : owner.do_lseek(fd, offset, whence);
    }

    // All of it or false, with errno telling why.
    bool write_all(int fd, char const* buffer, int size) {
        while (size > 0) {
            int n = write(fd, const_cast<char*>(buffer), size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;
                return false;
            }
            buffer += n;
            size -= n;
        }
        return true;
    }

    // Gives up on a file being written: synced and closed as far as that
    // goes; errno stays that of the failure.
    void abandon(int& fd, char const* path) {
        int saved = errno;
        if (fd >= 0) {
            fsync(fd);
            close(fd);
            fd = -1;
        }
        owner.sync_fs(path, external);
        errno = saved;
    }

    // The last steps of a file written whole: on the medium, closed, and
    // its directory entry on the medium too.
    bool complete(int& fd, char const* path) {
        if (fsync(fd) != 0) {
            abandon(fd, path);
            return false;
        }
        int result = close(fd);
        fd = -1;
        return result == 0 && owner.sync_fs(path, external);
    }

    // Up to `size` bytes, fewer only at the end of the file; -1 on error.
    int read_full(int fd, char* buffer, int size) {
        int total = 0;
        while (total < size) {
            int n = read(fd, buffer + total, size - total);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            total += n;
        }
        return total;
    }
};

bool agent::sync_fs(std::string const& path, bool external) {
    // The file itself is synced; its directory entry may be new.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    io f{*this, external};
    int fd = f.open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        return false;
    bool ok = f.fsync(fd) == 0 || errno == EINVAL;   // EINVAL: not supported there
    int saved = errno;
    f.close(fd);
    errno = saved;
    return ok;
}

void agent::echo_written(std::ostream& out, int number, char const* record) const {
    out << std::setw(3) << number << ": " << key_of(record) << ' ' << tail_of(record) << '\n';
}

void agent::commit_all() {
    for (element* e : elements_)
        e->commit();
}

bool agent::write_generation(char const* path, bool external, bool compress,
                             element const& control, std::ostream& out, bool verbose,
                             bool dry_run) {
    return compress ? write_compressed_file(path, external, control, out, verbose, dry_run)
                    : write_file(path, external, control, out, verbose, dry_run);
}

bool agent::write_file(char const* path, bool external, element const& control,
                       std::ostream& out, bool verbose, bool dry_run) {
    io f{*this, external};
    int fd = -1;
    if (!dry_run) {
        fd = f.open(path, open_flags, file_mode);
        if (fd < 0)
            return false;
    }
    int per_write = buffered_ ? 100 : 1;
    std::vector<char> buffer(static_cast<size_t>(per_write) * record_size, '\0');
    int used = 0;   // records in the buffer
    int number = 0;

    auto fail = [&](int record_number) {
        f.abandon(fd, path);
        return write_failed(out, path, record_number);
    };
    auto flush = [&]() {
        bool ok = dry_run || used == 0 ||
                  f.write_all(fd, buffer.data(), used * record_size);
        used = 0;
        return ok;
    };

    // The control record goes in last, over these NUL bytes: a file cut
    // short carries no version and never counts.
    char control_record[record_size];
    control.record(control_record, record_size);
    std::memset(buffer.data(), 0, record_size);
    used = 1;
    number = 1;
    if (verbose)
        echo_written(out, number, control_record);
    if (used == per_write && !flush())
        return fail(number);

    for (element* e : elements_) {
        ++number;
        e->record(buffer.data() + static_cast<size_t>(used) * record_size, record_size);
        if (verbose)
            echo_written(out, number, buffer.data() + static_cast<size_t>(used) * record_size);
        ++used;
        if (used == per_write && !flush())
            return fail(number);
    }
    if (dry_run)
        return true;
    // Every record on the medium before the control record that makes the
    // file count: without the sync between, the medium could take the
    // control record first.
    if (!flush() || f.fsync(fd) != 0)
        return fail(number + 1);
    if (f.lseek(fd, 0, SEEK_SET) != 0 || !f.write_all(fd, control_record, record_size))
        return fail(1);
    return f.complete(fd, path) || write_failed(out, path, number + 1);
}

bool agent::write_compressed_file(char const* path, bool external, element const& control,
                                  std::ostream& out, bool verbose, bool dry_run) {
    io f{*this, external};
    int number = 1;
    char record[record_size];
    if (dry_run) {
        control.record(record, record_size);
        if (verbose)
            echo_written(out, number, record);
        for (element* e : elements_) {
            e->record(record, record_size);
            if (verbose)
                echo_written(out, ++number, record);
        }
        return true;
    }

    // The whole file is made in memory first: the header with the
    // records' Adler-32, then the zlib stream.  It counts once it is whole
    // on the medium; a file cut short fails the stream's own check or the
    // Adler-32, so it is never taken for a generation.
    std::size_t const room =
        8 + compressBound(static_cast<uLong>(elements_.size() + 1) * record_size);
    std::unique_ptr<char[]> file(new char[room]);
    std::memcpy(file.get(), magic, sizeof magic);
    auto* out_ptr = reinterpret_cast<unsigned char*>(file.get()) + 8;
    int out_size = static_cast<int>(room - 8);
    if (deflater_.reset() != Z_OK) {
        out << "lum-config: " << path << ":1 compressor failed." << '\n';
        return false;
    }
    auto feed = [&]() {
        auto* in = reinterpret_cast<unsigned char*>(record);
        int in_size = record_size;
        while (in_size > 0)
            if (deflater_.process(in, in_size, out_ptr, out_size, false) != Z_OK)
                return false;
        return true;
    };
    control.record(record, record_size);
    if (!feed()) {
        errno = EIO;
        return write_failed(out, path, number);
    }
    if (verbose)
        echo_written(out, number, record);
    for (element* e : elements_) {
        ++number;
        e->record(record, record_size);
        if (!feed()) {
            errno = EIO;
            return write_failed(out, path, number);
        }
        if (verbose)
            echo_written(out, number, record);
    }
    unsigned char* none = nullptr;
    int no_input = 0;
    if (deflater_.process(none, no_input, out_ptr, out_size, true) != Z_STREAM_END) {
        out << "lum-config: " << path << ":" << number + 1 << " compressor failed." << '\n';
        return false;
    }
    unsigned long const adler = deflater_.crc();
    for (int i = 0; i < 4; ++i)
        file[4 + i] = static_cast<char>((adler >> (24 - 8 * i)) & 0xFF);
    int const length = static_cast<int>(room) - out_size;

    int fd = f.open(path, open_flags, file_mode);
    if (fd < 0)
        return false;
    if (!f.write_all(fd, file.get(), length)) {
        f.abandon(fd, path);
        return write_failed(out, path, number + 1);
    }
    return f.complete(fd, path) || write_failed(out, path, number + 1);
}

bool agent::read_image(char const* path, bool external, store_image& img, std::ostream& out,
                       bool verbose) {
    io f{*this, external};
    int fd = f.open(path, O_RDONLY, 0);
    if (fd < 0) {
        if (verbose)
            out << "reading config: " << path << ": read open failed: " << error_text() << '\n';
        return false;
    }
    // Nothing past what a readable file can hold is read.
    std::size_t const longest = store_image::longest_file(record_limit_);
    std::vector<char> bytes;
    std::size_t size = 0;
    errno = 0;
    for (;;) {
        std::size_t const piece = std::min(static_cast<std::size_t>(read_chunk), longest - size);
        if (piece == 0)
            break;
        bytes.resize(size + piece);
        int const n = f.read_full(fd, bytes.data() + size, static_cast<int>(piece));
        if (n < 0) {
            out << "lum-config: " << path << ":" << size / record_size
                << " read failed: " << error_text() << '\n';
            f.close(fd);
            return false;
        }
        size += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < piece)
            break;
    }
    bool const compressed = size >= sizeof magic && std::memcmp(bytes.data(), magic, sizeof magic) == 0;
    std::string const label = compressed ? std::to_string(fd) : std::string(path);
    f.close(fd);
    if (size < 8) {
        if (verbose)
            out << "reading config: " << path << ": read header failed: " << error_text()
                << '\n';
        return false;
    }
    if (!external && !compressed)
        bytes_read_ = static_cast<int>(size);
    return img.parse(bytes.data(), size, record_limit_, inflater_, label, out);
}

int agent::probe_version(char const* path, std::ostream& out, bool verbose) {
    // The version a file claims: that of its first record, which must be
    // the control record.  Whether the file is whole is checked later.
    io f{*this, false};
    int fd = f.open(path, O_RDONLY, 0);
    if (fd < 0) {
        if (verbose)
            out << "reading config: " << path << ": read open failed: " << error_text() << '\n';
        return 0;
    }
    char header[8];
    char record[record_size];
    bool have = false;
    errno = 0;
    if (f.read_full(fd, header, sizeof header) != static_cast<int>(sizeof header)) {
        if (verbose)
            out << "reading config: " << path << ": read header failed: " << error_text()
                << '\n';
    } else {
        if (std::memcmp(header, magic, sizeof magic) != 0) {
            std::memcpy(record, header, sizeof header);
            have = f.read_full(fd, record + 8, record_size - 8) == record_size - 8;
        } else if (inflater_.reset() == Z_OK) {
            char input[stream_buffer];
            unsigned char* out_ptr = reinterpret_cast<unsigned char*>(record);
            int out_size = record_size;
            for (;;) {
                int n = f.read(fd, input, stream_buffer);
                if (n <= 0)
                    break;
                unsigned char* in = reinterpret_cast<unsigned char*>(input);
                int in_size = n;
                int result = Z_OK;
                while (in_size > 0 && out_size > 0 && result == Z_OK)
                    result = inflater_.process(in, in_size, out_ptr, out_size, false);
                if (out_size == 0 || result != Z_OK)
                    break;
            }
            have = out_size == 0;
        }
    }
    f.close(fd);
    if (!have)
        return 0;
    element control(*this, control_key, "ver=0");
    return control.load(record, false, false) ? version(control) : 0;
}

int agent::offer_records(store_image const& img, bool external, element& control,
                         std::ostream& out, bool verbose, bool check_only) {
    int taken = 0;
    // Files hold their records in key order, as the set does: each record
    // is offered first to the element after the one that took the record
    // before (its load turns away another key), and the set is searched
    // only when that is not it.  "config-control" is never in the set.
    size_t hint = 0;
    size_t const count = elements_.size();
    for (int i = 0; i < img.records(); ++i) {
        char const* record = img.record(i);
        if (verbose) {
            out << std::setw(3) << i + 1 << ": " << std::setw(33) << key_of(record) << ' '
                << tail_of(record) << (img.compressed() ? "" : " ") << '\n';
        }
        // The control record leads every file; one elsewhere is ignored.
        if (i == 0 && control.load(record, external, false))
            continue;
        if (img.compressed() && check_only)
            continue;
        bool took = false;
        if (hint < count && elements_[hint]->load(record, external, check_only)) {
            took = true;
            ++hint;
        } else if (hint < count && elements_[hint]->match(record)) {
            ++hint;   // its element refused it
        } else if (record[element::key_size - 1] == '\0' ||
                   std::memchr(record, '\0', element::key_size)) {
            // A key field without its NUL names no element.
            auto it = elements_.find(record);
            if (it != elements_.end()) {
                hint = static_cast<size_t>(it - elements_.begin()) + 1;
                took = (*it)->load(record, external, check_only);
            }
        }
        if (took) {
            ++taken;
            continue;
        }
        if (verbose)
            std::cout << "lum-config: " << img.label() << ":" << i + 1 << " unknown key: '"
                      << key_of(record) << "'" << std::endl;
    }
    return taken;
}

bool agent::read(std::ostream& out, bool verbose) {
    lum::os::mutex_guard guard(mutex_);
    if (verbose)
        out << "reading configurations: " << base_ << '\n';

    struct candidate {
        int index;
        int version;
    };
    file_name name(base_);
    std::vector<candidate> candidates;
    for (int i = 0; i < files_; ++i) {
        int v = probe_version(name.make(i), out, verbose);
        if (v > 0)
            candidates.push_back({i, v});
    }
    // Highest version first; of equal versions the smallest index.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](candidate const& a, candidate const& b) { return a.version > b.version; });

    // A file whose header checksum does not match its records was not
    // finished; it is taken only when no finished generation exists.
    int chosen = -1, unfinished = -1;
    store_image img;
    for (candidate const& c : candidates) {
        store_image check_img;
        if (!read_image(name.make(c.index), false, check_img, out, false))
            continue;
        element check(*this, control_key, "ver=0");
        int taken = offer_records(check_img, false, check, out, false, true);
        if (version(check) != c.version || (!check_img.compressed() && taken == 0))
            continue;
        if (check_img.compressed() && !check_img.checksum_ok()) {
            if (unfinished < 0)
                unfinished = c.index;
            continue;
        }
        chosen = c.index;
        img = std::move(check_img);
        break;
    }
    if (chosen < 0 && unfinished >= 0) {
        if (read_image(name.make(unfinished), false, img, out, verbose))
            chosen = unfinished;
    }
    if (chosen < 0) {
        if (verbose)
            out << "no valid configuration found" << '\n';
        return false;
    }
    offer_records(img, false, *control_, out, verbose, false);
    current_index_ = chosen;
    return true;
}

bool agent::write(std::ostream& out, bool verbose, bool dry_run) {
    lum::os::mutex_guard guard(mutex_);
    // The count is only shown; otherwise the first modified element decides.
    int count = 0;
    for (element* e : elements_)
        if (e->modified() && (++count, !verbose))
            break;
    if (count == 0) {
        if (verbose)
            out << "no modifed records" << '\n';
        return true;
    }
    if (verbose)
        out << count << " modifed record(s)" << '\n';

    int target = current_index_ + 1 >= files_ ? 0 : current_index_ + 1;
    file_name name(base_);
    name.make(target);
    int lines = get_lines();
    // A file its own reader would refuse is not written at all.
    if (lines > record_limit_) {
        out << "lum-config: " << name.c_str() << ":" << lines << ": too many lines" << '\n';
        return false;
    }
    int const current_version = version();
    bool const renumber = renumbered_ || current_version == highest_version;
    int const next_version = current_version == highest_version ? 1 : current_version + 1;
    char text[16];
    std::snprintf(text, sizeof text, "ver=%d", next_version);
    if (verbose)
        out << "Writing file version: " << target << " (" << name.c_str() << ")" << '\n';

    if (dry_run) {
        element preview(*this, control_key, "ver=0");
        preview.set(text);
        return write_generation(name.c_str(), false, compressed_, preview, out, verbose, true);
    }

    // The version is used up even when this save fails, so no two
    // generations on the medium ever carry the same one.
    control_->set(text);
    control_->commit();
    renumbered_ = renumber;
    bool ok = write_generation(name.c_str(), false, compressed_, *control_, out, verbose, false);
    if (ok) {
        if (verbose)
            out << "Reading file: " << name.c_str() << '\n';
        store_image img;
        element check(*this, control_key, "ver=0");
        ok = read_image(name.c_str(), false, img, out, verbose);
        if (ok) {
            int taken = offer_records(img, false, check, out, verbose, true);
            ok = img.records() == lines && img.checksum_ok() && version(check) == next_version &&
                 (img.compressed() || taken == lines - 1);
        }
        if (!ok && verbose)
            out << "reading the config file failed" << '\n';
    }
    if (ok && renumbered_) {
        ok = remove_higher_generations(target, next_version, out);
        renumbered_ = !ok;
    }
    // What a failed save left may still look like a generation (a plain
    // file loads around a damaged record): it must not win at the next
    // start.
    if (!ok && do_unlink(name.c_str()) == 0)
        sync_fs(name.c_str(), false);
    // Only a generation that reads back whole counts: then the ring moves
    // on and the elements are committed.  After a failure the next save
    // tries the same file again, never the one that holds the last good
    // generation.
    if (ok) {
        current_index_ = target;
        commit_all();
    }
    return ok;
}

bool agent::remove_higher_generations(int kept, int version, std::ostream& out) {
    file_name name(base_);
    bool removed = false;
    for (int i = 0; i < files_; ++i) {
        if (i == kept || probe_version(name.make(i), out, false) <= version)
            continue;
        if (do_unlink(name.c_str()) != 0 && errno != ENOENT) {
            out << "lum-config: " << name.c_str() << ": remove failed: " << error_text() << '\n';
            return false;
        }
        removed = true;
    }
    return !removed || sync_fs(name.c_str(), false);
}

bool agent::import_config(char const* path, std::ostream& out, bool verbose) {
    lum::os::mutex_guard guard(mutex_);
    store_image img;
    if (!read_image(path, true, img, out, verbose))
        return false;
    {
        element check(*this, control_key, "ver=0");
        int taken = offer_records(img, true, check, out, verbose, true);
        if (!img.compressed() && taken == 0)
            return false;
    }
    for (element* e : elements_)
        e->reset();
    // The file's own version is not the store's.
    element control(*this, control_key, "ver=0");
    int taken = offer_records(img, true, control, out, verbose, false);
    return img.compressed() || taken > 0;
}

bool agent::export_config(char const* path, bool compress, std::ostream& out, bool verbose,
                          bool dry_run) {
    lum::os::mutex_guard guard(mutex_);
    return write_generation(path, true, compressed_ || compress, *control_, out, verbose, dry_run);
}

}  // namespace lum::configs
