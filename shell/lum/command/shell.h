// The tsh command interpreter: one prototype made at start-up that owns the
// command tree, and one copy per interactive session with its own
// environment, identity, output, line editor and reader thread "ship".
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "lum/acl/acl.h"
#include "lum/command/parser.h"
#include "lum/command/tree.h"
#include "lum/os/mutex.h"
#include "lum/os/thread.h"

namespace lum::command {

class line_editor;
namespace terminal {
class in;
}

struct ltstr {
    bool operator()(std::string const& a, std::string const& b) const { return a < b; }
};

using environment = std::map<std::string, std::string, ltstr>;

// Thrown to end a session; `exit` throws it with code 0.
struct shell_exit {
    int code;
};

class shell {
public:
    // The prototype, acting for uid.
    shell(unsigned uid, std::string const& home, std::ostream& out);
    // A session's copy: shares the tree, has its own environment and
    // starts with no rights until set_auth_context gives it a login's.
    shell(shell const& prototype);
    shell& operator=(shell const&) = delete;
    virtual ~shell();

    // Parses and runs one line; true when a command ran.
    virtual bool execute(char const* line, bool quiet);
    // Starts the session's reader thread on in; false when one was started.
    // The session's editor shares the input, so it stays usable for as
    // long as the shell needs it, whichever of the two goes first.
    virtual bool execute(std::shared_ptr<terminal::in> in, int priority, int stack);
    // Ends the session's input and waits for its reader thread, at most
    // the grace time before a command that keeps running is cancelled.
    virtual void terminate();
    virtual bool mknode(char const* path, bool parents);
    virtual bool insert(node& n, char const* path);
    virtual bool insert(item& i, char const* path);

    // Inserts a command object's `item` into the directory path names;
    // the command tree then owns the object.  A failed insert frees it.
    template <typename T>
    bool insert_command(std::unique_ptr<T> command, char const* path) {
        if (!insert(command->item, path))
            return false;
        keep(std::shared_ptr<void>(std::move(command)));
        return true;
    }

    // True once a started session's input has been terminated.
    bool terminated() const;
    void redirect(std::ostream& out);
    std::ostream& output() { return *out_; }
    void set_auth_context(lum::acl::context& c);
    lum::acl::context& context() { return context_; }

    std::string& environ_get(std::string const& name);
    void environ_set(std::string const& name, std::string const& value);
    void environ_unset(std::string const& name);
    environment& variables() { return environment_; }

    lum::acl::acl* create_acl();

    // The session's input for commands that ask the user; -1 without one.
    int check_char();
    int get_char(unsigned long timeout);
    void flush();
    void show_history();

    // Writes the prompt expansion of format.
    void formatted_out(char const* format);
    static char const* basename(char const* path);

    // The command tree, addressed by path.
    bool find(node*& out, char const* path);
    bool set_node_acl(char const* path, lum::acl::acl* list);
    bool set_item_acl(char const* path, lum::acl::acl* list);
    // For a running command: whether the caller holds wanted on it.
    bool access_allowed(lum::acl::permissions wanted);
    // Whether the caller holds wanted on dir and may pass (execute) every
    // directory above it.
    bool reachable(node& dir, lum::acl::permissions wanted);
    lum::os::mutex& tree_mutex();

    int commands_run() const { return commands_run_; }
    int instance() const { return instance_; }
    // How long terminate waits for a running command (microseconds).
    void set_terminate_grace(unsigned long us) { terminate_grace_ = us; }

    static int shell_instances;

private:
    // The command tree with everything that lives as long as it: shared by
    // the prototype and its copies, freed with the last of them.
    struct shared_tree;

    void reader();
    // The tree as this shell sees it: its CWD and its identity.
    tree paths();
    void set_ppid();
    void end_session();
    void keep(std::shared_ptr<void> object);

    std::ostream* out_;
    std::shared_ptr<shared_tree> tree_;
    environment environment_;
    bool const prototype_;
    lum::acl::context context_;
    lum::os::thread<shell> reader_;
    // The thread that started the session waits for its output on the
    // console (lum::os::session_output): so does the reader.
    bool reader_session_output_ = false;
    std::unique_ptr<line_editor> editor_;  // null until a session starts
    char* arguments_[max_words];
    char argument_text_[text_size];
    char work_text_[text_size];
    int commands_run_ = 0;
    item* running_ = nullptr;
    int* instance_counter_;
    int instance_;
    unsigned long terminate_grace_ = 3000000;
};

// Ask the user through sh's session input, waiting at most timeout
// microseconds per key (0: no limit).  False on a time-out or the end of
// the input.
bool user_yes_no(std::ostream& out, shell& sh, unsigned long timeout, bool& answer);
bool user_number(std::ostream& out, shell& sh, unsigned long timeout, int& value, int min,
                 int max);
bool user_string(std::ostream& out, shell& sh, unsigned long timeout, std::string& text,
                 bool echo, int max);

}  // namespace lum::command
