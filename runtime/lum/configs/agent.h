// The configuration store: the registered elements in key order, the
// store's control record ("config-control", "ver=N") and the rotating
// store files "<base>.0" .. "<base>.<files-1>".
//
// A save writes a complete new generation into the next file of the ring
// and reads it back; only then does it count, and only then are the
// elements committed; a save that fails removes what it wrote.  A
// start-up loads the valid file of the highest version.  Versions run from
// 1 to highest_version (a file claiming more counts as the highest, one
// claiming 0 or less has none).  The save after the highest version
// starts again at 1, and it counts only once the ring's files of higher
// versions are removed, as they would win over it at the next start;
// until then they stay.  Store files are plain (236-byte records) or
// compressed (magic DC BA 22 88, the big-endian Adler-32 of the records,
// then a zlib stream of them).
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "lum/zlib/stream.h"

namespace lum::command { class shell; }

namespace lum::configs {

class store_image;

// "<base>.<i>", the name of one file of the ring.
class file_name {
public:
    explicit file_name(std::string const& base) : base_length_(base.size()), name_(base) {}
    char const* make(int i);
    char const* c_str() const { return name_.c_str(); }

private:
    size_t base_length_;
    std::string name_;
};

class agent {
public:
    // A store without shell commands.
    agent(std::string const& base, int files, int record_limit, bool create_path,
          bool buffered, bool compressed);
    // The daemon's store; its commands go under `node` of `shell`.
    agent(lum::command::shell& shell, std::string const& node, std::string const& base,
          int files, int record_limit, bool create_path, bool buffered, bool compressed);
    // Elements still registered are not touched: the agent must outlive them.
    virtual ~agent();
    agent(agent const&) = delete;
    agent& operator=(agent const&) = delete;

    // Registration (called by the elements themselves).  insert refuses
    // "config-control" and a key that is already registered.
    bool insert(element& e);
    void erase(element& e);
    // Moves a registered element to a new key; false, nothing changed,
    // when another element holds that key.
    bool rekey(element& e, char const* key);

    // The control element for "config-control", else the registered
    // element of that key, else null.
    element* get(char const* key);
    // Records a save writes: the registered elements and the control record.
    int get_lines();
    static constexpr int highest_version = 2147483647;
    int version();
    static int version(element const& e);

    bool modified(bool list, std::ostream& out);
    void show(bool full, std::ostream& out);
    void show(char const* key, bool full, std::ostream& out);

    // Loads the valid store file of the highest version.
    bool read(std::ostream& out, bool verbose);
    // Saves a new generation when anything is modified.  A dry run shows
    // what would be written and changes nothing.
    bool write(std::ostream& out, bool verbose, bool dry_run);
    // Loads a file given by name as modifications of the current store
    // (the saved values stay); the caller saves afterwards.  Every key of
    // the file is taken, password digests included: callers decide who may
    // import.
    bool import_config(char const* path, std::ostream& out, bool verbose);
    // Writes the current values to a file given by name; commits nothing.
    bool export_config(char const* path, bool compress, std::ostream& out, bool verbose,
                       bool dry_run);

    static bool make_base_path(char const* path);

    std::string const& base() const { return base_; }
    int current_index() const { return current_index_; }
    int record_limit() const { return record_limit_; }
    lum::command::shell* shell() const { return shell_; }
    std::string const& command_node() const { return node_; }

    virtual int size_on_disk();

    // The store's lock: held for a whole save, load, import or export, and
    // by every change of a registered element's value, whichever thread
    // makes it.  A component holds it around reads of several records
    // that must come from one generation.
    lum::os::mutex& mutex() { return mutex_; }

protected:
    // Every access to the store's own files goes through these, so a store
    // could live elsewhere (and tests can cut the power at any one).
    virtual int do_open(char const* path, int flags, unsigned int mode);
    virtual int do_close(int fd);
    virtual int do_read(int fd, char* buffer, int size);
    virtual int do_write(int fd, char* buffer, int size);
    virtual int do_fsync(int fd);
    virtual long do_lseek(int fd, long offset, int whence);
    virtual int do_unlink(char const* path);

private:
    struct ltstr {
        using is_transparent = void;
        bool operator()(element const* a, element const* b) const;
        bool operator()(element const* a, char const* b) const;
        bool operator()(char const* a, element const* b) const;
    };
    // The registered elements sorted by key, at most one per key.  An
    // array, not a tree: loads and saves walk it from end to end, and a
    // walk over thousands of tree nodes scattered on the heap stalls on
    // each one; a registration only moves the pointers after it.  Nothing
    // may register or leave while a walk runs (the agent's mutex keeps
    // other threads out).
    class element_set {
    public:
        using iterator = std::vector<element*>::iterator;
        iterator begin() { return items_.begin(); }
        iterator end() { return items_.end(); }
        size_t size() const { return items_.size(); }
        element* operator[](size_t i) const { return items_[i]; }
        // The element of that key, or end().
        iterator find(char const* key);
        // False, nothing changed, when an element of that key is there.
        std::pair<iterator, bool> insert(element* e);
        void erase(iterator it) { items_.erase(it); }

    private:
        std::vector<element*> items_;
    };
    struct io;

    // `external`: a file given by name, reached through the system calls
    // and loaded as modifications (saved values kept); otherwise one of
    // the store's own files, reached through do_open .. do_lseek.

    // Writes `control`'s record and every element's current value.
    bool write_file(char const* path, bool external, element const& control,
                    std::ostream& out, bool verbose, bool dry_run);
    bool write_compressed_file(char const* path, bool external, element const& control,
                               std::ostream& out, bool verbose, bool dry_run);
    bool write_generation(char const* path, bool external, bool compress,
                          element const& control, std::ostream& out, bool verbose,
                          bool dry_run);
    // A whole file into memory, its form and size checked; no element changes.
    bool read_image(char const* path, bool external, store_image& img, std::ostream& out,
                    bool verbose);
    // The version a store file's first record claims; 0 when none.
    int probe_version(char const* path, std::ostream& out, bool verbose);
    // Offers an image's records to `control` and the elements; answers how
    // many records registered elements took (or passed, with check_only).
    int offer_records(store_image const& img, bool external, element& control,
                      std::ostream& out, bool verbose, bool check_only);
    // After a save that started the versions again: removes the ring's
    // files (all but `kept`) that claim a version above `version`.
    bool remove_higher_generations(int kept, int version, std::ostream& out);
    // Puts the directory entry of `path` on the medium.
    bool sync_fs(std::string const& path, bool external);
    void echo_written(std::ostream& out, int number, char const* record) const;
    void commit_all();

    lum::command::shell* shell_ = nullptr;
    std::string node_;
    element* control_ = nullptr;
    std::string base_;
    int current_index_ = 0;
    // The versions started again at 1; files of higher ones may be left.
    bool renumbered_ = false;
    int bytes_read_ = 0;
    int files_;
    int record_limit_;
    bool buffered_;
    bool compressed_;
    lum::zlib::stream deflater_;
    lum::zlib::stream inflater_;
    element_set elements_;
    lum::os::mutex mutex_;
};

}  // namespace lum::configs
