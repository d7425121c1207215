/* flashmere-avr-chip: an ATmega328P run by simavr in real time, its USART0 on a
 * pseudo-terminal, as a target for the loader and its tests.
 *
 * The simulated clock follows the wall clock (16 MHz of cycles a second). Bytes
 * cross the USART at the rate the firmware programmed, in simulated time: the
 * host's bytes enter the receiver one character time apart, with the chip's
 * two-byte buffer and its overrun, and each byte the chip sends reaches the
 * terminal once its stop bit has passed. SPM page erases and writes and EEPROM
 * writes keep their busy bits set as long as the datasheet says. Flash and EEPROM
 * are kept in image files across runs, as a chip keeps them across power cycles.
 *
 * usage: flashmere-avr-chip [options] firmware.elf
 *   --link PATH        link PATH to the pseudo-terminal (removed at the end)
 *   --flash FILE       flash image: read at start when it exists, written at the end
 *   --eeprom FILE      EEPROM image, the same (a new one starts erased, all 0xFF)
 *   --page-ms MS       page erase or page write time (4; 0 as simavr: instant)
 *   --slow-pages N     only the first N erases and writes take --page-ms, later ones 4 ms
 *   --eeprom-ms MS     EEPROM byte write time (3.4)
 *   --reset-at N       reset the chip when the Nth ':' reaches its receiver
 *   --end-at N         end the simulation there (images written, terminal gone)
 *   --noise-at N       one wrong hex digit in the Nth record, on its first send
 *   --wire-log FILE    each transfer either way, with wall and simulated time
 * SIGUSR1 is the reset button; SIGINT, SIGTERM and SIGHUP write the images and end.
 * It prints the terminal's path on standard output once it runs.
 *
 * simavr 1.6 needs help here, and gets it below: it counts a parity bit in every
 * character and reads U2X only when UBRR is written; it polls with usleep() and
 * echoes to stdio unless told not to; it leaves UDRE clear when the transmitter
 * is switched on again; it queues 64 received bytes with no overrun; its SPM and
 * EEPROM writes are instant; its page erase starts at Z, not at the page. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <simavr/avr_eeprom.h>
#include <simavr/avr_flash.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>
#include <simavr/sim_io.h>

DEFINE_FIFO(uint16_t, uart_fifo); /* the inline helpers for avr_uart_t.input */

enum { Frequency = 16000000, BootStart = 0x7000, QueueSize = 65536, SliceCycles = 1600 };

typedef struct {
    uint8_t byte;
    uint8_t lost;   /* overrun: it still takes its time on the wire */
    uint64_t cycle; /* received: earliest start bit; sent: when its stop bit has passed */
} wire_byte;

typedef struct {
    wire_byte q[QueueSize];
    unsigned head, tail;
} byte_queue;

static int queue_empty(const byte_queue* q) {
    return q->head == q->tail;
}
static void queue_push(byte_queue* q, uint8_t b, uint64_t cycle) {
    if (q->tail - q->head < QueueSize)
        q->q[q->tail++ % QueueSize] = (wire_byte){b, 0, cycle};
}
static wire_byte* queue_front(byte_queue* q) {
    return &q->q[q->head % QueueSize];
}

static avr_t* avr;
static avr_uart_t* uart;
static avr_eeprom_t* eeprom;
static avr_flash_t* flash;
static avr_irq_t* uart_in;
static byte_queue received, sent;
static int pumping;
static uint64_t last_start, line_free;
static int master = -1, slave = -1;
static FILE* wire_log;
static double t0;

static uint64_t page_cycles, normal_page_cycles, eeprom_cycles, eempe_cycle;
static long slow_pages = -1;
static long colons, pages_programmed, bytes_lost, resets;
static long reset_at = -1, end_at = -1, noise_at = -1;
static volatile sig_atomic_t reset_pressed, stop_asked;
static int reset_due, end_due;
static uint8_t txen_was;

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static void note(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    fprintf(stderr, "flashmere-avr-chip [%.3f s]: ", now() - t0);
    vfprintf(stderr, format, ap);
    fputc('\n', stderr);
    va_end(ap);
}

static void log_transfer(char direction, const uint8_t* bytes, size_t n) {
    if (!wire_log)
        return;
    fprintf(wire_log, "%10.6f %10.6f %c %3zu ", now() - t0, (double)avr->cycle / Frequency,
            direction, n);
    for (size_t i = 0; i < n; i++)
        fputc(bytes[i] >= 32 && bytes[i] < 127 ? bytes[i] : '.', wire_log);
    fputc('\n', wire_log);
}

