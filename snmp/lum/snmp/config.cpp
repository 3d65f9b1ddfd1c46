/*
 * Keeps the text of an snmpd.conf in numbered records of a store and writes it out as a file. An
 * entry is one line of that file, spread over as many consecutive records as its length needs, and
 * a separate record counts the records in use. The editing calls work on those records under
 * records_lock, which nested calls take again, so it must admit the thread that already holds it.
 * Building adds default communities, joins the records into one text and puts that in place
 * through a temporary file.
 */
#include "lum/snmp/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "lum/command/item.h"
#include "lum/snmp/text.h"
#include "lum/web/asp.h"

namespace lum::snmp {

namespace {

constexpr char const* count_key = "snmpd-conf-entries";
constexpr char const* line_key = "snmpd-conf-%d";
constexpr char const* use_loopback_key = "snmpd-conf-use-loopback";
constexpr char const* file_name = "/snmpd.conf";
constexpr char const* prefix = "lum::snmp::config: ";
constexpr mode_t file_mode = 0600;   // it holds the communities

// The line break that write_records puts after the last piece is the only mark of where an entry
// ends; entries and records both rely on it.
bool has_line_break(char const* record) { return std::strchr(record, '\n') != nullptr; }

// A new file beside the one it replaces, renamed over it once written
// whole: a reader never sees half a file, and a failed write keeps the
// old one.  Removed when it was not put in place.
class temporary_file {
public:
    temporary_file() = default;
    ~temporary_file() {
        if (fd_ >= 0)
            ::close(fd_);
        // The path is set only between a successful mkostemp and a successful rename, so nothing
        // else is ever unlinked here.
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    temporary_file(temporary_file const&) = delete;
    temporary_file& operator=(temporary_file const&) = delete;

    bool open(std::string const& beside) {
        std::string path = beside + ".XXXXXX";
        // Writes the chosen name over the X's in path. The file lies in the target's folder
        // because rename cannot cross file systems.
        fd_ = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd_ < 0)
            return false;
        path_ = path;
        return ::fchmod(fd_, file_mode) == 0;
    }

