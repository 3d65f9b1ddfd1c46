/* enter: the first steps of sim/device in one process.
 *
 *   enter [--pid-file FILE] STEP... -- COMMAND [ARGS...]
 *
 * Makes new mount, PID, UTS, IPC and network namespaces (this process
 * joins all but the PID one, the first process of the device all), forks
 * the device's first process, runs the STEPs in it in order (they lay out the device's
 * view of the system), then executes COMMAND as that process.  This process
 * waits for it and ends as it ends (its exit status, or the same signal),
 * holding SIGINT and SIGTERM back meanwhile; if this process dies, the
 * device's first process is killed, and with it the device.
 *
 * STEPs, each a word and a fixed number of arguments; a word starting with
 * "-" (as "-mount") lets the step fail without stopping:
 *   mount TYPE SOURCE TARGET OPTIONS   mount(8)-style options ("defaults"
 *                                      for none); the flags below are
 *                                      taken, the rest goes to the file
 *                                      system; a remount keeps the mount's
 *                                      other flags
 *   umount PATH                        lazily
 *   mkdir PATH                         with its parents, mode 0755
 *   rmdir PATH
 *   chmod MODE PATH                    octal
 *   node PATH MODE MAJOR MINOR         a character device
 *   symlink TARGET PATH
 *   newroot PATH                       a root of the device's own: a
 *                                      tmpfs mounted on PATH (an existing
 *                                      folder) gets every entry of the
 *                                      current root (folders and files
 *                                      bound, folders with their mounts,
 *                                      symbolic links copied; PATH itself
 *                                      an empty folder) and becomes the
 *                                      root, so
 *                                      entries made at "/" afterwards are
 *                                      the device's alone
 *   hostname NAME
 *   up INTERFACE                       sets the interface up
 *   drop CAPABILITIES                  takes them (comma-separated names
 *                                      as "sys_time") out of the bounding
 *                                      set: no process started later gets
 *                                      them
 *
 * Exports LUM_SIM_HOST_PIDNS, the PID namespace it was started in, so a
 * program can tell that it runs inside.
 * --pid-file names a file that gets the first process's pid (as seen from
 * here) once COMMAND runs.  Status 125 when anything before COMMAND fails.
 *
 * Each step used to be a command of its own, which cost a process per
 * mount and node; this is the same work in one.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

enum { status_failed = 125 };

static void fail(char const* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("sim/device: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    _exit(status_failed);
}

struct flag { char const* name; unsigned long set; };
static struct flag const flags[] = {
    {"ro", MS_RDONLY},     {"rw", 0},           {"nosuid", MS_NOSUID},
    {"nodev", MS_NODEV},   {"noexec", MS_NOEXEC}, {"bind", MS_BIND},
    {"rbind", MS_BIND | MS_REC}, {"rec", MS_REC}, {"private", MS_PRIVATE},
    {"remount", MS_REMOUNT}, {"defaults", 0},
};

/* Splits OPTIONS into mount flags and the file system's data. */
static unsigned long parse_options(char const* options, char* data, size_t size) {
    unsigned long set = 0;
    char copy[4096];
    snprintf(copy, sizeof copy, "%s", options);
    data[0] = '\0';
    for (char *save = NULL, *word = strtok_r(copy, ",", &save); word;
         word = strtok_r(NULL, ",", &save)) {
        size_t i = 0;
        while (i < sizeof flags / sizeof flags[0] && strcmp(flags[i].name, word) != 0)
            ++i;
        if (i < sizeof flags / sizeof flags[0]) {
            set |= flags[i].set;
            continue;
        }
        size_t used = strlen(data);
        if (used + strlen(word) + 2 > size)
            fail("mount options too long: %s", options);
        snprintf(data + used, size - used, "%s%s", used ? "," : "", word);
    }
    return set;
}

/* A bind remount sets every per-mount flag: keep the ones it does not name. */
static unsigned long kept_flags(char const* target) {
    struct statvfs st;
    if (statvfs(target, &st) != 0)
        return 0;
    unsigned long kept = 0;
    if (st.f_flag & ST_NOSUID) kept |= MS_NOSUID;
    if (st.f_flag & ST_NODEV) kept |= MS_NODEV;
    if (st.f_flag & ST_NOEXEC) kept |= MS_NOEXEC;
    if (st.f_flag & ST_NOATIME) kept |= MS_NOATIME;
    if (st.f_flag & ST_NODIRATIME) kept |= MS_NODIRATIME;
    if (st.f_flag & ST_RELATIME) kept |= MS_RELATIME;
    return kept;
}

