#include <avr/boot.h>
#include <avr/eeprom.h>