/* ---- the character time the firmware programmed ---- */

static uint64_t cycles_per_character(void) {
    uint8_t a = avr->data[uart->r_ucsra], c = avr->data[uart->r_ucsrc];
    unsigned ubrr = avr->data[uart->ubrrl.reg] | ((avr->data[uart->ubrrh.reg] & 0x0F) << 8);
    unsigned data_bits = avr->data[uart->r_ucsrb] & 0x04 ? 9 : 5 + ((c >> 1) & 3);
    unsigned bits = 1 + data_bits + ((c >> 4) & 3 ? 1 : 0) + ((c >> 3) & 1 ? 2 : 1);
    return (uint64_t)(ubrr + 1) * ((a & 0x02) ? 8 : 16) * bits;
}

/* simavr counts a parity bit in every character and reads U2X only with UBRR:
 * the character time is set again after every write that changes it. */
static void character_time_changed(avr_t* a, avr_io_addr_t addr, uint8_t v, void* param) {
    (void)a, (void)addr, (void)v, (void)param;
    uart->cycles_per_byte = cycles_per_character();
}

/* A real USART's empty transmit buffer reads UDRE = 1 once the transmitter is
 * on; simavr leaves it clear after the transmitter was switched off, and an
 * application started by the bootloader would hang in its first byte. */
static void transmitter_switched(avr_t* a, avr_io_addr_t addr, uint8_t v, void* param) {
    (void)addr, (void)param;
    uint8_t on = (v >> uart->txen.bit) & 1;
    if (on && !txen_was && uart->tx_cnt == 0)
        avr_regbit_set(a, uart->udrc.raised);
    txen_was = on;
}

/* ---- receive: the host's bytes, one character time apart ---- */

/* While the chip has not read its last byte the USART holds two bytes and the one
 * in its shift register; a byte whose start bit comes while all three are taken
 * is lost (DOR0). Marks the queued bytes the wire has brought in by `when`. */
static void mark_overruns(uint64_t when, uint64_t start, uint64_t per_character) {
    unsigned held = 1; /* the one in simavr's receive buffer */
    uint64_t s = start;
    for (unsigned i = received.head; i != received.tail; i++) {
        wire_byte* w = &received.q[i % QueueSize];
        if (i != received.head)
            s = w->cycle > s + per_character ? w->cycle : s + per_character;
        if (s > when)
            break;
        if (!w->lost && ++held > 3)
            w->lost = 1;
    }
}

static avr_cycle_count_t pump_received(avr_t* a, avr_cycle_count_t when, void* param) {
    (void)a, (void)param;
    if (queue_empty(&received)) {
        pumping = 0;
        return 0;
    }
    uint64_t per_character = uart->cycles_per_byte;
    wire_byte* w = queue_front(&received);
    uint64_t start = w->cycle > last_start + per_character ? w->cycle : last_start + per_character;
    if (when < start)
        return start;
    if (!avr_regbit_get(avr, uart->rxen) || w->lost) {
        bytes_lost++;
        log_transfer(w->lost ? 'x' : '-', &w->byte, 1); /* x: overrun, -: receiver off */
        last_start = start;
        received.head++;
        return when + 1;
    }
    if (!uart_fifo_isempty(&uart->input)) { /* the last byte is still unread */
        mark_overruns(when, start, per_character);
        return when + 16;
    }
    /* RXC comes when the stop bit ends, however late this pump runs. */
    uint64_t late = when - start;
    uart->cycles_per_byte = late + 1 < per_character ? per_character - late : 1;
    avr_raise_irq(uart_in, w->byte);
    uart->cycles_per_byte = per_character;
    if (w->byte == ':') {
        colons++;
        reset_due = reset_due || colons == reset_at;
        end_due = end_due || colons == end_at;
    }
    last_start = start;
    received.head++;
    return when + 1;
}

static void start_pump(void) {
    if (!pumping && !queue_empty(&received)) {
        pumping = 1;
        avr_cycle_timer_register(avr, 1, pump_received, NULL);
    }
}

static void read_host(void) {
    static long records, position;
    uint8_t buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) {
        log_transfer('>', buffer, (size_t)n);
        for (ssize_t i = 0; i < n; i++) {
            uint8_t b = buffer[i];
            position = b == ':' ? 0 : position + 1;
            records += b == ':';
            if (records == noise_at && position == 9) { /* a data digit */
                uint8_t was = b;
                b = b == '9' ? '8' : b == 'F' || b == 'f' ? b - 1 : b + 1;
                note("record %ld: '%c' became '%c' on the wire", records, was, b);
            }
            queue_push(&received, b, avr->cycle);
        }
        start_pump();
    }
}