static int do_mount(char** a) {
    char data[4096];
    unsigned long set = parse_options(a[3], data, sizeof data);
    if ((set & MS_REMOUNT) && (set & MS_BIND))
        set |= kept_flags(a[2]);
    char const* type = strcmp(a[0], "none") ? a[0] : NULL;
    char const* source = strcmp(a[1], "none") ? a[1] : NULL;
    return mount(source, a[2], type, set, data[0] ? data : NULL);
}

static int make_dirs(char const* path) {
    char p[4096];
    snprintf(p, sizeof p, "%s", path);
    for (char* s = strchr(p + 1, '/');; s = strchr(s + 1, '/')) {
        if (s)
            *s = '\0';
        if (mkdir(p, 0755) != 0 && errno != EEXIST)
            return -1;
        if (!s)
            return 0;
        *s = '/';
    }
}

static int set_up(char const* name) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    int rc = ioctl(fd, SIOCGIFFLAGS, &ifr);
    if (rc == 0) {
        ifr.ifr_flags |= IFF_UP;
        rc = ioctl(fd, SIOCSIFFLAGS, &ifr);
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return rc;
}

struct capability { char const* name; int number; };
static struct capability const capabilities[] = {
    {"sys_time", CAP_SYS_TIME},     {"sys_boot", CAP_SYS_BOOT},
    {"sys_module", CAP_SYS_MODULE}, {"sys_rawio", CAP_SYS_RAWIO},
};

static int drop(char const* names) {
    char copy[1024];
    snprintf(copy, sizeof copy, "%s", names);
    for (char *save = NULL, *word = strtok_r(copy, ",", &save); word;
         word = strtok_r(NULL, ",", &save)) {
        size_t i = 0;
        while (i < sizeof capabilities / sizeof capabilities[0] &&
               strcmp(capabilities[i].name, word) != 0)
            ++i;
        if (i == sizeof capabilities / sizeof capabilities[0]) {
            errno = EINVAL;
            return -1;
        }
        if (prctl(PR_CAPBSET_DROP, capabilities[i].number, 0, 0, 0) != 0)
            return -1;
    }
    return 0;
}

/* Copies one entry of the old root into the new one at `root`. */
static int copy_root_entry(char const* root, char const* name, char const* skip) {
    char from[4096], to[4096];
    snprintf(from, sizeof from, "/%s", name);
    snprintf(to, sizeof to, "%s/%s", root, name);
    struct stat st;
    if (lstat(from, &st) != 0)
        return -1;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(from, target, sizeof target - 1);
        if (n < 0)
            return -1;
        target[n] = '\0';
        return symlink(target, to);
    }
    if (S_ISDIR(st.st_mode)) {
        if (mkdir(to, st.st_mode & 07777) != 0)
            return -1;
        if (strcmp(from, skip) == 0)
            return 0;
    } else {
        int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        close(fd);
    }
    return mount(from, to, NULL, MS_BIND | MS_REC, NULL);
}

static int new_root(char const* path) {
    /* the working folder is found again at its path in the new root */
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        snprintf(cwd, sizeof cwd, "/");
    if (mount("sim-root", path, "tmpfs", MS_NOSUID, "mode=0755") != 0)
        return -1;
    DIR* dir = opendir("/");
    if (!dir)
        return -1;
    int rc = 0;
    for (struct dirent* e; rc == 0 && (e = readdir(dir));) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        rc = copy_root_entry(path, e->d_name, path);
    }
    closedir(dir);
    if (rc != 0)
        return -1;
    /* the old root goes away below the new one */
    char old[4096];
    snprintf(old, sizeof old, "%s/.sim-old-root", path);
    if (mkdir(old, 0700) != 0 || chdir(path) != 0 ||
        syscall(SYS_pivot_root, ".", ".sim-old-root") != 0 || chdir("/") != 0 ||
        umount2("/.sim-old-root", MNT_DETACH) != 0 || rmdir("/.sim-old-root") != 0)
        return -1;
    return chdir(cwd);
}

static int do_umount(char** a) { return umount2(a[0], MNT_DETACH); }
static int do_mkdir(char** a) { return make_dirs(a[0]); }
static int do_rmdir(char** a) { return rmdir(a[0]); }
static int do_chmod(char** a) { return chmod(a[1], (mode_t)strtoul(a[0], NULL, 8)); }
static int do_node(char** a) {
    mode_t mode = (mode_t)strtoul(a[1], NULL, 8);
    dev_t dev = makedev(strtoul(a[2], NULL, 10), strtoul(a[3], NULL, 10));
    /* mknod's mode is masked by the umask; chmod gives the one asked for */
    return mknod(a[0], S_IFCHR | mode, dev) == 0 ? chmod(a[0], mode) : -1;
}
static int do_symlink(char** a) { return symlink(a[0], a[1]); }
static int do_newroot(char** a) { return new_root(a[0]); }
static int do_hostname(char** a) { return sethostname(a[0], strlen(a[0])); }
static int do_up(char** a) { return set_up(a[0]); }
static int do_drop(char** a) { return drop(a[0]); }

