// The SNMP agent's configuration: a table of raw snmpd.conf lines
// ("entries") kept in the configuration store, and the snmpd.conf written
// from it.
//
// An entry is one line of snmpd.conf, a keyword and its values
// ("syslocation Hall 3", "rocommunity public", "trap2sink 10.0.0.9").  It
// is stored in as many consecutive line records as it needs, 195
// characters each, the last holding the rest and the line break; a
// record holding a line break closes an entry.  Records:
//     "snmpd-conf-entries"       the number of line records in use
//     "snmpd-conf-0" ...         the line records, in table order
//     "snmpd-conf-use-loopback"  non-zero: listen on the loopback address only
//
// Entry numbers count from 1.  Every operation takes the table's mutex
// (recursive), so a caller may hold it around several of them, as the
// daemon does around build(); while it reads or writes the records it
// also holds the store's lock, so that it never meets a save or an
// import half done.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"

namespace lum::command {
class item;
class shell;
}  // namespace lum::command
namespace lum::web {
class asp_base;
class request;
class server;
}  // namespace lum::web
namespace lum::acl {
class acl;
}

namespace lum::snmp {

class config {
public:
    // Characters of an entry's text one line record holds.
    static constexpr int record_text = 195;
    // Line records a table may have.
    static constexpr int most_entries = 40;

    // The table on the daemon's store: its records are read and saved
    // with the rest of the store.  The file is `dir` + "/snmpd.conf";
    // `sysobjectid` is the dotted object identifier of the last line.
    // With `communities`, build() adds the default communities (see
    // set_default_communities) where the table has none.
    config(lum::configs::agent& agent, char const* dir, char const* sysobjectid,
           bool description_command, int max_entries, bool communities);
    // The same on a store of its own in `file` ("<file>.0", ...), plain
    // files.
    config(char const* dir, char const* sysobjectid, bool description_command, char const* file,
           int files, int record_limit, bool create_path, int max_entries, bool communities);
    virtual ~config();
    config(config const&) = delete;
    config& operator=(config const&) = delete;

    // The communities build() adds when no entry has the keyword
    // "rocommunity" (or "rwcommunity"); an empty one adds nothing.  The
    // product's settings give them; until they are set both are empty.
    void set_default_communities(std::string read_only, std::string read_write);

    // Called when the agent must re-read snmpd.conf (a shell or web
    // "reconfig").  Null until registered.
    void register_reconfig_handler(void (*handler)());
    void (*reconfig_handler() const)() { return reconfig_handler_; }

    // Writes snmpd.conf (mode 0600, through a temporary file renamed into
    // place: a failed write keeps the previous file), or with `print`
    // shows the table on standard output.  False when the file could not
    // be written.
    bool build(bool print);

    // The first entry whose text begins with `key` (over key's length),
    // or -1.  "trap2sink" also finds "trap2sinkX ...".
    int find(char const* key);
    // The first entry whose keyword is `keyword` itself (followed by a
    // blank, a tab, the line break or nothing), or -1.
    int find_keyword(char const* keyword);
    // Appends an entry.  False, nothing changed, when it does not fit or
    // holds a line break or a NUL.
    bool add(char const* text);
    bool add(std::string_view text);
    // Inserts an entry before entry `before` (1 .. the number of entries).
    // False, nothing changed, out of range, on a full table, or for a text
    // add() refuses.
    bool insert(int before, char const* text);
    bool insert(int before, std::string_view text);
    // Deletes an entry; out of range changes nothing.
    void del(int entry);
    // Replaces the entry whose keyword is `key` by "key value", appended
    // at the end; an empty value only deletes.  All or nothing: false,
    // nothing changed, when the new entry would not fit or holds a line
    // break or a NUL.
    bool modify(char const* key, std::string const& value);

    // The index of the entry's first record (entry 1 always gives 0), or
    // -1 when there is no such entry.
    int get_cfg_element(int entry);
    // The count record's number.
    unsigned cfg_elements_used();
    // The number of entries.
    int true_entries();

    // Stores the loopback interface's address (invalid: none).  True when
    // it changed and use-loopback is on, that is when snmpd.conf must be
    // written again.
    bool set_loopback_ip(lum::tcpip::address const& address);

    // Re-reads the table's own store; false on the daemon's store.
    bool read(std::ostream& out, bool verbose);

    // ---- the shell's commands (config_commands.cpp)

