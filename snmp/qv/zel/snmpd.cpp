/*
 * Runs a Net-SNMP agent on one detached thread of a larger process. setup_qv_zel_snmpd sets the
 * system texts and calls snmpd_init, whose thread enters task_starter, splits the option string
 * into argv and runs snmpd_main_task. That task configures the library, registers the modules,
 * reads the configuration, opens the transports and stays in serve until it is stopped. Other
 * threads steer the loop through atomics that it looks at on each pass. The order of the setup
 * calls matters: settings come before initialisation, and directives are registered before the
 * files are read.
 */
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "lum/os/delay.h"
#include "lum/os/error_lines.h"
#include "lum/os/thread.h"
#include "lum/snmp/config.h"
#include "lum/snmp/mib/notifications.h"
#include "lum/snmp/net_snmp.h"
#include "qv/zel/SNMP.h"
#include "qv/zel/system_texts.h"

// The library's standard modules (its module headers are not installed).
extern "C" {
void init_system_mib(void);
void init_sysORTable(void);
void init_at(void);
void init_ifTable(void);
void init_snmp_mib(void);
void init_icmp(void);
void init_ip(void);
void init_udp(void);
void init_vacm_vars(void);
}

namespace qv::zel::SNMP {

namespace {

constexpr char const* application = "snmpd";
constexpr char const* base_dir = "/var/tmp/snmp";
constexpr char const* base_etc_dir = "/var/tmp/snmp/etc";
constexpr mode_t dir_mode = 0755;
constexpr mode_t fallback_mode = 0664;
constexpr char const* fallback_text = "syslocation Not Configured\n";
constexpr char const* search_path = "/snmp/etc:/snmp/share:/snmp/lib";
constexpr char const* persistent_dir = "/snmp/data";
// make_task_arguments turns this into "snmpd", "-f" and "-L". No address is among them, so
// snmpd.conf or default_listening decides where the agent listens.
constexpr char const* daemon_options = "-f -L";
// One colon asks for an argument. The two after D make it optional, and it must then be attached:
// "-Dxyz" gives "xyz", a plain "-D" gives null. The "-:" makes the minus itself an option with an
// argument, which is how "--help" arrives as option '-' with "help".
constexpr char const* option_letters = "aAc:CdD::fhHI:l:LP:qrsS:UvV-:g:u:";
constexpr std::size_t longest_log_path = 4096;
constexpr int server_failure = 1;
constexpr char const* default_listening = "udp:161";   // IPv4 only

// The agent thread's stack.  The host's 64-bit libraries need more than
// the device's 60 KiB.
#ifdef LUM_DEVICE_BUILD
constexpr std::size_t agent_stack = 61440;
#else
constexpr std::size_t agent_stack = std::max<std::size_t>(61440, lum::os::host_stack_floor);
#endif

// It goes into tv_usec, so it has to stay below 1000000.
constexpr long pass_us = 500000;   // the loop looks at `reconfig` at least this often
// Counted in passes, not in time: an idle agent needs about five minutes (600 passes of half a
// second), a busy one gets there sooner.
constexpr int address_cache_ticks = 600;

// Process-wide state of the task (one agent per process).
std::atomic<int> reconfig{0};
// Cleared by stop_snmpd and not set again, so a stop that comes before serve is reached makes the
// loop end before its first pass.
std::atomic<int> running{1};
std::atomic<void (*)()> init_local_mib_vars{nullptr};
std::atomic<void (*)()> pass_hook{nullptr};
// Stays set after the task has returned, so the agent cannot be started a second time; just a
// failed thread creation clears it.
std::atomic<bool> started{false};
// True from the attaching of the notifications until the loop has ended.
std::atomic<bool> serving{false};
std::atomic<bool> ended{false};

// What the options chose.
struct task_options {
    std::string log_file = log_path;
    bool log_stderr = false;
    bool log_syslog = false;
    bool append_log = false;
    int syslog_facility = LOG_DAEMON;
    std::string pid_file;
    std::string user, group;
    bool print_directives = false;
    std::string addresses;   // from the command line
};

// What was logged before the process ends may wait this long for a
// console that does not drain.
constexpr unsigned long last_lines_wait_ms = 2000;

// Ends the whole process, not just the agent's thread. _exit writes out no buffers itself, so text
// still in cout, the line queues or stdio would be lost without the three steps before it.
void end_process(int status) {
    // The daemon's other threads run on: no exit handlers, no static
    // destructors, only what was logged written out.
    std::cout.flush();
    lum::os::line_queue::drain_all(last_lines_wait_ms);
    std::fflush(nullptr);
    ::_exit(status);
}

// Logged first, so that the line is among those end_process writes out.
void server_exit(int status) {
    snmp_log(LOG_ERR, "Server Exiting with code %d\n", status);
    end_process(status);
}

// Does not return; -h and --help end with status 1 as well, like a wrong option.
void usage(char const* program) {
    std::fprintf(stderr,
                 "usage: %s [OPTIONS] [LISTENING ADDRESSES]\n"
                 "  -a  log addresses          -A  append to the log file\n"
                 "  -c FILE  read FILE too     -C  no default configuration files\n"
                 "  -d  dump packets           -D[TOKENS]  debugging output\n"
                 "  -f  do not fork            -h, --help  this text\n"
                 "  -H  configuration directives understood\n"
                 "  -I LIST  (ignored)         -l FILE  log file\n"
                 "  -L  log to standard error  -P FILE  pid file\n"
                 "  -q  quick print            -r  no root access\n"
                 "  -s  log to syslog          -S d|i|0-7  syslog facility\n"
                 "  -U  leave the pid file     -v, --version  the library version\n"
                 "  -V  verbose                -g GID, -u UID  group and user\n"
                 "  --NAME=VALUE  a configuration directive\n",
                 program);
    end_process(1);
}

void version() {
    std::fprintf(stdout, "\nNET-SNMP version:  %s\n", netsnmp_get_version());
    end_process(0);
}

// Hands out a copy, because setting the addresses again replaces the library's string while
// reconfigure still needs the earlier value. Unset addresses come back as an empty string.
std::string listening_addresses() {
    char const* set = netsnmp_ds_get_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_PORTS);
    return set ? set : "";
}

// An empty list is stored as null, that is as unset, so listening_addresses and
// default_listening_addresses see it as not given.
void set_listening_addresses(std::string const& addresses) {
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_PORTS,
                          addresses.empty() ? nullptr : addresses.c_str());
}

