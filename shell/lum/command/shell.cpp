/*
 * Finds and runs the command a line names, and runs a session that reads such lines on its own
 * thread. The prototype builds the command tree; copies share it through tree_ and its mutex,
 * while environment, identity and input belong to each shell. In a session a line goes from the
 * editor through reader to execute, which splits it, searches the directories, checks the rights,
 * invokes the command and writes the prompt. A session starts with the execute that takes an
 * input; terminate or the destructor ends that input first and then stops the thread.
 */
#include "lum/command/shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <list>
#include <optional>
#include <vector>

#include "lum/command/builtins.h"
#include "lum/command/history_cmd.h"
#include "lum/command/line_editor.h"
#include "lum/command/node.h"
#include "lum/command/terminal/in.h"
#include "lum/os/delay.h"
#include "lum/os/line_queue.h"

namespace lum::command {

// Counted up before use, so the first shell made gets instance 0.
int shell::shell_instances = -1;

struct shell::shared_tree {
    lum::os::mutex mutex{false};
    node root{""};
    node bin{"bin"};
    std::list<std::unique_ptr<node>> made;  // by mknode
    std::unique_ptr<builtins> built_ins;
    std::vector<std::shared_ptr<void>> commands;  // by insert_command
    std::list<std::unique_ptr<lum::acl::acl>> acls;  // by create_acl

