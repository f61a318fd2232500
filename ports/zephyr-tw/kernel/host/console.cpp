// The simulator's console channel: standard input and output, or a pseudo-
// terminal that any serial terminal program can open. A receive thread plays
// the receive interrupt: it queues what arrives and calls the receive hook with
// interrupts masked. End of input on standard input detaches the console; on a
// pseudo-terminal the console is attached while a program holds it open.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "ports/zephyr-tw/kernel/host/host.h"
#include "ports/zephyr-tw/kernel/host/host_internal.h"
#include "ports/zephyr-tw/kernel/kernel.h"

// Under the interrupt lock. Never destroyed: the receive thread may still run
// while the process exits.
static std::deque<uint8_t> *rx_queue = new std::deque<uint8_t>;
static void (*rx_hook)(uint8_t byte);

static std::atomic<bool> input_ended;
static bool started;
static int in_fd = -1;
static int out_fd = STDOUT_FILENO;

// With a pseudo-terminal: whether a program has its other end open.
static bool use_pty;
static std::atomic<bool> pty_client;

// The terminal in raw mode, and how to put it back.
static std::atomic<int> raw_fd{-1};
static termios saved_termios;
static dev_t raw_rdev;

static constexpr int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
static struct sigaction old_actions[NSIG];

void host_write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += n;
        len -= (size_t)n;
    }
}

bool host_console_is_raw_tty(int fd) {
    if (raw_fd.load() < 0 || !isatty(fd)) {
        return false;
    }
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_rdev == raw_rdev;
}

// Async-signal-safe: only tcsetattr and an atomic exchange.
void k_host_console_restore(void) {
    int fd = raw_fd.exchange(-1);
    if (fd >= 0) {
        tcsetattr(fd, TCSANOW, &saved_termios);
    }
}

// Puts the terminal back, then hands the signal to whoever had it before (the
// default action, or the sanitiser's report). A fault re-occurs on return and
// meets the old handler; any other signal is raised again for it.
static void on_fatal_signal(int sig) {
    int saved_errno = errno;
    k_host_console_restore();
    sigaction(sig, &old_actions[sig], nullptr);
    if (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL) {
        raise(sig);
    }
    errno = saved_errno;
}

static void enter_raw_mode(int fd) {
    termios raw;
    if (tcgetattr(fd, &saved_termios) != 0) {
        return;
    }
    struct stat st;
    fstat(fd, &st);
    raw_rdev = st.st_rdev;
    raw = saved_termios;
    cfmakeraw(&raw);
    raw_fd = fd;
    atexit(k_host_console_restore);
    for (int sig : fatal_signals) {
        struct sigaction action = {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        struct sigaction old;
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN && (old.sa_flags & SA_SIGINFO) == 0) {
            continue;
        }
        old_actions[sig] = old;
        sigaction(sig, &action, nullptr);
    }
    tcsetattr(fd, TCSANOW, &raw);
}

void k_host_console_receive(const uint8_t *data, size_t len) {
    unsigned key = k_irq_lock();
    for (size_t i = 0; i < len; i++) {
        rx_queue->push_back(data[i]);
        if (rx_hook != nullptr) {
            rx_hook(data[i]);
        }
    }
    k_irq_unlock(key);
    k_wake_post();
}

void k_host_console_hangup(void) {
    input_ended = true;
    k_wake_post();
}

void k_host_console_reset(void) {
    unsigned key = k_irq_lock();
    rx_queue->clear();
    input_ended = false;
    k_irq_unlock(key);
}

static void *stdin_thread_run(void *) {
    uint8_t buf[256];
    for (;;) {
        ssize_t n = read(in_fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            k_host_console_hangup();
            return nullptr;
        }
        k_host_console_receive(buf, (size_t)n);
    }
}

// Without a program on the other end the master reports a hang-up; reading
// then fails, so the thread polls until one opens it.
static void *pty_thread_run(void *) {
    uint8_t buf[256];
    for (;;) {
        pollfd pfd = {.fd = in_fd, .events = POLLIN, .revents = 0};
        int ready = poll(&pfd, 1, 100);
        if (ready < 0) {
            continue;
        }
        bool client = (pfd.revents & POLLHUP) == 0;
        if (client != pty_client) {
            pty_client = client;
            k_wake_post();
        }
        if (!client) {
            usleep(20000);
            continue;
        }
        if ((pfd.revents & POLLIN) != 0) {
            ssize_t n = read(in_fd, buf, sizeof(buf));
            if (n > 0) {
                k_host_console_receive(buf, (size_t)n);
            }
        }
    }
}

static bool open_pty(void) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        fprintf(stderr, "tarnwick: cannot create a pseudo-terminal: %s\n", strerror(errno));
        return false;
    }
    const char *path = ptsname(master);
    // Raw, as a serial line: the terminal program on the other end does any
    // translation itself. The setting outlives this first opening.
    int slave = open(path, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios raw;
        if (tcgetattr(slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(slave, TCSANOW, &raw);
        }
        close(slave);
    }
    // Output nobody reads must not stall the board.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    in_fd = master;
    out_fd = master;
    printf("tarnwick: console on %s\n", path);
    fflush(stdout);
    return true;
}

bool k_host_console_start(bool pty) {
    signal(SIGPIPE, SIG_IGN);
    use_pty = pty;
    if (pty) {
        if (!open_pty()) {
            return false;
        }
        started = true;
        host_start_thread(pty_thread_run, "console");
        return true;
    }
    in_fd = STDIN_FILENO;
    out_fd = STDOUT_FILENO;
    if (isatty(in_fd)) {
        enter_raw_mode(in_fd);
    }
    started = true;
    host_start_thread(stdin_thread_run, "console");
    return true;
}

int k_console_read_byte(void) {
    unsigned key = k_irq_lock();
    int byte = -1;
    if (!rx_queue->empty()) {
        byte = rx_queue->front();
        rx_queue->pop_front();
    }
    k_irq_unlock(key);
    return byte;
}

// Input that came before the end of input is still read before the console
// counts as detached.
bool k_console_connected(void) {
    if (use_pty) {
        return pty_client;
    }
    if (!input_ended) {
        return true;
    }
    unsigned key = k_irq_lock();
    bool waiting = !rx_queue->empty();
    k_irq_unlock(key);
    return waiting;
}

void k_console_write(const char *data, size_t len) {
    if (use_pty && !pty_client) {
        return;
    }
    host_write_all(started ? out_fd : STDOUT_FILENO, data, len);
}

void k_console_set_rx_hook(void (*hook)(uint8_t byte)) {
    unsigned key = k_irq_lock();
    rx_hook = hook;
    k_irq_unlock(key);
}

bool k_console_bytes_available(void) {
    unsigned key = k_irq_lock();
    bool waiting = !rx_queue->empty();
    k_irq_unlock(key);
    return waiting;
}

// A pseudo-terminal never hangs up: a terminal program may open it at any time.
bool k_console_hung_up(void) {
    return !use_pty && input_ended && !k_console_bytes_available();
}