// Where neither the command line nor snmpd.conf ("agentaddress") says:
// the library would add IPv6, which the firewall does not filter.
void default_listening_addresses() {
    // Has to run after the configuration is read: an "agentaddress" found there stays, and an
    // empty setting becomes "udp:161".
    if (listening_addresses().empty())
        set_listening_addresses(default_listening);
}

// Flips the stored value, so an option handled this way cancels itself when given twice.
void toggle(int store, int which) {
    netsnmp_ds_set_boolean(store, which, !netsnmp_ds_get_boolean(store, which));
}

bool syslog_facility(char letter, int& facility) {
    static int const local[] = {LOG_LOCAL0, LOG_LOCAL1, LOG_LOCAL2, LOG_LOCAL3,
                                LOG_LOCAL4, LOG_LOCAL5, LOG_LOCAL6, LOG_LOCAL7};
    switch (letter) {
    case 'd':
    case 'D':
        facility = LOG_DAEMON;
        return true;
    case 'i':
    case 'I':
        facility = LOG_INFO;
        return true;
    default:
        // The digit is the index into the table: '3' - '0' is 3, which gives LOG_LOCAL3. For an
        // unknown letter the caller's facility stays as it was.
        if (letter >= '0' && letter <= '7') {
            facility = local[letter - '0'];
            return true;
        }
        return false;
    }
}