    ~shared_tree() {
        // Emptied from the root down while every directory still exists;
        // then the members go in any order.
        lum::os::mutex_guard g(mutex);
        root.clear();
        made.clear();
        commands.clear();
        acls.clear();
    }
};

namespace {

constexpr int line_size = 256;
constexpr int history_slots = 20;
constexpr unsigned long reader_poll_us = 100000;
char const* const history_directory = "/bin";

// Copies text into the work array, cut to the room left.
int append(char (&work)[text_size], int used, char const* text) {
    while (*text && used < text_size - 1)
        work[used++] = *text++;
    work[used] = '\0';
    return used;
}

}  // namespace

shell::shell(unsigned uid, std::string const& home, std::ostream& out)
    : out_(&out),
      tree_(std::make_shared<shared_tree>()),
      prototype_(true),
      instance_counter_(&shell_instances) {
    // The environment is filled before the work on the tree because a path lookup reads CWD, and
    // bin has to be in the root before the history command can be inserted at "/bin".
    context_.uid = uid;
    environment_["PATH"] = "/bin";
    environment_["HOME"] = home;
    environment_["CWD"] = home;
    environment_["PS1"] = "$ ";
    environment_["SHELL"] = "tsh";
    tree_->root.insert(tree_->bin);
    tree_->built_ins = std::make_unique<builtins>(*this);
    tree_->built_ins->insert(&tree_->bin);
    // One history command for every session: it lists the history of the
    // shell that runs it.
    insert_history_cmd(*this, history_directory);
    {
        lum::os::mutex_guard g(tree_->mutex);
        instance_ = ++*instance_counter_;
    }
    set_ppid();
}

shell::shell(shell const& prototype)
    : out_(prototype.out_),
      tree_(prototype.tree_),
      environment_(prototype.environment_),
      prototype_(false),
      instance_counter_(prototype.instance_counter_) {
    // The context stays new: a copy holds no rights until a login.
    environment_.erase("USER");
    {
        lum::os::mutex_guard g(tree_->mutex);
        instance_ = ++*instance_counter_;
    }
    set_ppid();
}

// The reader thread uses the members, so it has to be stopped before they are destroyed.
shell::~shell() { end_session(); }

// Instance 0 of the prototype gives a dash, seven spaces and 0; instance 1 of a copy gives 1 and
// seven spaces.
void shell::set_ppid() {
    char text[32];
    std::snprintf(text, sizeof text, prototype_ ? "-%8d" : "%-8d", instance_);
    environment_["PPID"] = text;
}

lum::os::mutex& shell::tree_mutex() { return tree_->mutex; }

void shell::keep(std::shared_ptr<void> object) {
    lum::os::mutex_guard g(tree_->mutex);
    tree_->commands.push_back(std::move(object));
}

// ---------------------------------------------------------------- running

bool shell::execute(char const* line, bool quiet) {
    // The words lie in this shell's own buffers, so a command's argv holds only until the next
    // execute on the same shell.
    int const argc = parse_line(line, *out_, argument_text_, arguments_);
    bool result = false;
    char const* reason = "No such command";
    char const* name = "";
    if (argc > 0) {
        char* const word = arguments_[0];
        char* const slash = std::strrchr(word, '/');
        // A command word with a directory names that one directory, ':'
        // and all; otherwise PATH lists the directories.
        std::string search;
        char separator = ':';
        // "/bin/ls" is split into the directory "/bin" and the name "ls"; with no separator the
        // loop below makes a single pass.
        if (slash && slash != word) {
            search.assign(word, slash - word);
            separator = '\0';
            name = slash + 1;
        } else {
            search = environ_get("PATH").substr(0, text_size - 1);
            name = word;
        }
        item* command = nullptr;
        {
            // The lock covers the search and the rights check but is released before the command
            // is invoked, so a command can take it itself.
            lum::os::mutex_guard g(tree_->mutex);
            std::size_t start = 0;
            // For "/bin:/opt", of length 9, start goes 0, 5, 10: once end is the length, start
            // passes it and the loop ends.
            while (start <= search.size()) {
                std::size_t end = separator ? search.find(separator, start) : std::string::npos;
                if (end == std::string::npos)
                    end = search.size();
                std::string const entry = search.substr(start, end - start);
                start = end + 1;
                node* dir = nullptr;
                item* found = nullptr;
                if (entry.empty() || !find(dir, entry.c_str()) || !dir->find(name, found))
                    continue;
                // A denial ends the search: a command of the same name in a later directory is not
                // tried.
                if (!command_allowed(*dir, *found, context_)) {
                    reason = "Permission denied";
                    break;
                }
                // Builds the full path, such as "/bin/ls", which becomes the command's argv[0];
                // append cuts it at 255 characters.
                int used = append(work_text_, 0, entry.c_str());
                used = append(work_text_, used, "/");
                append(work_text_, used, name);
                command = found;
                running_ = command;
                break;
            }
        }
        if (command) {
            // work_text_ also serves formatted_out, so argv[0] is good only until a prompt is
            // written.
            arguments_[0] = work_text_;
            // A handler that throws leaves no stale running command behind.
            struct finish {
                shell& sh;
                bool returned = false;
                ~finish() {
                    lum::os::mutex_guard g(sh.tree_->mutex);
                    // An exception or a cancellation leaves returned false, so only commands that
                    // came back are counted.
                    if (returned)
                        ++sh.commands_run_;
                    sh.running_ = nullptr;
                }
            } done{*this};
            command->invoke(*out_, *this, argc, arguments_);
            done.returned = true;
            result = true;
        }
    }
    if (!quiet && !terminated()) {
        if (!result && argc > 0)
            *out_ << environ_get("SHELL") << ": " << name << ": " << reason << "\n";
        // Looked up with find because environ_get would create an empty PS1 where none is set.
        auto const ps1 = environment_.find("PS1");
        if (ps1 != environment_.end())
            formatted_out(ps1->second.c_str());
    }
    out_->flush();
    return result;
}

bool shell::execute(std::shared_ptr<terminal::in> in, int priority, int stack) {
    if (editor_ || !in)
        return false;
    // The editor and the output flag have to be set before the thread starts, because reader uses
    // both. editor_ is not reset afterwards, so a shell carries at most one session in its life.
    editor_ = std::make_unique<line_editor>(std::move(in), line_size, history_slots);
    reader_session_output_ = lum::os::session_output::active();
    reader_.insert("ship", *this, &shell::reader, priority, stack, 0);
    return true;
}

void shell::reader() {
    // The session's commands write as the thread that started it does.
    std::optional<lum::os::session_output> own_output;
    if (reader_session_output_)
        own_output.emplace();
    // However the loop ends, cancellation included, the input is ended so
    // the session's pump stops too.
    struct end_input {
        line_editor* editor;
        ~end_input() { editor->terminate(); }
    } ending{editor_.get()};
    try {
        // Running an empty line writes the first prompt before any key is read.
        execute("", false);
        while (editor_) {
            char* line = nullptr;
            if (!editor_->read(*out_, line))
                break;
            execute(line, false);
            if (terminated())
                break;
        }
    } catch (abi::__forced_unwind&) {
        // glibc cancels a thread by unwinding its stack with this exception; swallowing it in the
        // last handler would abort the process.
        throw;
    } catch (shell_exit const& e) {
        if (e.code != 0)
            *out_ << "tsh: terminating: code: " << e.code << "\n";
    } catch (char const* text) {
        *out_ << "tsh: terminating: " << text << "\n";
    } catch (std::string const& text) {
        *out_ << "tsh: terminating: " << text << "\n";
    } catch (...) {
        // The session's end reaching a command that waits for a key is no
        // fault of the command.
        if (!terminated())
            *out_ << "tsh: terminating, error code is 'UHE'.\n";
    }
    out_->flush();
}

void shell::terminate() { end_session(); }

// Runs from terminate and from the destructor. Without an editor no thread was started, so there
// is nothing to stop.
void shell::end_session() {
    if (!editor_)
        return;
    // Ending the input first lets a reader that waits for a key come back by itself. The stop that
    // follows is given terminate_grace_, 3,000,000 microseconds or 3 seconds unless set otherwise.
    editor_->terminate();
    // A command that neither reads input nor returns is cancelled at its
    // next wait.
    lum::os::thread_stop(reader_, terminate_grace_, reader_poll_us);
}

bool shell::terminated() const { return editor_ && editor_->terminated(); }

void shell::redirect(std::ostream& out) { out_ = &out; }

void shell::set_auth_context(lum::acl::context& c) {
    context_ = c;
    environment_["USER"] = c.name;
}

// ---------------------------------------------------------------- environment

std::string& shell::environ_get(std::string const& name) { return environment_[name]; }

void shell::environ_set(std::string const& name, std::string const& value) {
    environment_[name] = value;
}

void shell::environ_unset(std::string const& name) { environment_.erase(name); }

// The tree keeps the list; the pointer stays good as long as a shell shares the tree.
lum::acl::acl* shell::create_acl() {
    lum::os::mutex_guard g(tree_->mutex);
    tree_->acls.push_back(std::make_unique<lum::acl::acl>());
    return tree_->acls.back().get();
}

// ---------------------------------------------------------------- input

int shell::check_char() { return editor_ ? editor_->check_char() : -1; }

int shell::get_char(unsigned long timeout) { return editor_ ? editor_->get_char(timeout) : -1; }

void shell::flush() {
    if (editor_)
        editor_->flush();
}

void shell::show_history() {
    if (editor_)
        editor_->show_history(*out_);
}

// ---------------------------------------------------------------- prompt

void shell::formatted_out(char const* format) {
    // With three commands run, the format "[\#] " becomes "[3] ". The result is gathered in
    // work_text_ and cut at 255 characters.
    int used = 0;
    work_text_[0] = '\0';
    for (char const* p = format; *p && used < text_size - 1; ++p) {
        if (*p != '\\' || p[1] == '\0') {
            work_text_[used++] = *p;
            work_text_[used] = '\0';
            continue;
        }
        // Holds the text of the escapes that have to be formatted; for the others produced points
        // at a literal or into the environment, and append copies it before the next round.
        char text[64] = "";
        char const* produced = text;
        switch (*++p) {
        case 'n': produced = "\n"; break;
        case 't': produced = "now"; break;
        case 's': produced = environ_get("SHELL").c_str(); break;
        case 'w': produced = environ_get("CWD").c_str(); break;
        case 'W': produced = basename(environ_get("CWD").c_str()); break;
        case 'u': produced = environ_get("USER").c_str(); break;
        case 'h':
            if (gethostname(text, sizeof text - 1) != 0)
                text[0] = '\0';
            // A host name that was cut may come without its NUL, so the last byte is set in either
            // case.
            text[sizeof text - 1] = '\0';
            break;
        case '#': std::snprintf(text, sizeof text, "%d", commands_run_); break;
        case '!': produced = "0"; break;
        case '\\': produced = "\\"; break;
        default: produced = ""; break;
        }
        used = append(work_text_, used, produced);
    }
    *out_ << work_text_;
}

// Answers a pointer into path, not a copy: "/usr/bin" gives "bin", while "/" and "/bin" come back
// whole.
char const* shell::basename(char const* path) {
    if (!path)
        return nullptr;
    char const* slash = std::strrchr(path, '/');
    if (!slash || slash == path)
        return path;
    return slash + 1;
}

// ---------------------------------------------------------------- tree

tree shell::paths() { return tree(tree_->root, tree_->mutex, environ_get("CWD"), context_); }

bool shell::find(node*& out, char const* path) { return paths().find(out, path); }

// New directories go into the shared tree's made list, so they can outlast the session that makes
// them.
bool shell::mknode(char const* path, bool parents) {
    return paths().mknode(path, parents, tree_->made);
}

bool shell::insert(node& n, char const* path) { return paths().insert(n, path); }

bool shell::insert(item& i, char const* path) { return paths().insert(i, path); }

bool shell::set_node_acl(char const* path, lum::acl::acl* list) {
    return paths().set_node_acl(path, list);
}

bool shell::set_item_acl(char const* path, lum::acl::acl* list) {
    return paths().set_item_acl(path, list);
}

bool shell::access_allowed(lum::acl::permissions wanted) {
    return running_ && running_->access_allowed(context_, wanted);
}

bool shell::reachable(node& dir, lum::acl::permissions wanted) {
    lum::os::mutex_guard g(tree_->mutex);
    // The root has no parent, so only its own rights count.
    node const* above = dir.parent();
    return dir.access_allowed(context_, wanted) &&
           (!above || above->path_allowed(context_, lum::acl::perm_execute));
}

}  // namespace lum::command
