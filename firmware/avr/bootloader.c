/* A serial bootloader for the ATmega328P at 16 MHz, 115200 bit/s 8N1, for Flashmere.
 *
 * It lives in the 4 KiB boot section (0x7000: fuses BOOTSZ = 00 and BOOTRST
 * programmed) and speaks the loader's line protocol with its default characters:
 *   after a reset   sends '^' and waits 2 s for the start sequence "@&$";
 *                   without it, starts the application when there is one
 *   "@&$"           answers "?V1.30": download mode (also later: a fresh run)
 *   '*' then '!'    the next file is for the EEPROM; '!': a flash file follows it
 *   ':' record      answered '~' (taken), '-' (checksum or format error) or '%'
 *                   (a page or EEPROM byte did not read back, or an address it
 *                   may not write); the end-of-file record gets '@', or '#' when
 *                   the file had errors.
 * An application hands over by answering the jump command '$' with '^' and
 * jumping to 0x7000 with its USART still on, so that the start sequence that
 * follows the '$' reaches the bootloader.
 *
 * Flash is written a page (128 bytes) at a time: erase, fill, write, read back.
 * Page 0 holds the reset vector: it is erased when a flash file starts and
 * written last, at the end-of-file record, so that a download cut short leaves
 * no half-written application for the bootloader to start. */
#include <avr/boot.h>
#include <avr/eeprom.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/wdt.h>
#include <stdint.h>
#include <string.h>

#define BOOT_START 0x7000u
#define WINDOW_TICKS 31250u /* 2 s of Timer1 at F_CPU / 1024 */
#ifdef FAULT_VERSION_FIRST  /* a test build: the version before the ready character */
#define READY_ANSWER "V1.30?"
#else
#define READY_ANSWER "?V1.30"
#endif
#define START_SEQUENCE 0x402624ul /* "@&$": the last three bytes outside a record */
#define NO_PAGE 0xFFFFu

static uint8_t record[5 + 255];    /* length, address (2), type, data, checksum */
static uint8_t page[SPM_PAGESIZE]; /* the page being filled */
static uint16_t page_address = NO_PAGE;
static uint8_t page0[SPM_PAGESIZE];                    /* written at the end of the file */
static uint8_t touched[BOOT_START / SPM_PAGESIZE / 8]; /* pages this file has written */
static uint8_t eeprom_file, flash_follows, flash_started, page0_taken;
static uint8_t file_errors, failures_in_a_row;
static uint16_t upper_address;   /* from records 02 and 04; only 0 has flash */
static int16_t pushed_back = -1; /* the byte that ended a record early */

static void tx(char c) {
    while (!(UCSR0A & _BV(UDRE0)))
        ;
    UCSR0A = _BV(U2X0) | _BV(TXC0); /* TXC0 cleared: set again once this byte is out */
    UDR0 = c;
}

static void tx_text(const char* s) {
    while (*s)
        tx(*s++);
}

static uint8_t rx(void) {
    if (pushed_back >= 0) {
        uint8_t c = (uint8_t)pushed_back;
        pushed_back = -1;
        return c;
    }
    while (!(UCSR0A & _BV(RXC0)))
        ;
    return UDR0;
}

/* What came in while a page was programmed is a copy of the line being answered,
 * sent again by a loader that gave up waiting, and most of it was lost in the
 * overrun: dropped, so that the answer counts for that line and the next line
 * is read whole. */
static void drop_received(void) {
#ifndef FAULT_KEEP_RECEIVED /* a test build: the remnant is read as a record */
    while (UCSR0A & _BV(RXC0))
        (void)UDR0;
#endif
}

static void start_application(void) {
    while (!(UCSR0A & _BV(TXC0))) /* the last answer has left the shift register */
        ;
    UCSR0B = 0;
    TCCR1B = 0;
    TCNT1 = 0;
    ((void (*)(void))0)();
}

static uint8_t page_touched(uint16_t address) {
    uint8_t n = address / SPM_PAGESIZE;
    return touched[n >> 3] & (1 << (n & 7));
}

/* Erases and programs one page from `data`, then reads it back. */
static uint8_t program_page(uint16_t address, const uint8_t* data) {
    uint8_t n = address / SPM_PAGESIZE;
    touched[n >> 3] |= 1 << (n & 7);
    boot_page_erase(address);
    boot_spm_busy_wait();
    /* Every word is filled: a word left out would not stay erased on every part. */
    for (uint8_t i = 0; i < SPM_PAGESIZE; i += 2)
        boot_page_fill(address + i, data[i] | (data[i + 1] << 8));
    boot_page_write(address);
    boot_spm_busy_wait();
    boot_rww_enable();
    drop_received();
    for (uint8_t i = 0; i < SPM_PAGESIZE; i++)
        if (pgm_read_byte(address + i) != data[i])
            return 0;
    return 1;
}

static uint8_t flush_page(void) {
    if (page_address == NO_PAGE)
        return 1;
    uint16_t address = page_address;
    page_address = NO_PAGE;
    return program_page(address, page);
}

/* A page is blank the first time this file touches it, else what it holds now. */
static void load_page(uint16_t address, uint8_t* buffer) {
    uint8_t keep = page_touched(address);
    for (uint8_t i = 0; i < SPM_PAGESIZE; i++)
        buffer[i] = keep ? pgm_read_byte(address + i) : 0xFF;
}