// The stand-alone agent's options; -h, -H, -v and errors end the process.
void parse_options(int argc, char** argv, task_options& o) {
    // getopt keeps its place between calls.
    optind = 0;
    // Keeps getopt from printing its own messages; the default case below prints them.
    opterr = 0;
    int c;
    while ((c = ::getopt(argc, argv, option_letters)) != -1) {
        switch (c) {
        case 'a':
            // Besides the logging, a count above zero makes serve age the address cache.
            ++log_addresses;
            break;
        case 'A':
            o.append_log = true;
            break;
        case 'c':
            netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OPTIONALCONFIG, optarg);
            break;
        case 'C':
            netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
            break;
        case 'd':
            netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DUMP_PACKET, 1);
            netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_VERBOSE, 1);
            break;
        case 'D':
            debug_register_tokens(optarg);
            snmp_set_do_debugging(1);
            break;
        // Neither has an effect here: this code does not fork, and the module list is fixed in
        // init_agent_mib_modules.
        case 'f':
        case 'I':
            break;
        case 'h':
            usage(argv[0]);
            break;
        case 'H':
            o.print_directives = true;
            break;
        case 'l':
            // A path of exactly 4096 characters is still taken; one of 4097 ends the process.
            if (std::strlen(optarg) > longest_log_path) {
                std::fprintf(stderr, "%s: logfile path too long (limit %d chars)\n", argv[0],
                             static_cast<int>(longest_log_path));
                end_process(1);
            }
            o.log_file = optarg;
            break;
        case 'L':
            o.log_stderr = true;
            break;
        case 'P':
            o.pid_file = optarg;
            break;
        case 'q':
            netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
            break;
        case 'r':
            toggle(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_ROOT_ACCESS);
            break;
        case 's':
            o.log_syslog = true;
            break;
        case 'S':
            // Only the first character counts, so "3x" means the same as "3". For an unknown one
            // usage ends the process.
            if (!syslog_facility(optarg[0], o.syslog_facility)) {
                std::fprintf(stderr, "invalid syslog facility: -S%c\n", optarg[0]);
                usage(argv[0]);
            }
            break;
        case 'U':
            toggle(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_LEAVE_PIDFILE);
            break;
        case 'v':
            version();
            break;
        case 'V':
            netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_VERBOSE, 1);
            break;
        case 'g':
            o.group = optarg;
            break;
        case 'u':
            o.user = optarg;
            break;
        case '-':
            if (std::strcmp(optarg, "help") == 0)
                usage(argv[0]);
            if (std::strcmp(optarg, "version") == 0)
                version();
            // Neither help nor version, so it is a NAME=VALUE directive for the library to take
            // apart.
            handle_long_opt(optarg);
            break;
        default:
            // getopt leaves the letter it could not handle in optopt. X is missing from
            // option_letters and arrives here as unknown; S arrives when its argument is missing.
            if (optopt == 'X')
                std::fprintf(stderr, "%s: Illegal argument -X:AgentX support not compiled in.\n",
                             argv[0]);
            else if (optopt == 'S')
                std::fprintf(stderr, "no syslog facility specified\n");
            usage(argv[0]);
        }
    }
    // What follows the options are listening addresses.
    o.addresses = listening_addresses();
    // Appended with commas to what is already set: "udp:161" followed by the word "tcp:161" gives
    // "udp:161,tcp:161", and the first address of an empty list gets no comma.
    for (int i = optind; i < argc; ++i)
        o.addresses += (o.addresses.empty() ? "" : ",") + std::string(argv[i]);
    set_listening_addresses(o.addresses);
}

// The library's messages for standard error (-L) go through the
// process's queue for it: the agent never waits on a console that does
// not drain (one oversized request makes thousands of lines).
int to_standard_error(int, int, void* message, void*) {
    auto const* m = static_cast<snmp_log_message const*>(message);
    if (m && m->msg)
        lum::os::error_lines().push(m->msg);
    return SNMPERR_SUCCESS;
}

void log_to_standard_error() {
    // Registered once per process although start_logging runs again at each reconfiguration; a
    // second registration would print each message twice.
    static bool const registered = snmp_register_callback(SNMP_CALLBACK_LIBRARY,
                                                          SNMP_CALLBACK_LOGGING,
                                                          to_standard_error, nullptr) ==
                                   SNMPERR_SUCCESS;
    // Needed each time, because reconfigure switches the log targets off before it calls
    // start_logging.
    if (registered)
        snmp_enable_calllog();
}

// The targets are independent of each other and can be on together. Without -A the log file is
// emptied whenever it is opened, which includes each reconfiguration.
void start_logging(task_options const& o) {
    if (o.log_stderr)
        log_to_standard_error();
    if (!o.log_file.empty())
        snmp_enable_filelog(o.log_file.c_str(), o.append_log);
    if (o.log_syslog)
        snmp_enable_syslog_ident(application, o.syslog_facility);
}

