/* forward: the host's ports that reach the simulated device.
 *
 *   forward --pid-file FILE [udp:|tcp:]HOST:DEVICE...
 *
 * Listens on the host's 127.0.0.1:HOST (nowhere else) and relays each TCP
 * connection, or each UDP client's datagrams and their answers, to
 * 127.0.0.1:DEVICE inside the device whose first process FILE names
 * (sim/device's --pid-file, rewritten at each boot).
 *
 * A socket keeps the network namespace it was made in.  The listeners are
 * made first, on the host; then this process joins the
 * device's namespace, once per boot, and makes the device's side of every
 * connection there, so a connection costs one socket and no process.  A
 * new boot is seen at the next connection (the pid file changed); until
 * the first boot nothing is relayed, and no socket of the device's side
 * is ever made on the host.  One thread relays everything from one epoll
 * loop: TCP with splice through a pipe per direction, and an end of data
 * passed on at once (shutdown), so a client that reads until the close
 * sees the close when the device closes.
 *
 * Ends with its parent (sim/device), and on SIGTERM.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum {
    status_usage = 125,
    max_forwards = 16,
    listen_backlog = 128,
    /* UDP clients relayed at once, and how long an idle one is kept */
    max_sessions = 256,
    session_idle_s = 60,
    /* how often idle sessions are looked for, and the parent checked */
    housekeeping_ms = 5000,
    relay_chunk = 65536,
    events_at_once = 64,
};

/* What an epoll event is about: a forward's host socket, a UDP client's
 * socket of the device's side, or one end of a TCP connection. */
enum watch_kind { watch_forward, watch_session, watch_end };
struct watch {
    enum watch_kind kind;
};

struct forward {
    struct watch w;
    int udp;
    unsigned short host_port, device_port;
    int fd;  /* the host's listener or socket; -1 when it could not be had */
};

static struct forward forwards[max_forwards];
static int forward_count;
static char const* pid_file;

/* ---------------------------------------------------------------- device */

/* The boot this process has joined: the pid file as it was
 * seen then.  `boot` counts the joins. */
static struct {
    int joined;
    unsigned boot;
    dev_t file_dev;
    ino_t file_ino;
    struct timespec file_time;
    dev_t host_dev;  /* the host's network namespace */
    ino_t host_ino;
} device;

/* The pid of the device's first process, checked to be that: PID 1 of a
 * namespace of its own.  Answers the /proc folder opened, or -1. */
static int open_device_process(void) {
    FILE* f = fopen(pid_file, "re");
    if (!f)
        return -1;
    long pid = 0;
    int got = fscanf(f, "%ld", &pid);
    fclose(f);
    if (got != 1 || pid <= 1)
        return -1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld", pid);
    int dir = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    /* through the folder: the same process, or nothing if it has gone */
    int status = openat(dir, "status", O_RDONLY | O_CLOEXEC);
    FILE* s = status < 0 ? NULL : fdopen(status, "re");
    int first = 0;
    if (s) {
        char line[256];
        while (fgets(line, sizeof line, s))
            if (strncmp(line, "NSpid:", 6) == 0) {
                char* last = strrchr(line, '\t');
                first = last && last != line + 6 && strtol(last + 1, NULL, 10) == 1;
                break;
            }
        fclose(s);
    } else if (status >= 0) {
        close(status);
    }
    if (!first) {
        close(dir);
        return -1;
    }
    return dir;
}

/* Joins the network namespace of the boot that the pid file names now,
 * when that is another than the one joined.  True when this process
 * is in a device's namespace (the current boot's, or the one before when
 * the new one cannot be joined yet). */
static int follow_device(void) {
    struct stat st;
    if (stat(pid_file, &st) != 0)
        return device.joined;
    if (device.joined && st.st_dev == device.file_dev && st.st_ino == device.file_ino &&
        st.st_mtim.tv_sec == device.file_time.tv_sec &&
        st.st_mtim.tv_nsec == device.file_time.tv_nsec)
        return 1;
    int dir = open_device_process();
    if (dir < 0)
        return device.joined;
    int ns = openat(dir, "ns/net", O_RDONLY | O_CLOEXEC);
    close(dir);
    struct stat nst;
    if (ns < 0)
        return device.joined;
    if (fstat(ns, &nst) != 0 || (nst.st_dev == device.host_dev && nst.st_ino == device.host_ino) ||
        setns(ns, CLONE_NEWNET) != 0) {
        close(ns);
        return device.joined;
    }
    close(ns);
    device.joined = 1;
    device.boot++;
    device.file_dev = st.st_dev;
    device.file_ino = st.st_ino;
    device.file_time = st.st_mtim;
    return 1;
}