/* ---- send: the chip's bytes, out once their stop bit has passed ---- */

static void byte_sent(avr_irq_t* irq, uint32_t value, void* param) {
    (void)irq, (void)param;
    uint64_t begin = avr->cycle > line_free ? avr->cycle : line_free;
    line_free = begin + uart->cycles_per_byte;
    queue_push(&sent, (uint8_t)value, line_free);
}

static void deliver_sent(void) {
    static uint8_t pending[QueueSize];
    static size_t pending_n;
    size_t first = pending_n;
    while (!queue_empty(&sent) && queue_front(&sent)->cycle <= avr->cycle &&
           pending_n < sizeof pending) {
        pending[pending_n++] = queue_front(&sent)->byte;
        sent.head++;
    }
    if (pending_n > first)
        log_transfer('<', pending + first, pending_n - first);
    while (pending_n) { /* nobody reading: the terminal's buffer fills and bytes wait */
        ssize_t w = write(master, pending, pending_n);
        if (w <= 0)
            break;
        memmove(pending, pending + w, pending_n - (size_t)w);
        pending_n -= (size_t)w;
    }
}

/* ---- SPM and EEPROM busy times ---- */

static int (*simavr_flash_ioctl)(avr_io_t*, uint32_t, void*);

static avr_cycle_count_t page_done(avr_t* a, avr_cycle_count_t when, void* param) {
    (void)when, (void)param;
    avr_regbit_clear(a, flash->selfprgen);
    return 0;
}

static int timed_flash_ioctl(avr_io_t* port, uint32_t ctl, void* param) {
    int programs = 0;
    if (ctl == AVR_IOCTL_FLASH_SPM && avr_regbit_get(avr, flash->selfprgen))
        programs = avr_regbit_get(avr, flash->pgers) || avr_regbit_get(avr, flash->pgwrt);
    /* A real chip erases the page Z points into; simavr erases a page's worth
     * from Z itself, into the next page when Z is not at a page start. */
    uint8_t z_low = avr->data[30], z_high = avr->data[31];
    if (programs && avr_regbit_get(avr, flash->pgers)) {
        uint16_t page = (uint16_t)((z_high << 8 | z_low) & ~(flash->spm_pagesize - 1));
        avr->data[30] = (uint8_t)page;
        avr->data[31] = (uint8_t)(page >> 8);
    }
    int result = simavr_flash_ioctl(port, ctl, param);
    avr->data[30] = z_low;
    avr->data[31] = z_high;
    if (programs) {
        pages_programmed++;
        uint64_t busy =
            slow_pages < 0 || pages_programmed <= slow_pages ? page_cycles : normal_page_cycles;
        if (busy) { /* SPMEN stays set while the page is programmed */
            avr_regbit_set(avr, flash->selfprgen);
            avr_cycle_timer_register(avr, busy, page_done, NULL);
        }
    }
    return result;
}

static avr_cycle_count_t eeprom_done(avr_t* a, avr_cycle_count_t when, void* param) {
    (void)when, (void)param;
    avr_regbit_clear(a, eeprom->eepe);
    return 0;
}

/* After simavr's own EECR handler, which writes the byte and clears EEPE at once. */
static void eecr_written(avr_t* a, avr_io_addr_t addr, uint8_t v, void* param) {
    (void)addr, (void)param;
    if (v & (1 << eeprom->eempe.bit) && !(v & (1 << eeprom->eepe.bit))) {
        eempe_cycle = a->cycle;
    } else if (v & (1 << eeprom->eepe.bit) && a->cycle - eempe_cycle <= 4 && eeprom_cycles) {
        avr_regbit_set(a, eeprom->eepe);
        avr_cycle_timer_register(a, eeprom_cycles, eeprom_done, NULL);
    }
}

/* ---- images ---- */

static const char *flash_path, *eeprom_path;

static int write_image(const char* path, const uint8_t* memory, size_t size) {
    if (!path)
        return 1;
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.new", path);
    FILE* f = fopen(temporary, "wb");
    int ok = f && fwrite(memory, 1, size, f) == size;
    if (f)
        ok = fclose(f) == 0 && ok;
    ok = ok && rename(temporary, path) == 0;
    if (!ok)
        note("%s: cannot write the image (%s)", path, strerror(errno));
    return ok;
}