// The library's settings, before its initialisation: its files are the
// agent's folders (never the host's /etc/snmp), its timers run from the
// loop (no SIGALRM), it loads no MIB files (the firmware has none) and
// does not log a line per request.
void library_settings() {
    std::string path = search_path;
    // With HOME set to /root the path becomes "/snmp/etc:/snmp/share:/snmp/lib:/root/.snmp".
    if (char const* home = std::getenv("HOME"))
        path += std::string(":") + home + "/.snmp";
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR, path.c_str());
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, persistent_dir);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    // The remembered line takes effect when the library reads its configuration, as if a file held
    // it.
    char no_mib_files[] = "mibs :";
    netsnmp_config_remember(no_mib_files);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID,
                           NETSNMP_DS_AGENT_DONT_LOG_TCPWRAPPERS_CONNECTS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT, -1);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_RETRIES, -1);
}

// The library's SMUX master would listen on TCP 199 for sub-agents that
// none of the agent's modules serves.
void leave_out_smux() {
    // The leading minus makes this a list of modules to leave out; the others stay in.
    char no_smux[] = "-smux";
    add_to_init_list(no_smux);
}

// The group comes before the user: once setuid has given up root, setgid would be refused. Both
// change the whole process, not only the agent's thread. A failed step is logged and does not end
// the agent.
void change_identity(task_options const& o) {
    if (!o.group.empty()) {
        char* end = nullptr;
        long gid = std::strtol(o.group.c_str(), &end, 10);
        // strtol stops at the first character that is no digit. "100" is used up completely and
        // taken as the number; "snmp" is not and is looked up by name. An unknown group becomes
        // -1, which the test below turns away before setgid.
        if (*end != '\0') {
            group const* g = ::getgrnam(o.group.c_str());
            gid = g ? static_cast<long>(g->gr_gid) : -1;
        }
        if (gid < 0 || ::setgid(static_cast<gid_t>(gid)) != 0)
            snmp_log_perror("setgid failed");
    }
    if (!o.user.empty()) {
        char* end = nullptr;
        long uid = std::strtol(o.user.c_str(), &end, 10);
        if (*end != '\0') {
            passwd const* p = ::getpwnam(o.user.c_str());
            if (!p) {
                std::fprintf(stderr, "Bad user id: %s\n", o.user.c_str());
                return;
            }
            uid = static_cast<long>(p->pw_uid);
        }
        if (::setuid(static_cast<uid_t>(uid)) != 0)
            snmp_log_perror("setuid failed");
    }
}

void write_pid_file(std::string const& path) {
    if (path.empty())
        return;
    // O_NOFOLLOW refuses a symbolic link as the file itself, and O_CLOEXEC keeps the descriptor
    // out of programs the process starts.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        snmp_log_perror(path.c_str());
        return;
    }
    std::string const text = std::to_string(::getpid()) + "\n";
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

// The library re-reads "agentaddress" but keeps its transports: when the
// addresses changed, they are opened again (the old ones when the new
// cannot be).
void listen_again(std::string const& before) {
    // Only the texts are compared, so another spelling of the same address also opens the
    // transports again.
    std::string const now = listening_addresses();
    if (now == before)
        return;
    // The old transports are closed first, because the new list may name a port they still hold,
    // as when "udp:161" becomes "udp:161,tcp:161".
    shutdown_master_agent();
    if (init_master_agent() == 0)
        return;
    snmp_log(LOG_ERR, "cannot listen on \"%s\", listening on \"%s\" again\n", now.c_str(),
             before.c_str());
    // Put back before the second attempt, since init_master_agent takes its addresses from this
    // setting.
    set_listening_addresses(before);
    if (init_master_agent() != 0)
        snmp_log(LOG_ERR, "cannot listen on \"%s\" either\n", before.c_str());
}

void reconfigure(task_options const& o) {
    snmp_log(LOG_INFO, "Reconfiguring daemon\n");
    // Closing and opening the log again makes a new file when the old one was moved away.
    snmp_disable_log();
    start_logging(o);
    snmp_log(LOG_INFO, "NET-SNMP version %s restarted\n", netsnmp_get_version());
    // Kept before the next call overwrites it: these are the addresses the transports are open on,
    // and listen_again returns to them when the new ones fail.
    std::string const listening = listening_addresses();
    // What snmpd.conf leaves unsaid is the command line's again.
    set_listening_addresses(o.addresses);
    texts::before_reading();
    update_config();
    texts::after_rereading();
    // Must come before the comparison in listen_again. An agent on the default would otherwise
    // compare "" with "udp:161" and open its transports again although nothing changed.
    default_listening_addresses();
    listen_again(listening);
    send_easy_trap(SNMP_TRAP_ENTERPRISESPECIFIC, 3);
}