    // Needs a successful open first. False leaves the target as it was and the temporary file to
    // the destructor.
    bool replace(std::string const& target, std::string const& content) {
        std::size_t done = 0;
        while (done < content.size()) {
            // A write may take only part of the data, so done moves on by what was taken and the
            // loop offers the rest.
            ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        int const fd = fd_;
        // Given up before the close, so that the destructor cannot close the same number a second
        // time.
        fd_ = -1;
        // The sync comes before the rename, so the target's name does not pass to data that failed
        // to reach the disk. The close runs even when the sync failed, or the descriptor would
        // leak.
        bool const synced = ::fsync(fd) == 0;
        bool const closed = ::close(fd) == 0;
        if (!synced || !closed || ::rename(path_.c_str(), target.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace

config::config(lum::configs::agent& agent, char const* dir, char const* sysobjectid,
               bool description_command, int max_entries, bool communities)
    : config(nullptr, &agent, dir, sysobjectid, description_command, max_entries, communities) {}

config::config(char const* dir, char const* sysobjectid, bool description_command,
               char const* file, int files, int record_limit, bool create_path, int max_entries,
               bool communities)
    : config(std::make_unique<lum::configs::agent>(file, files, record_limit, create_path, false,
                                                   false),
             nullptr, dir, sysobjectid, description_command, max_entries, communities) {}

// Both public constructors end here. Exactly one store is given: owned when this object made it,
// otherwise agent, which is dereferenced and must outlive this object. The clamp keeps
// max_entries_ from being negative, which the unsigned comparisons further down depend on.
config::config(std::unique_ptr<lum::configs::agent> owned, lum::configs::agent* agent,
               char const* dir, char const* sysobjectid, bool description_command,
               int max_entries, bool communities)
    : owned_agent_(std::move(owned)),
      agent_(owned_agent_ ? *owned_agent_ : *agent),
      dir_(dir),
      file_(std::string(dir) + file_name),
      sysobjectid_line_(std::string("sysobjectid ") + sysobjectid + "\n"),
      description_command_(description_command),
      communities_(communities),
      max_entries_(std::clamp(max_entries, 0, most_entries)) {
    make_records();
}

// The records leave the store before an owned store goes.
config::~config() {
    use_loopback_.reset();
    lines_.clear();
    count_.reset();
}

// With max_entries_ at 3 the lines get the keys snmpd-conf-0 to snmpd-conf-2, so an index in
// lines_ is also the number in the key.
void config::make_records() {
    count_ = std::make_unique<lum::configs::element>(agent_, count_key, "0");
    for (int i = 0; i < max_entries_; ++i) {
        char key[lum::configs::element::key_size];
        std::snprintf(key, sizeof key, line_key, i);
        lines_.push_back(std::make_unique<lum::configs::element>(agent_, key, ""));
    }
    use_loopback_ = std::make_unique<lum::configs::element>(agent_, use_loopback_key, "0");
}

// Only remembered here; the next build makes entries of them. A community already stored, even one
// from an earlier default, is not replaced.
void config::set_default_communities(std::string read_only, std::string read_write) {
    records_lock g(*this);
    default_read_only_ = std::move(read_only);
    default_read_write_ = std::move(read_write);
}

void config::register_reconfig_handler(void (*handler)()) { reconfig_handler_ = handler; }

// Counts records, not entries, and answers the stored number unchecked. It may exceed
// max_entries_, for example after the limit was lowered, so indexing goes through used instead.
unsigned config::cfg_elements_used() {
    records_lock g(*this);
    return static_cast<unsigned>(std::strtoul(count_->peek(), nullptr, 10));
}

// A stored 40 with max_entries_ at 32 gives 32, which keeps every index below the result inside
// lines_.
int config::used() {
    return static_cast<int>(std::min<unsigned>(cfg_elements_used(), max_entries_));
}

void config::set_used(int used) { count_->set(std::to_string(used).c_str()); }

// Records "a", "b\n", "c\n" give {0, 2} and {2, 1}. Records after the last line break belong to no
// entry, though used still counts them. The caller holds the lock.
std::vector<config::entry> config::entries() {
    std::vector<entry> list;
    int const n = used();
    int first = 0;
    for (int i = 0; i < n; ++i) {
        if (has_line_break(lines_[i]->peek())) {
            list.push_back({first, i - first + 1});
            first = i + 1;
        }
    }
    return list;
}

// The text keeps its closing line break.
std::string config::text_of(entry const& e) {
    std::string text;
    for (int i = e.first; i < e.first + e.span; ++i)
        text += lines_[i]->peek();
    return text;
}

// Entries are numbered from 1, records from 0; -1 means there is no such entry.
int config::first_record(int entry) {
    auto const list = entries();
    if (entry < 1 || entry > static_cast<int>(list.size()))
        return -1;
    return list[entry - 1].first;
}

int config::get_cfg_element(int entry) {
    records_lock g(*this);
    // Entry 1 starts at record 0 even when nothing is stored, so here 0 does not prove that an
    // entry exists.
    if (entry == 1)
        return 0;
    return first_record(entry);
}

int config::true_entries() {
    records_lock g(*this);
    return static_cast<int>(entries().size());
}

// Compares a bare prefix: the key "rocommunity" also finds "rocommunity6 ...". Use find_keyword
// where the whole word must match. Both answer the number of the first match, or -1.
int config::find(char const* key) {
    records_lock g(*this);
    auto const list = entries();
    std::size_t const length = std::strlen(key);
    for (std::size_t n = 0; n < list.size(); ++n)
        if (text_of(list[n]).compare(0, length, key) == 0)
            return static_cast<int>(n + 1);
    return -1;
}

int config::find_keyword(char const* keyword) {
    records_lock g(*this);
    auto const list = entries();
    std::size_t const length = std::strlen(keyword);
    for (std::size_t n = 0; n < list.size(); ++n)
        if (begins_with_word(text_of(list[n]), std::string_view(keyword, length)))
            return static_cast<int>(n + 1);
    return -1;
}

// The extra record leaves room for the line break. A text of exactly twice record_text needs
// three: two full pieces and one that holds only the line break.
int config::records_needed(std::string_view text) {
    return static_cast<int>(text.size()) / record_text + 1;
}

// An inner line break or NUL would end the entry inside a record.
bool config::storable(std::string_view text) {
    return text.find('\n') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

// Checks neither room nor content and leaves the count alone; callers do all three under the lock.
void config::write_records(int at, std::string_view text) {
    int const needed = records_needed(text);
    for (int k = 0; k < needed; ++k) {
        std::string piece(text.substr(static_cast<std::size_t>(k) * record_text, record_text));
        if (k == needed - 1)
            piece += '\n';
        lines_[at + k]->set(piece.c_str());
    }
}

bool config::add(char const* text) { return add(std::string_view(text)); }

bool config::add(std::string_view text) {
    records_lock g(*this);
    int const n = used();
    int const needed = records_needed(text);
    if (!storable(text) || n + needed > max_entries_)
        return false;
    // The count is raised after the records are set, so it does not cover a record still
    // unwritten.
    write_records(n, text);
    set_used(n + needed);
    return true;
}

bool config::insert(int before, char const* text) { return insert(before, std::string_view(text)); }

// The entry named by before must exist, so an empty list takes its first entry through add.
bool config::insert(int before, std::string_view text) {
    records_lock g(*this);
    int const n = used();
    int const needed = records_needed(text);
    int const first = first_record(before);
    if (!storable(text) || n == 0 || first < 0 || n + needed > max_entries_)
        return false;
    // Runs from the end so that no record is overwritten before it has moved. With n 5, first 2
    // and needed 2, the moves are 4 to 6, 3 to 5 and 2 to 4, which frees 2 and 3.
    for (int i = n - 1; i >= first; --i)
        lines_[i + needed]->set(lines_[i]->peek());
    write_records(first, text);
    set_used(n + needed);
    return true;
}

void config::del(int entry) {
    records_lock g(*this);
    auto const list = entries();
    int const n = used();
    if (n == 0 || entry < 1 || entry > static_cast<int>(list.size()))
        return;
    int const first = list[entry - 1].first;
    int const span = list[entry - 1].span;
    // Runs upwards, as the records move down. With n 6, first 1 and span 2, records 3 to 5 move to
    // 1 to 3, then 4 and 5 are emptied and the count becomes 4.
    for (int i = first + span; i < n; ++i)
        lines_[i - span]->set(lines_[i]->peek());
    for (int i = n - span; i < n; ++i)
        lines_[i]->set("");
    set_used(n - span);
}

// Replaces the first entry with this keyword, or adds one; the new entry goes to the end, not to
// the old place. An empty value only removes, and succeeds even when there was nothing to remove.
bool config::modify(char const* key, std::string const& value) {
    records_lock g(*this);
    std::string const text = std::string(key) + " " + value;
    if (!value.empty() && !storable(text))
        return false;
    int const found = find_keyword(key);
    // Records of the old entry count as free. With 10 of 10 used, an old span of 2 and a new need
    // of 2, the sum is 10 and fits. All checks come before del, so a refusal keeps the old entry.
    int const freed = found > 0 ? entries()[found - 1].span : 0;
    if (!value.empty() && used() - freed + records_needed(text) > max_entries_)
        return false;
    if (found > 0)
        del(found);
    if (!value.empty())
        add(text);
    return true;
}

bool config::use_loopback() {
    return std::strtol(use_loopback_->peek(), nullptr, 10) != 0;
}

// True only when the address changed and is in use, so that the conf text may differ. The address
// is kept either way, and conf_text picks it up once use_loopback is turned on.
bool config::set_loopback_ip(lum::tcpip::address const& address) {
    records_lock g(*this);
    if (address == loopback_)
        return false;
    loopback_ = address;
    return use_loopback();
}

bool config::build(bool print) {
    // Held for the whole build, so two builds cannot interleave. It is taken before the store's
    // lock; taking them the other way round elsewhere could deadlock.
    lum::os::mutex_guard table(mutex_);
    // Changes the stored records, even when the text is only printed.
    add_default_communities();
    temporary_file file;
    if (!print && !file.open(file_)) {
        std::cout << prefix << "Unable to create/open file: " << file_ << std::endl;
        return false;
    }
    // The records are read under the store's lock; the file is written
    // without it.
    std::string const content = conf_text(print);
    if (print) {
        std::cout << content << std::flush;
        return true;
    }
    if (!file.replace(file_, content)) {
        std::cout << prefix << "IO error." << std::endl;
        return false;
    }
    return true;
}

void config::add_default_communities() {
    if (!communities_)
        return;
    records_lock g(*this);
    // Whole keywords: "rocommunity6 ..." is another directive.
    if (find_keyword("rocommunity") < 1 && !default_read_only_.empty())
        add("rocommunity " + default_read_only_);
    if (find_keyword("rwcommunity") < 1 && !default_read_write_.empty())
        add("rwcommunity " + default_read_write_);
}

std::string config::conf_text(bool print) {
    records_lock g(*this);
    unsigned used = cfg_elements_used();
    // A count above the limit is also corrected in the store: a stored 40 with a limit of 32
    // becomes 32.
    if (used > static_cast<unsigned>(max_entries_)) {
        set_used(max_entries_);
        used = max_entries_;
    }
    std::ostringstream out;
    // Only the printed form has this heading; in the file it would be read as a directive.
    if (print)
        out << "Number of entries: " << used + 1 << " (max: " << max_entries_ + 1 << ")\n";
    for (unsigned i = 0; i < used; ++i)
        out << lines_[i]->peek();
    if (use_loopback() && loopback_.is_valid_and_nonzero()) {
        out << "agentaddress " << loopback_.get_address_str() << "\n";
        if (print)
            out << "\n";
    }
    out << sysobjectid_line_;
    return out.str();
}

std::vector<std::string> config::entry_texts() {
    records_lock g(*this);
    std::vector<std::string> texts;
    for (auto const& e : entries())
        texts.push_back(text_of(e));
    return texts;
}

// Only the first record of an entry carries its number, the others 0: "a", "b\n", "c\n" are listed
// with 1, 0, 2.
std::vector<config::record_view> config::records() {
    records_lock g(*this);
    std::vector<record_view> list;
    int const n = used();
    int entry = 1;
    bool begins = true;
    for (int i = 0; i < n; ++i) {
        char const* value = lines_[i]->peek();
        list.push_back({value, begins ? entry : 0});
        begins = has_line_break(value);
        if (begins)
            ++entry;
    }
    return list;
}

std::string config::use_loopback_value() {
    // The returned string is built from the record before the lock is released.
    records_lock g(*this);
    return use_loopback_->peek();
}

void config::set_use_loopback_value(char const* value) {
    records_lock g(*this);
    use_loopback_->set(value);
}

// The same sum as in modify, for a caller that will give up freed records, such as the span_of an
// entry about to be replaced.
bool config::fits(std::string_view text, int freed) {
    records_lock g(*this);
    return used() - freed + records_needed(text) <= max_entries_;
}

int config::span_of(int entry) {
    records_lock g(*this);
    auto const list = entries();
    // A missing entry spans 0 records, so passing the result to fits then frees nothing.
    if (entry < 1 || entry > static_cast<int>(list.size()))
        return 0;
    return list[entry - 1].span;
}

bool config::read(std::ostream& out, bool verbose) {
    // A store handed in by the caller is not read from here; false then means that nothing was
    // attempted.
    if (!owned_agent_)
        return false;
    return owned_agent_->read(out, verbose);
}

}  // namespace lum::snmp
