// The agent object: construction, registration, lookup, version, reports.
// The store files are in store_files.cpp.
#include "lum/configs/agent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>

namespace lum::configs {

namespace {

// Reserved for the store's own record: insert and rekey refuse it for other elements, and get
// answers it before looking at the registered ones.
char const control_key[] = "config-control";

}  // namespace

// Cutting back to the base first keeps suffixes from piling up: "cfg.1" becomes "cfg" and then
// "cfg.2". The returned pointer is good only until the next make, which rewrites the same string.
char const* file_name::make(int i) {
    name_.resize(base_length_);
    // The longest suffix, a dot and "-2147483648", takes 13 bytes with its NUL.
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%d", i);
    name_ += suffix;
    return name_.c_str();
}

bool agent::ltstr::operator()(element const* a, element const* b) const {
    return std::strcmp(a->key(), b->key()) < 0;
}
bool agent::ltstr::operator()(element const* a, char const* b) const {
    return std::strcmp(a->key(), b) < 0;
}
bool agent::ltstr::operator()(char const* a, element const* b) const {
    return std::strcmp(a, b->key()) < 0;
}

// lower_bound yields the first element whose key is not less than the wanted one, so a single
// comparison then tells a hit from a gap.
agent::element_set::iterator agent::element_set::find(char const* key) {
    auto it = std::lower_bound(items_.begin(), items_.end(), key, ltstr());
    return it != items_.end() && std::strcmp((*it)->key(), key) == 0 ? it : items_.end();
}

std::pair<agent::element_set::iterator, bool> agent::element_set::insert(element* e) {
    auto it = std::lower_bound(items_.begin(), items_.end(), e->key(), ltstr());
    // On a duplicate the iterator points to the element already there; otherwise lower_bound's
    // position is where the new one keeps the order.
    if (it != items_.end() && std::strcmp((*it)->key(), e->key()) == 0)
        return {it, false};
    return {items_.insert(it, e), true};
}

agent::agent(std::string const& base, int files, int record_limit, bool create_path,
             bool buffered, bool compressed)
    : base_(base),
      files_(files),
      record_limit_(record_limit),
      buffered_(buffered),
      compressed_(compressed),
      deflater_(lum::zlib::deflating),
      inflater_(lum::zlib::inflating) {
    // Created in the body because the element's constructor calls back into this agent: it locks
    // mutex_ and calls insert, so the members must exist by then. insert refuses the reserved key,
    // which keeps the control element out of elements_ while it still knows its agent.
    control_ = new element(*this, control_key, "ver=0");
    if (create_path && !make_base_path(base_.c_str()))
        std::cout << "lum-config: warning: cannot create file base path: " << base_ << std::endl;
}

// The store's shell commands are registered under `node` by the command
// layer, which keeps the shell given here.
agent::agent(lum::command::shell& shell, std::string const& node, std::string const& base,
             int files, int record_limit, bool create_path, bool buffered, bool compressed)
    : agent(base, files, record_limit, create_path, buffered, compressed) {
    shell_ = &shell;
    node_ = node;
    bytes_read_ = 0;
}

// The control element's destructor calls erase on this agent, so it has to run here, while mutex_
// and elements_ are still alive.
agent::~agent() { delete control_; }

// Makes the directories leading to a file, not the file itself: for "/a/b/cfg" it checks or
// creates "/a" and then "/a/b". The search starts at 1 to skip the root slash.
bool agent::make_base_path(char const* path) {
    std::string copy(path);
    for (size_t slash = copy.find('/', 1); slash != std::string::npos;
         slash = copy.find('/', slash + 1)) {
        if (slash + 1 == copy.size())
            return true;
        std::string prefix = copy.substr(0, slash);
        struct stat info;
        if (::stat(prefix.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return false;
            // Not 0777: the store holds password digests.
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
            continue;
        }
        if (!S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

bool agent::insert(element& e) {
    lum::os::mutex_guard guard(mutex_);
    if (std::strcmp(e.key(), control_key) == 0)
        return false;
    return elements_.insert(&e).second;
}

void agent::erase(element& e) {
    lum::os::mutex_guard guard(mutex_);
    auto it = elements_.find(e.key());
    // An element refused as a duplicate also comes here when it is destroyed. Comparing the
    // pointer keeps it from removing the other element that holds the key.
    if (it != elements_.end() && *it == &e)
        elements_.erase(it);
}

bool agent::rekey(element& e, char const* key) {
    lum::os::mutex_guard guard(mutex_);
    char old_key[element::key_size];
    std::memcpy(old_key, e.key_, sizeof old_key);
    auto it = elements_.find(e.key());
    bool registered = it != elements_.end() && *it == &e;
    // The set is sorted by key, so the element must leave it before its key changes; otherwise
    // later binary searches would go wrong.
    if (registered)
        elements_.erase(it);
    std::memset(e.key_, 0, sizeof e.key_);
    std::strncpy(e.key_, key, element::key_size - 1);
    if (!registered)
        return true;
    if (std::strcmp(e.key_, control_key) != 0 && elements_.insert(&e).second) {
        // the next save must write the record under its new key
        if (std::strcmp(old_key, e.key_) != 0)
            e.modified_ = true;
        return true;
    }
    // The new key is reserved or taken, so the old one is put back. Its place was freed under this
    // same lock, so the second insert finds no duplicate.
    std::memcpy(e.key_, old_key, sizeof old_key);
    elements_.insert(&e);
    return false;
}

element* agent::get(char const* key) {
    if (control_->match(key))
        return control_;
    lum::os::mutex_guard guard(mutex_);
    auto it = elements_.find(key);
    return it != elements_.end() && (*it)->match(key) ? *it : nullptr;
}

int agent::get_lines() {
    lum::os::mutex_guard guard(mutex_);
    return static_cast<int>(elements_.size()) + 1;
}

// control_ is null until the constructor has built the control element, and 0 stands for no
// version.
int agent::version() {
    lum::os::mutex_guard guard(mutex_);
    return control_ ? version(*control_) : 0;
}

int agent::version(element const& e) {
    char const* found = std::strstr(e.peek(), "ver=");
    if (!found)
        return 0;
    // Reads the number after the four characters of "ver=", so "ver=12" gives 12. Base 0 also
    // accepts prefixes, so "ver=0x10" gives 16.
    long const v = std::strtol(found + 4, nullptr, 0);
    if (v <= 0)
        return 0;
    return v > highest_version ? highest_version : static_cast<int>(v);
}

// Without list the first modified element settles the answer and nothing is printed; with list the
// walk goes on to the end.
bool agent::modified(bool list, std::ostream& out) {
    lum::os::mutex_guard guard(mutex_);
    bool any = false;
    for (element* e : elements_) {
        if (!e->modified())
            continue;
        any = true;
        if (!list)
            break;
        out << std::setw(33) << e->key() << " :: " << e->saved() << " -> " << e->peek()
            << '\n';
    }
    return any;
}

void agent::show(bool full, std::ostream& out) {
    lum::os::mutex_guard guard(mutex_);
    control_->show(full, out);
    for (element* e : elements_)
        e->show(full, out);
}

void agent::show(char const* key, bool full, std::ostream& out) {
    lum::os::mutex_guard guard(mutex_);
    // get locks mutex_ again while this method already holds it, so the mutex has to allow
    // recursive locking.
    if (element* e = get(key))
        e->show(full, out);
    else
        out << "error: no element with the key '" << key << "'\n";
}

int agent::size_on_disk() { return bytes_read_; }

int agent::do_open(char const* path, int flags, unsigned int mode) {
    return ::open(path, flags, mode);
}
int agent::do_close(int fd) { return ::close(fd); }
int agent::do_read(int fd, char* buffer, int size) {
    return static_cast<int>(::read(fd, buffer, static_cast<size_t>(size)));
}
int agent::do_write(int fd, char* buffer, int size) {
    return static_cast<int>(::write(fd, buffer, static_cast<size_t>(size)));
}
int agent::do_fsync(int fd) { return ::fsync(fd); }
long agent::do_lseek(int fd, long offset, int whence) { return ::lseek(fd, offset, whence); }
int agent::do_unlink(char const* path) { return ::unlink(path); }

}  // namespace lum::configs