// The library's external signal slots (never raised: the task installs no
// handlers, but the library's own code may schedule them).
void run_external_signals() {
    // Takes one scheduled call per slot and pass, so a slot with a count of 3 is worked off in
    // three passes.
    for (int i = 0; i < NUM_EXTERNAL_SIGS; ++i) {
        if (external_signal_scheduled[i] != 0) {
            --external_signal_scheduled[i];
            external_signal_handler[i](i);
        }
    }
}

// Owns the sets that select works on. The library's large sets can grow past FD_SETSIZE with
// storage of their own, so they need initialising and cleaning up, and a plain copy would share
// that storage.
class descriptor_sets {
public:
    descriptor_sets() {
        netsnmp_large_fd_set_init(&read, FD_SETSIZE);
        netsnmp_large_fd_set_init(&write, FD_SETSIZE);
        netsnmp_large_fd_set_init(&except, FD_SETSIZE);
    }
    ~descriptor_sets() {
        netsnmp_large_fd_set_cleanup(&read);
        netsnmp_large_fd_set_cleanup(&write);
        netsnmp_large_fd_set_cleanup(&except);
    }
    descriptor_sets(descriptor_sets const&) = delete;
    descriptor_sets& operator=(descriptor_sets const&) = delete;
    void clear() {
        NETSNMP_LARGE_FD_ZERO(&read);
        NETSNMP_LARGE_FD_ZERO(&write);
        NETSNMP_LARGE_FD_ZERO(&except);
    }

    netsnmp_large_fd_set read, write, except;
};

// Serves until `running` is cleared or select fails.
void serve(task_options const& o) {
    descriptor_sets sets;
    int ticks = 0;
    while (running.load()) {
        // Loaded once into a local, so the pointer tested is the one called even if set_pass_hook
        // stores null in between.
        if (auto hook = pass_hook.load())
            hook();
        // Reads and clears the flag in one step, before the work: requests that came in together
        // are served once, and one that arrives during reconfigure is kept for the next pass.
        if (reconfig.exchange(0) != 0)
            reconfigure(o);
        texts::apply_changed();
        run_external_signals();

        timeval timeout{0, pass_us};
        int numfds = 0, block = 0;
        // select overwrites the sets with its result, so they are emptied and filled anew on each
        // pass. The library's sessions and the external descriptors then go into the same read
        // set.
        sets.clear();
        snmp_select_info2(&numfds, &sets.read, &timeout, &block);
        // Never longer than a pass, whatever the library's timers say.
        if (block || timeout.tv_sec > 0 || timeout.tv_usec > pass_us)
            timeout = {0, pass_us};
        netsnmp_external_event_info2(&numfds, &sets.read, &sets.write, &sets.except);

        int count;
        for (;;) {
            // Linux writes the time left into the structure select is given, so each try gets a
            // fresh copy and an interrupted wait starts again at full length.
            timeval left = timeout;
            count = netsnmp_large_fd_set_select(numfds, &sets.read, &sets.write, &sets.except,
                                                &left);
            // An interrupted select is tried again unless a stop or a reconfiguration is wanted.
            // In that case count is -1 with errno EINTR, which the branches below pass over, and
            // the loop goes on to its next look at the flags.
            if (count >= 0 || errno != EINTR || !running.load() || reconfig.load() != 0)
                break;
        }
        if (count > 0) {
            snmp_read2(&sets.read);
            netsnmp_dispatch_external_events2(&count, &sets.read, &sets.write, &sets.except);
        } else if (count == 0) {
            snmp_timeout();
        } else if (errno != EINTR) {
            // Here serve returns with `running` still set, which is how snmpd_main_task tells this
            // end from a requested stop.
            snmp_log_perror("select");
            return;
        }
        if (log_addresses && ++ticks > address_cache_ticks) {
            netsnmp_addrcache_age();
            ticks = 0;
        }
        // Stands in for SIGALRM, which library_settings turned off; without this call the
        // library's timers would not fire.
        run_alarms();
        netsnmp_check_outstanding_agent_requests();
    }
}

