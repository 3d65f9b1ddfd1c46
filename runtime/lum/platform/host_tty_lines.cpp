// Host build: the line model of the terminal seam, its state files and
// the live lines of the simulated driver status files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "lum/platform/board_log.h"
#include "lum/platform/host_tty_lines.h"

namespace lum::platform::tty {

namespace lines {

namespace {

std::string const dev_prefix = "/dev/";

// Each line has two files: this one carries the inputs and error counters, and the ".out" one
// carries what publish() writes.
std::string state_file(std::string const& name) {
    return std::string(sim::state_directory) + "/" + name;
}

std::string output_file(std::string const& name) { return state_file(name) + ".out"; }

// Monotonic, so the distances between history entries survive a change of the wall clock. 2 s and
// 5000 ns give 2000005.
std::uint64_t monotonic_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
}

// "key=value" words of a state file; a missing file gives none.
std::map<std::string, unsigned long> read_values(std::string const& path) {
    std::map<std::string, unsigned long> values;
    std::ifstream in(path);
    std::string word;
    while (in >> word) {
        std::size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        char const* digits = word.c_str() + eq + 1;
        char* end = nullptr;
        // strtoul reports overflow through errno alone and does not clear it on success, so an old
        // error would reject a good number.
        errno = 0;
        unsigned long v = std::strtoul(digits, &end, 10);
        // "cts=1" is kept; "cts=", "cts=1x" and a number out of range are dropped. When a key is
        // repeated, the last valid value wins.
        if (end != digits && *end == '\0' && errno == 0)
            values[word.substr(0, eq)] = v;
    }
    return values;
}

void make_directory() {
    std::string const full = sim::state_directory;
    // Makes each parent in turn: "/a/b" creates "/a", then "/a/b". Starting at 1 skips the leading
    // slash, and a directory that already exists just makes mkdir fail, which is ignored.
    for (std::size_t i = 1; i <= full.size(); ++i)
        if (i == full.size() || full[i] == '/')
            ::mkdir(full.substr(0, i).c_str(), 0755);
}

// Readers never see half a file: a new one is renamed over the old.
void write_file(std::string const& path, std::string const& text) {
    make_directory();
    // The process id keeps two writing processes off each other's temporary file. It lies beside
    // the target, because a rename cannot cross file systems.
    std::string const temporary = path + ".new" + std::to_string(::getpid());
    {
        // The stream lives in its own block so that it is flushed and closed before the rename.
        std::ofstream out(temporary, std::ios::trunc);
        out << text << "\n";
        if (!out)
            return;
    }
    std::rename(temporary.c_str(), path.c_str());
}

// Merges the changes into what the file holds, so setting inputs keeps the counters and the
// reverse. With "cts=1 x=3" on file, a change of dsr to 1 writes cts=1 dsr=1, the other known keys
// as 0, then x=3.
void update_state(std::string const& name, std::map<std::string, unsigned long> const& changes) {
    auto values = read_values(state_file(name));
    for (auto const& [key, value] : changes)
        values[key] = value;
    static char const* const keys[] = {"cts", "dsr", "dcd", "ri", "frame", "overrun", "parity", "brk"};
    std::ostringstream text;
    for (char const* key : keys) {
        text << (key == keys[0] ? "" : " ") << key << "=" << values[key];
        // Erased once written, so that the loop below finds just the unknown keys.
        values.erase(key);
    }
    // words others wrote are kept
    for (auto const& [key, value] : values)
        text << " " << key << "=" << value;
    write_file(state_file(name), text.str());
}

void note(std::string const& text) { hardware::sim::note("tty %s", text.c_str()); }

int data_bits(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

}  // namespace

// Callers take the model's lock themselves; the functions here that receive a model or a line
// expect it to be held already.
model& the_model() {
    static model* m = new model;   // outlives every static user
    return *m;
}

// Creates the line on first use and starts it from its published file, so a new process carries on
// with the levels and closing wait last written. Attributes, history and open flags are not
// restored.
line& find_line(model& m, std::string const& name) {
    auto it = m.lines.find(name);
    if (it != m.lines.end())
        return it->second;
    line& l = m.lines[name];
    l.name = name;
    auto const published = read_values(output_file(name));
    auto value = [&](char const* key, unsigned long otherwise) {
        auto v = published.find(key);
        return v == published.end() ? otherwise : v->second;
    };
    l.levels.rts = value("rts", 0) != 0;
    l.levels.dtr = value("dtr", 0) != 0;
    l.closing_wait = static_cast<int>(value("closing_wait", default_closing_wait));
    return l;
}

// Null means the seam did not open this descriptor, and the caller then uses the plain call.
line* line_of(model& m, int fd) {
    auto it = m.descriptors.find(fd);
    return it == m.descriptors.end() ? nullptr : &find_line(m, it->second);
}

// Uses up one requested failure and leaves its error in errno. With times 2, the first call leaves
// 1 and the second reaches 0 and removes the entry; a count of 0 or less still fails once.
bool take_failure(model& m, std::string const& name, sim::request which) {
    auto it = m.failures.find({name, which});
    if (it == m.failures.end())
        return false;
    errno = it->second.error;
    if (--it->second.times <= 0)
        m.failures.erase(it);
    return true;
}

// Read from the file at each call, not cached, so that inputs set by another process show at once.
// A missing file or key reads as 0.
sim::inputs read_inputs(std::string const& name) {
    auto values = read_values(state_file(name));
    sim::inputs in;
    in.cts = values["cts"] != 0;
    in.dsr = values["dsr"] != 0;
    in.dcd = values["dcd"] != 0;
    in.ri = values["ri"] != 0;
    return in;
}

sim::counters read_counters(std::string const& name) {
    auto values = read_values(state_file(name));
    return {values["frame"], values["overrun"], values["parity"], values["brk"]};
}

// Setting the levels they already have leaves no history entry and publishes nothing.
void change_outputs(line& l, sim::outputs now) {
    if (now.rts == l.levels.rts && now.dtr == l.levels.dtr)
        return;
    l.levels = now;
    // At the limit the older half is dropped in one go, so the history stays bounded and the
    // newest changes remain.
    if (l.history.size() >= history_limit)
        l.history.erase(l.history.begin(), l.history.begin() + history_limit / 2);
    l.history.push_back({monotonic_us(), now});
    publish(l, "outputs");
}

void publish(line& l, char const* what) {
    // Until attributes are set, the line is shown as eight data bits without parity.
    tcflag_t const cflag = l.has_attributes ? l.attributes.c_cflag : (CS8 | CREAD);
    std::ostringstream text;
    text << "rts=" << l.levels.rts << " dtr=" << l.levels.dtr
         << " closing_wait=" << l.closing_wait << " csize=" << data_bits(cflag)
         << " parenb=" << ((cflag & PARENB) != 0) << " parodd=" << ((cflag & PARODD) != 0);
    // Compares the whole text, so a change it does not show, such as the speed, neither rewrites
    // the file nor adds a note.
    if (text.str() == l.published)
        return;
    l.published = text.str();
    write_file(output_file(l.name), l.published);
    note(l.name + " " + what + ": " + l.published);
}

}  // namespace lines

// ---------------------------------------------------------------- sim

namespace sim {

using namespace lines;

// The name doubles as a file name in one flat directory, so slashes must go: "/dev/pts/3" becomes
// "pts_3". A path without the prefix is taken as it is, so "ttyS1" and "/dev/ttyS1" are the same
// line.
std::string line_name(std::string const& path) {
    std::string name =
        path.compare(0, dev_prefix.size(), dev_prefix) == 0 ? path.substr(dev_prefix.size()) : path;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

// Goes through the state file alone, without the model or its lock; read_inputs() picks it up at
// the next query.
void set_inputs(std::string const& path, inputs const& lines) {
    std::string const name = line_name(path);
    update_state(name, {{"cts", lines.cts}, {"dsr", lines.dsr}, {"dcd", lines.dcd}, {"ri", lines.ri}});
    note(name + " inputs: cts=" + std::to_string(lines.cts) + " dsr=" + std::to_string(lines.dsr) +
         " dcd=" + std::to_string(lines.dcd) + " ri=" + std::to_string(lines.ri));
}

// The values replace the old counts; they are not added to them.
void set_counters(std::string const& path, counters const& values) {
    std::string const name = line_name(path);
    update_state(name, {{"frame", values.frame},
                        {"overrun", values.overrun},
                        {"parity", values.parity},
                        {"brk", values.brk}});
}

inputs get_inputs(std::string const& path) { return read_inputs(line_name(path)); }

outputs get_outputs(std::string const& path) {
    model& m = the_model();
    std::lock_guard<std::mutex> g(m.lock);
    return find_line(m, line_name(path)).levels;
}

std::vector<output_change> output_history(std::string const& path) {
    model& m = the_model();
    std::lock_guard<std::mutex> g(m.lock);
    return find_line(m, line_name(path)).history;
}

// When no attributes were set on the line in this process, returns false and leaves the output as
// it was.
bool attributes(std::string const& path, termios& out) {
    model& m = the_model();
    std::lock_guard<std::mutex> g(m.lock);
    line& l = find_line(m, line_name(path));
    if (l.has_attributes)
        out = l.attributes;
    return l.has_attributes;
}

int closing_wait(std::string const& path) {
    model& m = the_model();
    std::lock_guard<std::mutex> g(m.lock);
    return find_line(m, line_name(path)).closing_wait;
}

int open_flags(std::string const& path) {
    model& m = the_model();
    std::lock_guard<std::mutex> g(m.lock);
    return find_line(m, line_name(path)).open_flags;
}

// Kept per line and request. A second call for the same pair replaces the first, count included.
void fail_next(std::string const& path, request which, int error, int times) {
    model& m = the_model();
    std::lock_guard<std::mutex> g(m.lock);
    m.failures[{line_name(path), which}] = {error, times};
}

// The files go along with the lines, since find_line() would otherwise bring the old levels back
// from them. Descriptors stay known: one still open gets a fresh line at its next use.
void reset() {
    model& m = the_model();
    std::lock_guard<std::mutex> g(m.lock);
    m.lines.clear();
    m.failures.clear();
    if (DIR* d = ::opendir(state_directory)) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ::unlink(state_file(e->d_name).c_str());
        ::closedir(d);
    }
}

namespace {

// The driver status files' prefix of their lines' device names.
char const* device_prefix(std::string const& driver) {
    if (driver == "serial_ks8695")
        return "ttyAM";
    if (driver == "serial")
        return "ttyS";
    return nullptr;
}

// Asks without find_line(), which would create the line and make every row look modelled. The
// files count too, because another process may be the one driving the line.
bool model_has(model& m, std::string const& name) {
    struct stat st;
    return m.lines.count(name) != 0 || ::stat(state_file(name).c_str(), &st) == 0 ||
           ::stat(output_file(name).c_str(), &st) == 0;
}

// True when each part between the bars is a known flag: "RTS|DTR" is, "RTS|" is not, as its last
// part is empty. The loop runs up to and including the size so that this empty part is looked at.
bool line_flag(std::string const& word) {
    static char const* const names[] = {"RTS", "CTS", "DTR", "DSR", "CD", "RI"};
    std::size_t start = 0;
    while (start <= word.size()) {
        std::size_t end = word.find('|', start);
        std::string part = word.substr(start, end == std::string::npos ? end : end - start);
        bool known = false;
        for (char const* n : names)
            known = known || part == n;
        if (!known)
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

bool counter_word(std::string const& word) {
    for (char const* key : {"fe:", "pe:", "brk:", "oe:"})
        if (word.compare(0, std::strlen(key), key) == 0)
            return true;
    return false;
}

// "0: uart:16550A ... rx:0 RTS|DTR" with the line's live counters and
// flags in place of the file's, in the kernel's order.
std::string live_line(model& m, std::string const& text, std::string const& name) {
    std::istringstream words(text);
    std::string word, out;
    // Old flags and counters are dropped and the remaining words are joined by single spaces; the
    // live ones are appended after them.
    while (words >> word)
        if (!line_flag(word) && !counter_word(word))
            out += (out.empty() ? "" : " ") + word;
    counters const c = read_counters(name);
    inputs const in = read_inputs(name);
    outputs const levels = find_line(m, name).levels;
    std::pair<char const*, unsigned long> const counts[] = {
        {"fe", c.frame}, {"pe", c.parity}, {"brk", c.brk}, {"oe", c.overrun}};
    // Counters at zero are left out: two framing errors and nothing else add just " fe:2".
    for (auto const& [key, value] : counts)
        if (value)
            out += std::string(" ") + key + ":" + std::to_string(value);
    std::pair<char const*, bool> const flags[] = {{"RTS", levels.rts}, {"CTS", in.cts},
                                                  {"DTR", levels.dtr}, {"DSR", in.dsr},
                                                  {"CD", in.dcd},      {"RI", in.ri}};
    std::string set;
    for (auto const& [flag, on] : flags)
        if (on)
            set += std::string(set.empty() ? "" : "|") + flag;
    if (!set.empty())
        out += " " + set;
    return out;
}

}  // namespace

// A failed open or a driver without modelled lines gives back the plain result. Otherwise the
// caller gets a snapshot with live rows filled in, and must open again to see later changes.
int open_driver_status(std::string const& driver, std::string const& file, int flags) {
    int const source = ::open(file.c_str(), flags | O_CLOEXEC);
    char const* prefix = device_prefix(driver);
    if (source < 0 || !prefix)
        return source;
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(source, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(source);

    std::string shown;
    {
        model& m = the_model();
        // Held over all rows, so the output levels shown belong to one moment; live_line() also
        // needs it for find_line().
        std::lock_guard<std::mutex> g(m.lock);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            std::size_t const stop = end == std::string::npos ? text.size() : end;
            std::string row = text.substr(start, stop - start);
            // Index of the first character that is no digit. "3: uart" gives 1, hence the name
            // "ttyS3" for the serial driver; a heading gives 0 and passes unchanged.
            std::size_t digits = row.find_first_not_of("0123456789");
            if (digits != 0 && digits != std::string::npos && row[digits] == ':') {
                std::string const name = prefix + row.substr(0, digits);
                if (model_has(m, name))
                    row = live_line(m, row, name);
            }
            shown += row;
            if (end != std::string::npos)
                shown += '\n';
            // Past a last row without a newline this exceeds the size and ends the loop.
            start = stop + 1;
        }
    }
    // An in-memory file gives the caller a real descriptor to read, seek and close like the
    // original, with no name on disk to clean up.
    int const copy = ::memfd_create("driver-status", MFD_CLOEXEC);
    if (copy < 0)
        return -1;
    // The write leaves the position at the end, so without the seek the caller's first read would
    // find nothing.
    if (::write(copy, shown.data(), shown.size()) != static_cast<ssize_t>(shown.size()) ||
        ::lseek(copy, 0, SEEK_SET) != 0) {
        // close() may overwrite errno, and the caller needs the first error.
        int const e = errno;
        ::close(copy);
        errno = e;
        return -1;
    }
    return copy;
}

}  // namespace sim

}  // namespace lum::platform::tty