static uint8_t to_flash(uint16_t address, const uint8_t* data, uint8_t n) {
    if (!flash_started) {
        /* The old page 0 goes back in when this file leaves it alone. */
        for (uint8_t i = 0; i < SPM_PAGESIZE; i++)
            page0[i] = pgm_read_byte(i);
        boot_page_erase(0);
        boot_spm_busy_wait();
        boot_rww_enable();
        drop_received();
        flash_started = 1;
    }
    for (uint8_t i = 0; i < n; i++, address++) {
        if (upper_address || address >= BOOT_START)
            return 0; /* no flash there, or the bootloader itself */
        uint16_t base = address & ~(SPM_PAGESIZE - 1);
        uint8_t offset = address & (SPM_PAGESIZE - 1);
        if (base == 0) {
            if (!page0_taken)
                memset(page0, 0xFF, sizeof page0);
            page0_taken = 1;
            page0[offset] = data[i];
            continue;
        }
        if (base != page_address) {
            if (!flush_page())
                return 0;
            load_page(base, page);
            page_address = base;
        }
        page[offset] = data[i];
        if (offset == SPM_PAGESIZE - 1 && !flush_page())
            return 0;
    }
    return 1;
}

static uint8_t to_eeprom(uint16_t address, const uint8_t* data, uint8_t n) {
    for (uint8_t i = 0; i < n; i++, address++) {
        if (upper_address || address > E2END)
            return 0;
        eeprom_update_byte((uint8_t*)address, data[i]);
        if (eeprom_read_byte((const uint8_t*)address) != data[i])
            return 0;
    }
    return 1;
}

static void start_file(uint8_t eeprom) {
    eeprom_file = eeprom;
    page_address = NO_PAGE;
    memset(touched, 0, sizeof touched);
    flash_started = page0_taken = 0;
    file_errors = failures_in_a_row = 0;
    upper_address = 0;
}

/* The last page, then page 0. Returns 1 when both read back. */
static uint8_t end_file(void) {
    if (eeprom_file || !flash_started)
        return 1;
    uint8_t ok = flush_page();
    return program_page(0, page0) && ok;
}

static int8_t hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 0x20;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/* Two hex digits; a byte that is none is pushed back and gives -1. */
static int16_t rx_hex_byte(void) {
    int16_t value = 0;
    for (uint8_t k = 0; k < 2; k++) {
        uint8_t c = rx();
        int8_t d = hex_digit(c);
        if (d < 0) {
            pushed_back = c;
            return -1;
        }
        value = (value << 4) | d;
    }
    return value;
}

/* Reads and answers the record after its ':'. Returns 1 once the download is over. */
static uint8_t take_record(void) {
    uint8_t sum = 0;
    int16_t b = rx_hex_byte();
    if (b >= 0) {
        record[0] = (uint8_t)b;
        sum = (uint8_t)b;
        for (uint16_t i = 1; i < (uint16_t)record[0] + 5; i++) {
            if ((b = rx_hex_byte()) < 0)
                break;
            record[i] = (uint8_t)b;
            sum += (uint8_t)b;
        }
    }
    if (b < 0 || sum != 0 || record[3] > 5) {
        /* The loader sends a line three times at most: after that it is lost. */
        if (++failures_in_a_row >= 3)
            file_errors = 1;
        tx('-');
        return 0;
    }
    failures_in_a_row = 0;
    uint8_t n = record[0];
    uint16_t address = (record[1] << 8) | record[2];
    const uint8_t* data = record + 4;
    uint8_t ok = 1;
    switch (record[3]) {
    case 0x00:
        ok = eeprom_file ? to_eeprom(address, data, n) : to_flash(address, data, n);
        break;
    case 0x01:
        if (!end_file())
            file_errors = 1;
        tx(file_errors ? '#' : '@');
        if (eeprom_file && flash_follows) {
            start_file(0);
            return 0;
        }
        return 1;
    case 0x02:
    case 0x04:
        upper_address = n == 2 ? (data[0] << 8) | data[1] : 1;
        break;
    default: /* start addresses mean nothing here */
        break;
    }
    if (!ok)
        file_errors = 1;
    tx(ok ? '~' : '%');
    return 0;
}

/* Waits for the start sequence; after the window, starts the application when
 * its reset vector is there. */
static void wait_for_start(void) {
    uint32_t tail = 0;
    TCCR1B = _BV(CS12) | _BV(CS10);
    TCNT1 = 0;
    for (;;) {
        if (UCSR0A & _BV(RXC0)) {
            tail = (tail << 8) | UDR0;
            if ((tail & 0xFFFFFFul) == START_SEQUENCE)
                return;
        }
        if (TCNT1 >= WINDOW_TICKS && pgm_read_word(0) != 0xFFFF)
            start_application();
    }
}

static void start_run(void) {
    start_file(0);
    flash_follows = 0;
    tx_text(READY_ANSWER);
}

int main(void) {
    MCUSR = 0;
    wdt_disable();
    UCSR0A = _BV(U2X0);                 /* 16 MHz / (8 * (16 + 1)) = 117647 bit/s, +2.1 % */
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00); /* 8N1 */
    UBRR0 = 16;
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    tx('^');
    for (;;) {
        wait_for_start();
        start_run();
        uint32_t tail = 0;
        uint8_t bang_may_follow = 0;
        for (;;) {
            uint8_t c = rx();
            if (c == ':') {
                bang_may_follow = 0;
                if (take_record())
                    break; /* back to the window; the application starts after it */
                continue;
            }
            tail = (tail << 8) | c;
            if ((tail & 0xFFFFFFul) == START_SEQUENCE) {
                start_run();
            } else if (c == '*') {
                start_file(1);
                bang_may_follow = 1;
                continue;
            } else if (c == '!' && bang_may_follow) {
                flash_follows = 1;
            }
            bang_may_follow = 0;
        }
    }
}