void* task_starter(void* options) {
    ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    // The vector lives as long as the process.
    static task_arguments arguments;
    // Runs on the new thread, possibly after snmpd_init has returned, so the caller's option
    // string must still exist then. A string constant such as daemon_options does.
    arguments = make_task_arguments(static_cast<char const*>(options));
    int const code = snmpd_main_task(arguments.argc, arguments.argv.data());
    std::cout << "snmpd: returned, exit code = " << code << std::endl;
    // Set after the task has returned, so a stop_snmpd that sees it knows the library has been
    // shut down.
    ended = true;
    return nullptr;
}

}  // namespace

// The outer folder comes first, since mkdir makes one level. For a folder that is already there
// mkdir just fails, and the result is not looked at.
int setup_snmpd_paths() {
    ::mkdir(base_dir, dir_mode);
    ::mkdir(base_etc_dir, dir_mode);
    return 0;
}

// A conf_built of 0 means there is no built snmpd.conf, and a one-line file is written in its
// place. If that file cannot be opened, the error is printed and the agent is started all the
// same. Returns 1 when the thread was made, 0 otherwise.
int setup_qv_zel_snmpd(int conf_built, int priority, char const* description, char const* name) {
    if (conf_built == 0) {
        int fd = ::open(conf_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, fallback_mode);
        if (fd < 0) {
            char line[512];
            std::snprintf(line, sizeof line, "snmpd init: error: cannot open %s: %s\n", conf_path,
                          std::strerror(errno));
            std::cout << line << std::flush;
        } else {
            ssize_t ignored = ::write(fd, fallback_text, std::strlen(fallback_text));
            (void)ignored;
            ::close(fd);
        }
    }
    // In place before the thread can finish its first reading of snmpd.conf.
    set_system_text(system_text::contact, "");
    set_system_text(system_text::location, "");
    set_system_text(system_text::description, description);
    set_system_text(system_text::name, name);
    if (snmpd_init(priority, daemon_options) == 0) {
        std::cout << "SNMP agent failed to start\n" << std::flush;
        return 0;
    }
    return 1;
}

// The loop looks at the flag at least every half second; the wake spares
// the wait.
void qv_zel_snmpd_reconfig() {
    // The flag is stored before the wake; the other way round the agent could wake, find nothing
    // to do and wait out another pass.
    reconfig.store(1);
    lum::snmp::mib::notifications::wake_agent();
}

void qv_zel_snmpd_check(lum::snmp::config& table, lum::tcpip::address const& loopback) {
    // Held over both the change and the build, so other holders of this mutex do not see the new
    // address with the old file.
    lum::os::mutex_guard g(table.mutex());
    if (table.set_loopback_ip(loopback)) {
        table.build(false);
        qv_zel_snmpd_reconfig();
    }
}

// Splits at spaces only, without quoting; runs of spaces give no empty words, and null options
// leave just the program name. "-f -L" gives the characters "snmpd", "-f" and "-L", each with its
// terminator, starting at 0, 6 and 9. So argc is 3 and argv[3] is null.
task_arguments make_task_arguments(char const* options) {
    task_arguments a;
    std::string const text = options ? options : "";
    std::vector<std::size_t> starts;
    a.words.assign(application, application + std::strlen(application) + 1);
    starts.push_back(0);
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        starts.push_back(a.words.size());
        while (i < text.size() && text[i] != ' ')
            a.words.push_back(text[i++]);
        a.words.push_back('\0');
    }
    // The pointers are taken only now, because the buffer may have moved while it grew; until here
    // offsets stand for them.
    for (std::size_t start : starts)
        a.argv.push_back(a.words.data() + start);
    a.argc = static_cast<int>(starts.size());
    a.argv.push_back(nullptr);
    return a;
}

// Null takes the hook away. The hook runs on the agent's thread at the start of each pass, so a
// slow one delays the answers.
void set_pass_hook(void (*hook)()) { pass_hook.store(hook); }

bool agent_serving() { return serving.load(); }

