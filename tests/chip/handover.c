/* The application the chip's tests download (ATmega328P, 16 MHz).
 *
 * It breathes the LED on PB5 with a gamma-corrected sine in software PWM, says
 * hello once at 115200 bit/s, and hands over to the bootloader on the jump
 * command '$': it answers '^' and jumps to 0x7000 with the USART still on.
 * The floating-point printf and libm make it some 5 KiB of real code: about
 * forty pages and three hundred and fifty records. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <math.h>
#include <stdio.h>

#define BOOTLOADER_WORD (0x7000u / 2)

static int put(char c, FILE* stream) {
    (void)stream;
    while (!(UCSR0A & _BV(UDRE0)))
        ;
    UDR0 = c;
    return 0;
}

static FILE serial = FDEV_SETUP_STREAM(put, NULL, _FDEV_SETUP_WRITE);

static void hand_over_on_jump(void) {
    if (!(UCSR0A & _BV(RXC0)) || UDR0 != '$')
        return;
    UCSR0A = _BV(U2X0) | _BV(TXC0);
    UDR0 = '^';
    while (!(UCSR0A & _BV(TXC0)))
        ;
    cli();
    DDRB = 0;
    PORTB = 0;
    ((void (*)(void))BOOTLOADER_WORD)();
}

int main(void) {
    UCSR0A = _BV(U2X0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UBRR0 = 16;
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    DDRB |= _BV(PB5);
    const float gamma = 2.2f;
    fprintf(&serial, "breathing, gamma %.2f\r\n", (double)gamma);
    for (uint16_t step = 0;; step++) {
        float level = 0.5f + 0.5f * sinf(step * 0.0314159f);
        uint8_t duty = (uint8_t)(255.0f * powf(level, gamma));
        for (uint8_t t = 0; t != 255; t++) {
            if (t < duty)
                PORTB |= _BV(PB5);
            else
                PORTB &= ~_BV(PB5);
            hand_over_on_jump();
        }
    }
}