static struct sockaddr_in loopback(unsigned short port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

/* ---------------------------------------------------------------- TCP */

enum { side_client, side_device };

struct connection;
struct end {
    struct watch w;
    struct connection* c;
    int side;
};

/* Direction d carries what end d sends to the other end, through pipe d. */
struct connection {
    int fd[2];
    int pipe[2][2];
    size_t queued[2];        /* bytes in pipe d */
    unsigned char eof[2];    /* end d has ended its data */
    unsigned char shut[2];   /* ... and the other end has been told */
    unsigned char watched[2];/* end d is in the epoll set */
    unsigned char connecting;
    unsigned char closed;
    struct end ends[2];
    struct connection* next_closed;
};

static int poller;
/* Closed in this round of events, freed after it: a later event of the
 * round may name them still. */
static struct connection* closed_connections;

static void close_connection(struct connection* c) {
    for (int d = 0; d < 2; ++d) {
        close(c->fd[d]);
        close(c->pipe[d][0]);
        close(c->pipe[d][1]);
    }
    c->closed = 1;
    c->next_closed = closed_connections;
    closed_connections = c;
}

static void free_closed(void) {
    while (closed_connections) {
        struct connection* c = closed_connections;
        closed_connections = c->next_closed;
        free(c);
    }
}

/* Moves what it can in direction d.  -1 when the connection failed. */
static int pump(struct connection* c, int d) {
    int const from = c->fd[d], to = c->fd[!d];
    if (c->connecting && d == side_device)
        return 0;
    for (;;) {
        if (c->queued[d]) {
            if (c->connecting)
                return 0;
            ssize_t m = splice(c->pipe[d][0], NULL, to, NULL, c->queued[d],
                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (m < 0)
                return errno == EAGAIN || errno == EINTR ? 0 : -1;
            c->queued[d] -= (size_t)m;
            continue;
        }
        if (c->eof[d]) {
            if (!c->shut[d]) {
                /* passed on at once: a client reading until the close */
                shutdown(to, SHUT_WR);
                c->shut[d] = 1;
            }
            return 0;
        }
        ssize_t n = splice(from, NULL, c->pipe[d][1], NULL, relay_chunk,
                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? 0 : -1;
        if (n == 0)
            c->eof[d] = 1;
        c->queued[d] = (size_t)n;
    }
}

/* End `side` waits to be read (its direction has room: the pipe is empty)
 * or written (the other direction has data queued, or it connects). */
static int watch_end_of(struct connection* c, int side) {
    unsigned events = 0;
    if (!c->eof[side] && !c->queued[side] && !(c->connecting && side == side_device))
        events |= EPOLLIN;
    if (c->queued[!side] || (c->connecting && side == side_device))
        events |= EPOLLOUT;
    struct epoll_event e = {.events = events, .data.ptr = &c->ends[side].w};
    if (!events && c->shut[!side]) {
        /* nothing more to read or write: its hang-up would keep waking */
        if (c->watched[side] && epoll_ctl(poller, EPOLL_CTL_DEL, c->fd[side], NULL) != 0)
            return -1;
        c->watched[side] = 0;
        return 0;
    }
    if (epoll_ctl(poller, c->watched[side] ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd[side], &e) != 0)
        return -1;
    c->watched[side] = 1;
    return 0;
}

/* Pumps both directions and watches what is left; ends the connection
 * when both directions have ended, or on a failure. */
static void advance(struct connection* c) {
    if (pump(c, side_client) != 0 || pump(c, side_device) != 0) {
        close_connection(c);
        return;
    }
    if (c->shut[side_client] && c->shut[side_device]) {
        close_connection(c);
        return;
    }
    if (watch_end_of(c, side_client) != 0 || watch_end_of(c, side_device) != 0)
        close_connection(c);
}

static void connected(struct connection* c) {
    int error = 0, one = 1;
    socklen_t length = sizeof error;
    if (getsockopt(c->fd[side_device], SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error) {
        /* nothing listens there (yet): the client sees the close */
        close_connection(c);
        return;
    }
    c->connecting = 0;
    /* the relay adds no waits of its own to small writes */
    setsockopt(c->fd[side_client], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(c->fd[side_device], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    advance(c);
}

static void end_event(struct end* e, unsigned events) {
    struct connection* c = e->c;
    if (c->closed)
        return;
    if (events & EPOLLERR) {
        close_connection(c);
        return;
    }
    if (c->connecting && e->side == side_device) {
        connected(c);
        return;
    }
    advance(c);
}

static void accept_one(struct forward const* f) {
    int client = accept4(f->fd, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0)
        return;
    int side = -1;
    if (follow_device())
        side = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct connection* c = side < 0 ? NULL : calloc(1, sizeof *c);
    if (!c) {
        if (side >= 0)
            close(side);
        close(client);
        return;
    }
    c->fd[side_client] = client;
    c->fd[side_device] = side;
    c->pipe[0][0] = c->pipe[0][1] = c->pipe[1][0] = c->pipe[1][1] = -1;
    for (int d = 0; d < 2; ++d) {
        c->ends[d] = (struct end){{watch_end}, c, d};
        if (pipe2(c->pipe[d], O_CLOEXEC | O_NONBLOCK) != 0) {
            close_connection(c);
            return;
        }
    }
    struct sockaddr_in to = loopback(f->device_port);
    if (connect(side, (struct sockaddr*)&to, sizeof to) == 0) {
        connected(c);
    } else if (errno == EINPROGRESS) {
        c->connecting = 1;
        advance(c);
    } else {
        close_connection(c);
    }
}

/* ---------------------------------------------------------------- UDP */

/* One client of a UDP forward: its address and the device's side. */
struct session {
    struct watch w;
    int fd;  /* -1: free */
    struct forward const* f;
    struct sockaddr_in client;
    unsigned boot;
    time_t last;  /* monotonic seconds */
};

static struct session sessions[max_sessions];

static time_t now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec;
}

static void end_session(struct session* s) {
    close(s->fd);
    s->fd = -1;
}

static struct session* find_session(struct forward const* f, struct sockaddr_in const* client) {
    for (int i = 0; i < max_sessions; ++i) {
        struct session* s = &sessions[i];
        if (s->fd < 0 || s->f != f)
            continue;
        if (s->boot != device.boot) {
            /* a socket of a boot gone */
            end_session(s);
            continue;
        }
        if (s->client.sin_port == client->sin_port &&
            s->client.sin_addr.s_addr == client->sin_addr.s_addr)
            return s;
    }
    return NULL;
}

static struct session* new_session(struct forward const* f, struct sockaddr_in const* client) {
    struct session* slot = NULL;
    for (int i = 0; i < max_sessions && (!slot || slot->fd >= 0); ++i)
        if (!slot || sessions[i].fd < 0 || sessions[i].last < slot->last)
            slot = &sessions[i];
    if (slot->fd >= 0)
        end_session(slot);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return NULL;
    struct sockaddr_in to = loopback(f->device_port);
    struct epoll_event e = {.events = EPOLLIN, .data.ptr = &slot->w};
    if (connect(fd, (struct sockaddr*)&to, sizeof to) != 0 ||
        epoll_ctl(poller, EPOLL_CTL_ADD, fd, &e) != 0) {
        close(fd);
        return NULL;
    }
    slot->fd = fd;
    slot->f = f;
    slot->client = *client;
    slot->boot = device.boot;
    return slot;
}

static char datagram[65536];

static void client_datagram(struct forward const* f) {
    struct sockaddr_in client;
    socklen_t length = sizeof client;
    ssize_t n = recvfrom(f->fd, datagram, sizeof datagram, MSG_DONTWAIT,
                         (struct sockaddr*)&client, &length);
    if (n < 0 || !follow_device())
        return;
    struct session* s = find_session(f, &client);
    if (!s)
        s = new_session(f, &client);
    if (!s)
        return;
    s->last = now_s();
    send(s->fd, datagram, (size_t)n, MSG_DONTWAIT);
}

static void device_datagram(struct session* s) {
    if (s->fd < 0)
        return;
    ssize_t n = recv(s->fd, datagram, sizeof datagram, MSG_DONTWAIT);
    if (n < 0)
        return;  /* refused: nothing listens there (yet) */
    s->last = now_s();
    sendto(s->f->fd, datagram, (size_t)n, MSG_DONTWAIT, (struct sockaddr const*)&s->client,
           sizeof s->client);
}

static void end_idle_sessions(void) {
    time_t const now = now_s();
    for (int i = 0; i < max_sessions; ++i)
        if (sessions[i].fd >= 0 && now - sessions[i].last > session_idle_s)
            end_session(&sessions[i]);
}

/* ---------------------------------------------------------------- main */

static void usage(void) {
    fputs("usage: forward --pid-file FILE [udp:|tcp:]HOSTPORT:DEVICEPORT...\n", stderr);
    exit(status_usage);
}

static int port_of(char const* text, char** end) {
    errno = 0;
    long v = strtol(text, end, 10);
    return errno || *end == text || v <= 0 || v > 65535 ? -1 : (int)v;
}

static void parse_forward(char const* text, struct forward* f) {
    f->udp = 0;
    if (strncmp(text, "udp:", 4) == 0) {
        f->udp = 1;
        text += 4;
    } else if (strncmp(text, "tcp:", 4) == 0) {
        text += 4;
    }
    char* end;
    int host = port_of(text, &end);
    if (host < 0 || *end != ':')
        usage();
    int inner = port_of(end + 1, &end);
    if (inner < 0 || *end != '\0')
        usage();
    f->host_port = (unsigned short)host;
    f->device_port = (unsigned short)inner;
}

static int listen_on(struct forward const* f) {
    int fd = socket(AF_INET, (f->udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    int one = 1;
    struct sockaddr_in at = loopback(f->host_port);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, (struct sockaddr*)&at, sizeof at) != 0 ||
        (!f->udp && listen(fd, listen_backlog) != 0)) {
        fprintf(stderr, "sim/device: cannot forward %s 127.0.0.1:%u: %s\n", f->udp ? "UDP" : "TCP",
                f->host_port, strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

int main(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[1], "--pid-file") != 0)
        usage();
    pid_file = argv[2];
    for (int i = 3; i < argc; ++i) {
        if (forward_count == max_forwards)
            usage();
        parse_forward(argv[i], &forwards[forward_count++]);
    }

    /* ends with sim/device, however that ends */
    pid_t const parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent || parent == 1)
        return 0;
    signal(SIGPIPE, SIG_IGN);

    struct stat host;
    if (stat("/proc/self/ns/net", &host) != 0) {
        perror("sim/device: /proc/self/ns/net");
        return status_usage;
    }
    device.host_dev = host.st_dev;
    device.host_ino = host.st_ino;

    poller = epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) {
        perror("sim/device: forward: epoll");
        return 1;
    }
    for (int i = 0; i < max_sessions; ++i)
        sessions[i] = (struct session){.w = {watch_session}, .fd = -1};
    int listening = 0;
    for (int i = 0; i < forward_count; ++i) {
        struct forward* f = &forwards[i];
        f->w.kind = watch_forward;
        f->fd = listen_on(f);
        struct epoll_event e = {.events = EPOLLIN, .data.ptr = &f->w};
        if (f->fd >= 0 && epoll_ctl(poller, EPOLL_CTL_ADD, f->fd, &e) != 0) {
            perror("sim/device: forward: epoll");
            return 1;
        }
        listening += f->fd >= 0;
    }
    if (!listening)
        return 1;

    time_t housekeeping = now_s();
    for (;;) {
        struct epoll_event events[events_at_once];
        int ready = epoll_wait(poller, events, events_at_once, housekeeping_ms);
        if (ready < 0 && errno != EINTR) {
            perror("sim/device: forward: epoll");
            return 1;
        }
        for (int i = 0; i < ready; ++i) {
            struct watch* w = events[i].data.ptr;
            if (w->kind == watch_end) {
                end_event((struct end*)w, events[i].events);
            } else if (w->kind == watch_session) {
                device_datagram((struct session*)w);
            } else {
                struct forward* f = (struct forward*)w;
                if (f->udp)
                    client_datagram(f);
                else
                    accept_one(f);
            }
        }
        free_closed();
        if (now_s() - housekeeping >= housekeeping_ms / 1000) {
            housekeeping = now_s();
            end_idle_sessions();
            if (getppid() != parent)
                return 0;
        }
    }
}