// Waits at most wait_ms delays for the task to end. The loop is not woken, so it may take the rest
// of a half-second pass to notice, and a short wait can return false while the agent is still
// stopping. An agent that was not started counts as stopped.
bool stop_snmpd(unsigned long wait_ms) {
    running.store(0);
    for (unsigned long waited = 0; started.load() && !ended.load() && waited < wait_ms; ++waited)
        lum::os::delay(1000);
    return !started.load() || ended.load();
}

}  // namespace qv::zel::SNMP

using namespace qv::zel::SNMP;

// Read once, between init_agent and the library's own modules, so it has to be set before
// snmpd_init makes the thread.
void set_init_local_vars_handler(void (*hook)()) { init_local_mib_vars.store(hook); }

// The modules bring in their objects and directives, so this runs before init_snmp reads the
// configuration.
void init_agent_mib_modules() {
    init_system_mib();
    init_sysORTable();
    init_at();
    init_ifTable();   // the interfaces group of the library's Linux build
    init_snmp_mib();
    init_icmp();
    init_ip();
    init_udp();
    init_vacm_vars();
}

int snmpd_init(int priority, char const* options) {
    std::cout << "snmpd: starting\n" << std::flush;
    // Tests and sets in one step, so of two callers at the same time only one makes a thread.
    if (started.exchange(true)) {
        std::cout << "snmpd: create task failed: the agent runs already\n" << std::flush;
        return 0;
    }
    // Detached, since nobody joins the thread; its end shows in `ended`.
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attributes, agent_stack);
#ifdef LUM_DEVICE_BUILD
    sched_param scheduling{};
    // The policy and priority take effect only with PTHREAD_EXPLICIT_SCHED; otherwise the thread
    // would inherit its creator's.
    scheduling.sched_priority = standard_to_posix(priority);
    ::pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    ::pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
    ::pthread_attr_setschedparam(&attributes, &scheduling);
#else
    (void)priority;   // the host build runs every thread under the default policy
#endif
    pthread_t thread;
    int const rc = ::pthread_create(&thread, &attributes, task_starter,
                                    const_cast<char*>(options));
    ::pthread_attr_destroy(&attributes);
    if (rc != 0) {
        // Lets a later call try again.
        started = false;
        std::cout << "snmpd: create task failed: " << std::strerror(rc) << "\n" << std::flush;
        return 0;
    }
    return 1;
}

int snmpd_main_task(int argc, char** argv) {
    lum::snmp::mib::notifications::adopt_agent_thread();
    task_options o;
    library_settings();
    // After library_settings, so that an option can override what was set there.
    parse_options(argc, argv, o);
    start_logging(o);
    // A sub-agent only by its program's name.
    if (std::strstr(argv[0], "agentxd"))
        netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);

    leave_out_smux();
    init_agent(application);
    if (auto hook = init_local_mib_vars.load())
        hook();
    init_agent_mib_modules();
    texts::watch_directives();
    // Only now are the directives registered; before this point the list would lack those of the
    // modules.
    if (o.print_directives) {
        std::fprintf(stderr, "Configuration directives understood:\n");
        read_config_print_usage("  ");
        end_process(0);
    }
    texts::before_reading();
    init_snmp(application);
    texts::after_first_reading();
    default_listening_addresses();
    // A failure here ends the whole process, not just the agent.
    if (init_master_agent() != 0)
        server_exit(server_failure);

    snmp_store(application);
    send_easy_trap(SNMP_TRAP_COLDSTART, 0);
    write_pid_file(o.pid_file);
    // Comes after the transports and the pid file, because binding a port below 1024 such as 161
    // normally needs root.
    change_identity(o);
    snmp_log(LOG_INFO, "NET-SNMP version %s\n", netsnmp_get_version());
    netsnmp_addrcache_initialise();

    lum::snmp::mib::notifications::attach();
    serving = true;
    serve(o);
    serving = false;
    lum::snmp::mib::notifications::detach();

    if (!running.load())
        snmp_log(LOG_INFO, "Received TERM or STOP signal...  shutting down...\n");
    // Sent before snmp_shutdown, while there are still sessions to send it on.
    send_easy_trap(SNMP_TRAP_ENTERPRISESPECIFIC, 2);
    snmp_shutdown(application);
    // With -U the file stays behind.
    if (!o.pid_file.empty() &&
        !netsnmp_ds_get_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_LEAVE_PIDFILE))
        ::unlink(o.pid_file.c_str());
    return 0;
}