    // Makes the commands and puts them under `path` and `path`/expert,
    // each with `item_acl`, the nodes with `node_acl`.  False when a node
    // could not be made.
    bool register_commands(lum::command::shell& shell, std::string path,
                           lum::acl::acl* node_acl, lum::acl::acl* item_acl);
    void help(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void print(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void del(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void save(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void generic(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void exec_use_loopback(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void reconfig(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void exp_help(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void add(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void insert(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void mib_vars(std::ostream& out, lum::command::shell& sh, int argc, char** argv);

    // ---- the web pages' functions (config_web.cpp)

    // "snmpGetConfig" and "snmpSetConfig".
    void register_web(lum::web::server& server);
    bool config_get_handler(lum::web::request& r, int argc, char const** argv);
    bool config_set_handler(lum::web::request& r, int argc, char const** argv);
    // What the two answer; `may_write` is the caller's write right.  No
    // answer at all is nullopt.
    std::string web_get(bool may_write, int argc, char const** argv);
    std::optional<std::string> web_set(bool may_write, int argc, char const** argv);

    // How the web's "commit" saves the store: the daemon's own save
    // (mutex, managers, flash).  Without one the table's agent writes it.
    void set_save_routine(std::function<bool()> save) { save_routine_ = std::move(save); }

    // ---- reading the table whole, under its mutex

    // The entries' texts, line breaks included, in table order.
    std::vector<std::string> entry_texts();
    // The used line records' values and whether each begins an entry.
    struct record_view {
        std::string value;
        int entry;   // the entry it begins (from 1), 0 for a continuation
    };
    std::vector<record_view> records();
    std::string use_loopback_value();
    void set_use_loopback_value(char const* value);
    // Whether a text fits beside what the table holds, `freed` records
    // given back first.
    bool fits(std::string_view text, int freed = 0);
    // Records the entry takes; 0 for none.
    int span_of(int entry);
    bool owns_agent() const { return owned_agent_ != nullptr; }
    lum::configs::agent& store() { return agent_; }

    lum::os::mutex& mutex() { return mutex_; }
    std::string const& file_path() const { return file_; }
    int max_entries() const { return max_entries_; }
    // Whether the shell's "description" command is offered.
    bool description_command() const { return description_command_; }

private:
    // On `owned` when given, else on `agent`.
    config(std::unique_ptr<lum::configs::agent> owned, lum::configs::agent* agent, char const* dir,
           char const* sysobjectid, bool description_command, int max_entries, bool communities);

    struct entry {
        int first;   // index of its first record
        int span;    // records it takes
    };
    // The table's mutex, then the store's lock.
    class records_lock {
    public:
        explicit records_lock(config& table)
            : table_(table.mutex_), store_(table.agent_.mutex()) {}
        records_lock(records_lock const&) = delete;
        records_lock& operator=(records_lock const&) = delete;

    private:
        lum::os::mutex_guard table_;
        lum::os::mutex_guard store_;
    };
    void make_records();
    // The count record's number, never above the records that exist.
    int used();
    void set_used(int used);
    std::vector<entry> entries();
    std::string text_of(entry const& e);
    // Where the entry of that number begins, or -1.
    int first_record(int entry);
    // Records `text` takes (its line break included).
    static int records_needed(std::string_view text);
    static bool storable(std::string_view text);
    void write_records(int at, std::string_view text);
    bool use_loopback();
    // What build() adds where the table has no community.
    void add_default_communities();
    // snmpd.conf's text, or with `print` the table as build(true) shows it.
    std::string conf_text(bool print);
    bool write_file(std::string const& content);
    // The web's trap items.
    std::vector<int> trap_entries();
    std::string replace_trap(int argc, char const** argv);
    std::string edit_trap(unsigned index, std::string const& text);

    std::unique_ptr<lum::configs::agent> owned_agent_;
    lum::configs::agent& agent_;
    lum::os::mutex mutex_;
    std::string dir_;
    std::string file_;
    std::string sysobjectid_line_;
    bool description_command_;
    bool communities_;
    int max_entries_;
    std::unique_ptr<lum::configs::element> count_;
    std::vector<std::unique_ptr<lum::configs::element>> lines_;
    std::unique_ptr<lum::configs::element> use_loopback_;
    std::string default_read_only_;
    std::string default_read_write_;
    void (*reconfig_handler_)() = nullptr;
    // The commands' node; the items (help, print, delete, save, location,
    // contact, name, use-loopback, description, traps, rocomm, rwcomm,
    // expert help, add, insert, reconfig, mib), each null when not offered.
    std::string path_;
    std::array<std::unique_ptr<lum::command::item>, 17> items_;
    std::unique_ptr<lum::web::asp_base> get_binding_;
    std::unique_ptr<lum::web::asp_base> set_binding_;
    std::function<bool()> save_routine_;
    lum::tcpip::address loopback_;
};

}  // namespace lum::snmp