static int read_image(const char* path, uint8_t* memory, size_t size) {
    FILE* f = path ? fopen(path, "rb") : NULL;
    if (!f)
        return !path || errno == ENOENT;
    size_t n = fread(memory, 1, size, f);
    fclose(f);
    if (n != size)
        note("%s: %zu bytes, not %zu", path, n, size);
    return n == size;
}

static int save_images(void) {
    return write_image(flash_path, avr->flash, avr->flashend + 1) &
           write_image(eeprom_path, eeprom->eeprom, eeprom->size);
}

static void on_signal(int s) {
    if (s == SIGUSR1)
        reset_pressed = 1;
    else
        stop_asked = 1;
}

static void no_sleep(avr_t* a, avr_cycle_count_t how_long) {
    (void)a, (void)how_long;
}

static avr_io_t* find_io(const char* kind) {
    for (avr_io_t* p = avr->io_port; p; p = p->next)
        if (!strcmp(p->kind, kind))
            return p;
    return NULL;
}

static void reset_chip(const char* why) {
    avr_reset(avr); /* clears every cycle timer, ours too, and the USART */
    pumping = 0;
    txen_was = 0;
    received.head = received.tail; /* what was on the wire meanwhile is lost */
    resets++;
    note("reset (%s)", why);
}

static int usage(const char* program) {
    fprintf(stderr,
            "usage: %s [--link PATH] [--flash FILE] [--eeprom FILE] [--page-ms MS] "
            "[--slow-pages N] [--eeprom-ms MS] [--reset-at N] [--end-at N] [--noise-at N] "
            "[--wire-log FILE] firmware.elf\n",
            program);
    return 2;
}