struct step { char const* name; int args; int (*run)(char**); };
static struct step const steps[] = {
    {"mount", 4, do_mount}, {"umount", 1, do_umount}, {"mkdir", 1, do_mkdir},
    {"rmdir", 1, do_rmdir}, {"chmod", 2, do_chmod},   {"node", 4, do_node},
    {"symlink", 2, do_symlink}, {"newroot", 1, do_newroot},
    {"hostname", 1, do_hostname}, {"up", 1, do_up},
    {"drop", 1, do_drop},
};

/* Runs the steps from argv[i] up to "--"; answers the index of COMMAND. */
static int run_steps(int argc, char** argv, int i) {
    while (i < argc && strcmp(argv[i], "--") != 0) {
        char const* word = argv[i];
        int optional = word[0] == '-';
        word += optional;
        size_t s = 0;
        while (s < sizeof steps / sizeof steps[0] && strcmp(steps[s].name, word) != 0)
            ++s;
        if (s == sizeof steps / sizeof steps[0])
            fail("enter: unknown step '%s'", argv[i]);
        if (i + steps[s].args >= argc)
            fail("enter: step '%s' lacks arguments", word);
        char** a = argv + i + 1;
        if (steps[s].run(a) != 0 && !optional) {
            char said[8192];
            size_t n = (size_t)snprintf(said, sizeof said, "%s", word);
            for (int k = 0; k < steps[s].args && n < sizeof said; ++k)
                n += (size_t)snprintf(said + n, sizeof said - n, " %s", a[k]);
            fail("%s: %s", said, strerror(errno));
        }
        i += 1 + steps[s].args;
    }
    if (i + 1 >= argc)
        fail("enter: no command after the steps");
    return i + 1;
}

/* The file's folder, opened before the namespaces change this process's
 * view of the file system. */
struct pid_file { int dir; char name[4096]; };

static void open_pid_file(struct pid_file* f, char const* path) {
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", path);
    char* slash = strrchr(dir, '/');
    snprintf(f->name, sizeof f->name, "%s", slash ? slash + 1 : path);
    if (slash == dir)
        slash[1] = '\0';
    else if (slash)
        *slash = '\0';
    else
        snprintf(dir, sizeof dir, ".");
    f->dir = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (f->dir < 0)
        fail("cannot open %s for %s: %s", dir, path, strerror(errno));
}

static void write_pid_file(struct pid_file const* f, pid_t pid) {
    char temp[4200];
    snprintf(temp, sizeof temp, "%s.%d", f->name, (int)getpid());
    int fd = openat(f->dir, temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char text[32];
    int n = snprintf(text, sizeof text, "%d\n", (int)pid);
    if (fd < 0 || write(fd, text, (size_t)n) != n || close(fd) != 0 ||
        renameat(f->dir, temp, f->dir, f->name) != 0)
        fprintf(stderr, "sim/device: cannot write the pid file %s: %s\n", f->name, strerror(errno));
}

int main(int argc, char** argv) {
    struct pid_file pid_file = {-1, ""};
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "--pid-file") == 0) {
        open_pid_file(&pid_file, argv[i + 1]);
        i += 2;
    }

    char pidns[64];
    ssize_t n = readlink("/proc/self/ns/pid", pidns, sizeof pidns - 1);
    if (n <= 0)
        fail("cannot read /proc/self/ns/pid: %s", strerror(errno));
    pidns[n] = '\0';
    setenv("LUM_SIM_HOST_PIDNS", pidns, 1);

    if (unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWNET) != 0)
        fail("cannot create the device namespaces: %s", strerror(errno));

    sigset_t held, old;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigprocmask(SIG_BLOCK, &held, &old);

    /* closes when the command starts (or the child dies) */
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0)
        fail("pipe: %s", strerror(errno));

    pid_t child = fork();
    if (child < 0)
        fail("fork: %s", strerror(errno));
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &old, NULL);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(started[0]);
        int command = run_steps(argc, argv, i);
        execvp(argv[command], argv + command);
        fail("%s: %s", argv[command], strerror(errno));
    }

    close(started[1]);
    char byte;
    while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(started[0]);
    if (pid_file.dir >= 0)
        write_pid_file(&pid_file, child);

    int status;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            fail("waitpid: %s", strerror(errno));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        signal(sig, SIG_DFL);
        sigprocmask(SIG_SETMASK, &old, NULL);
        kill(getpid(), sig);
        return 128 + sig;
    }
    return WEXITSTATUS(status);
}
