// The console channel of the Cortex-M33 image. Output goes to the semihosting
// terminal. Input comes, as chosen by the entry, from a file that the timer
// interrupt feeds in as if it were received, or from the first UART, which the
// timer interrupt polls; with neither, no terminal is attached.
//
// A semihosting read cannot wait without stopping the whole machine, so the
// runner streams input by appending to a plain file, which reads without
// blocking, and ends it by creating a second file named like the first with
// ".end" added.

#include <cstring>

#include "ports/zephyr-tw/kernel/kernel.h"
#include "ports/zephyr-tw/kernel/m33/m33.h"
#include "ports/zephyr-tw/kernel/m33/semihosting.h"

// CMSDK APB UART 0 through its secure alias.
struct uart_regs_t {
    volatile uint32_t data;
    volatile uint32_t state;  // bit 0 transmit full, bit 1 receive full
    volatile uint32_t ctrl;   // bit 0 transmit enable, bit 1 receive enable
    volatile uint32_t intstatus;
    volatile uint32_t bauddiv;
};
static uart_regs_t *const uart0 = (uart_regs_t *)0x50200000;

enum console_source_t : uint8_t {
    SOURCE_NONE,
    SOURCE_FILE,
    SOURCE_UART,
};

// Receive queue: written by the timer interrupt, read by the main thread.
// One slot stays empty so that head == tail means empty.
constexpr uint32_t RX_SIZE = 256;
static uint8_t rx_buf[RX_SIZE];
static volatile uint32_t rx_head;  // next byte to read
static volatile uint32_t rx_tail;  // next free slot

static console_source_t source;
static int input_handle = -1;
static char input_end_path[256];
static volatile bool input_ended;
// Ticks to wait before the next look at an input that had nothing more.
static uint32_t input_idle_ticks;
static int tty_handle = -1;
static void (*volatile rx_hook)(uint8_t byte);

bool k_m33_console_open_input(const char *path) {
    size_t len = strlen(path);
    if (len + sizeof(".end") > sizeof(input_end_path)) {
        return false;
    }
    input_handle = sh_open(path, SH_OPEN_READ_BINARY);
    if (input_handle < 0) {
        return false;
    }
    memcpy(input_end_path, path, len);
    memcpy(input_end_path + len, ".end", sizeof(".end"));
    source = SOURCE_FILE;
    return true;
}

static bool input_end_marked(void) {
    int handle = sh_open(input_end_path, SH_OPEN_READ_BINARY);
    if (handle < 0) {
        return false;
    }
    sh_close(handle);
    return true;
}

void k_m33_console_use_uart(void) {
    uart0->bauddiv = 16;
    uart0->ctrl = 3;
    source = SOURCE_UART;
}

static uint32_t rx_space(void) {
    return (rx_head + RX_SIZE - rx_tail - 1) % RX_SIZE;
}

static void rx_put(uint8_t byte) {
    rx_buf[rx_tail] = byte;
    rx_tail = (rx_tail + 1) % RX_SIZE;
    void (*hook)(uint8_t) = rx_hook;
    if (hook != nullptr) {
        hook(byte);
    }
}

void k_m33_console_poll(void) {
    if (source == SOURCE_FILE && !input_ended) {
        if (input_idle_ticks > 0) {
            input_idle_ticks--;
            return;
        }
        // The file waits while the queue is full, so no input is lost.
        uint8_t chunk[32];
        uint32_t space = rx_space();
        if (space == 0) {
            return;
        }
        uint32_t want = space < sizeof(chunk) ? space : sizeof(chunk);
        int n = sh_read(input_handle, chunk, want);
        if (n == 0 && input_end_marked()) {
            // Whatever came before the marker is in the file by now.
            n = sh_read(input_handle, chunk, want);
            if (n == 0) {
                input_ended = true;
                return;
            }
        }
        if (n < 0) {
            input_ended = true;
            return;
        }
        if (n == 0) {
            input_idle_ticks = 10;
            return;
        }
        for (int i = 0; i < n; i++) {
            rx_put(chunk[i]);
        }
    } else if (source == SOURCE_UART) {
        while ((uart0->state & 2) != 0 && rx_space() != 0) {
            rx_put((uint8_t)uart0->data);
        }
    }
}

int k_console_read_byte(void) {
    unsigned key = k_irq_lock();
    int byte = -1;
    if (rx_head != rx_tail) {
        byte = rx_buf[rx_head];
        rx_head = (rx_head + 1) % RX_SIZE;
    }
    k_irq_unlock(key);
    return byte;
}

// A file input detaches at its end, once everything it held has been read.
bool k_console_connected(void) {
    switch (source) {
        case SOURCE_FILE:
            return !input_ended || rx_head != rx_tail;
        case SOURCE_UART:
            return true;
        default:
            return false;
    }
}

void k_console_write(const char *data, size_t len) {
    if (tty_handle < 0) {
        tty_handle = sh_open(":tt", SH_OPEN_WRITE);
    }
    sh_write(tty_handle, data, len);
}

void k_console_set_rx_hook(void (*hook)(uint8_t byte)) {
    rx_hook = hook;
}

bool k_console_bytes_available(void) {
    unsigned key = k_irq_lock();
    bool waiting = rx_head != rx_tail;
    k_irq_unlock(key);
    return waiting;
}

// A file input has hung up once it has been read to its end; with no input at
// all nothing can ever arrive. The UART stays open for good.
bool k_console_hung_up(void) {
    switch (source) {
        case SOURCE_FILE:
            return input_ended && !k_console_bytes_available();
        case SOURCE_UART:
            return false;
        default:
            return true;
    }
}