int main(int argc, char** argv) {
    static const struct option options[] = {{"link", required_argument, 0, 'l'},
                                            {"flash", required_argument, 0, 'F'},
                                            {"eeprom", required_argument, 0, 'E'},
                                            {"page-ms", required_argument, 0, 'w'},
                                            {"slow-pages", required_argument, 0, 'n'},
                                            {"eeprom-ms", required_argument, 0, 'W'},
                                            {"reset-at", required_argument, 0, 'r'},
                                            {"end-at", required_argument, 0, 'k'},
                                            {"noise-at", required_argument, 0, 'c'},
                                            {"wire-log", required_argument, 0, 'L'},
                                            {"help", no_argument, 0, 'h'},
                                            {0, 0, 0, 0}};
    const char *link_path = NULL, *log_path = NULL;
    double page_ms = 4.0, eeprom_ms = 3.4;
    int opt;
    while ((opt = getopt_long(argc, argv, "", options, NULL)) != -1) {
        switch (opt) {
        case 'l':
            link_path = optarg;
            break;
        case 'F':
            flash_path = optarg;
            break;
        case 'E':
            eeprom_path = optarg;
            break;
        case 'w':
            page_ms = atof(optarg);
            break;
        case 'n':
            slow_pages = atol(optarg);
            break;
        case 'W':
            eeprom_ms = atof(optarg);
            break;
        case 'r':
            reset_at = atol(optarg);
            break;
        case 'k':
            end_at = atol(optarg);
            break;
        case 'c':
            noise_at = atol(optarg);
            break;
        case 'L':
            log_path = optarg;
            break;
        default:
            return usage(argv[0]);
        }
    }
    if (optind != argc - 1)
        return usage(argv[0]);
    t0 = now();

    elf_firmware_t firmware;
    memset(&firmware, 0, sizeof firmware);
    if (elf_read_firmware(argv[optind], &firmware) != 0)
        return note("cannot read %s", argv[optind]), 2;
    avr = avr_make_mcu_by_name("atmega328p");
    if (!avr)
        return note("simavr has no ATmega328P"), 2;
    avr_init(avr);
    avr->log = LOG_WARNING;
    avr->sleep = no_sleep; /* the real-time loop below does the waiting */
    uart = (avr_uart_t*)find_io("uart");
    flash = (avr_flash_t*)find_io("flash");
    eeprom = (avr_eeprom_t*)find_io("eeprom");
    if (!uart || !flash || !eeprom)
        return note("simavr's ATmega328P lacks its USART, SPM or EEPROM"), 2;
    /* A chip fresh from the factory is erased; the image, when there is one, is
     * what the last run left. The bootloader's own section comes from its ELF. */
    memset(avr->flash, 0xFF, avr->flashend + 1);
    memset(eeprom->eeprom, 0xFF, eeprom->size);
    if (!read_image(flash_path, avr->flash, avr->flashend + 1) ||
        !read_image(eeprom_path, eeprom->eeprom, eeprom->size))
        return note("cannot read the images (%s)", strerror(errno)), 2;
    avr_load_firmware(avr, &firmware);
    avr->frequency = Frequency;
    avr->codeend = avr->flashend;
    avr->reset_pc = avr->pc = BootStart; /* BOOTRST programmed */

    uint32_t flags = 0; /* no stdio echo, no usleep() while RXC is polled */
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS(uart->name), &flags);
    uart_in = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ(uart->name), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ(uart->name), UART_IRQ_OUTPUT),
                            byte_sent, NULL);
    avr_register_io_write(avr, uart->ubrrl.reg, character_time_changed, NULL);
    avr_register_io_write(avr, uart->ubrrh.reg, character_time_changed, NULL);
    avr_register_io_write(avr, uart->r_ucsra, character_time_changed, NULL);
    avr_register_io_write(avr, uart->r_ucsrc, character_time_changed, NULL);
    avr_register_io_write(avr, uart->r_ucsrb, transmitter_switched, NULL);
    simavr_flash_ioctl = flash->io.ioctl;
    flash->io.ioctl = timed_flash_ioctl;
    page_cycles = (uint64_t)(page_ms * 1e-3 * Frequency);
    normal_page_cycles = (uint64_t)(4e-3 * Frequency);
    eeprom_cycles = (uint64_t)(eeprom_ms * 1e-3 * Frequency);
    avr_register_io_write(avr, eeprom->r_eecr, eecr_written, NULL);

    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) || unlockpt(master))
        return note("no pseudo-terminal (%s)", strerror(errno)), 2;
    const char* terminal = ptsname(master);
    slave = open(terminal, O_RDWR | O_NOCTTY); /* held open: no hang-up between loaders */
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    cfsetspeed(&raw, B115200);
    tcsetattr(slave, TCSANOW, &raw);
    if (link_path) {
        unlink(link_path);
        if (symlink(terminal, link_path) != 0)
            return note("%s: cannot link (%s)", link_path, strerror(errno)), 2;
    }
    if (log_path && !(wire_log = fopen(log_path, "w")))
        return note("%s: %s", log_path, strerror(errno)), 2;

    struct sigaction sa = {.sa_handler = on_signal};
    sigaction(SIGUSR1, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    printf("%s\n", terminal);
    fflush(stdout);

    /* Real time: a slice of 100 us runs once the wall clock is a slice ahead, or at
     * once when the host has written; between slices the loop sleeps in ppoll(). */
    const double start = now();
    const uint64_t cycle0 = avr->cycle;
    int state = cpu_Running, host_wrote = 0;
    while (!stop_asked && !end_due) {
        if (reset_pressed || reset_due) {
            reset_chip(reset_pressed ? "SIGUSR1" : "record count");
            reset_pressed = reset_due = 0;
        }
        uint64_t target = cycle0 + (uint64_t)((now() - start) * Frequency);
        if (avr->cycle + SliceCycles <= target || (host_wrote && avr->cycle < target)) {
            host_wrote = 0;
            uint64_t stop = avr->cycle + SliceCycles < target ? avr->cycle + SliceCycles : target;
            while (avr->cycle < stop && !reset_due && !end_due) {
                state = avr_run(avr);
                if (state == cpu_Done || state == cpu_Crashed)
                    break;
            }
            if (state == cpu_Done || state == cpu_Crashed) {
                note("the chip stopped (%s) at 0x%04x", state == cpu_Crashed ? "crashed" : "done",
                     avr->pc);
                break;
            }
            deliver_sent();
            read_host();
            continue;
        }
        struct pollfd p = {.fd = master, .events = POLLIN};
        double wait = (double)(avr->cycle + SliceCycles - target) / Frequency;
        struct timespec ts = {0, (long)(wait * 1e9)};
        if (ppoll(&p, 1, &ts, NULL) > 0)
            host_wrote = 1;
        read_host();
    }
    deliver_sent();
    int saved = save_images();
    if (link_path)
        unlink(link_path);
    note("ended after %.3f s: %ld resets, %ld pages programmed, %ld received bytes lost",
         now() - t0, resets, pages_programmed, bytes_lost);
    if (wire_log)
        fclose(wire_log);
    avr_terminate(avr);
    return state == cpu_Crashed ? 3 : saved ? 0 : 1;
}
