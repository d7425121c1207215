# The ATmega328P firmware (the bootloader the package ships, and the test
# application) is built with the AVR cross compiler, and the chip's tests run
# it in simavr. Both are Debian packages that scripts/setup.sh installs; a
# build without them says so here, rather than leaving the chip untested.
option(WITH_AVR "Build the ATmega328P bootloader and test it on the simulated chip" ON)

if(WITH_AVR)
    find_program(AVR_GCC avr-gcc)
    find_program(AVR_OBJCOPY avr-objcopy)
    if(NOT AVR_GCC OR NOT AVR_OBJCOPY)
        message(FATAL_ERROR
            "avr-gcc or avr-objcopy not found: the ATmega328P bootloader cannot be built. "
            "Install gcc-avr, binutils-avr and avr-libc (scripts/setup.sh does), "
            "or configure with -DWITH_AVR=OFF to build without the bootloader and the chip's tests.")
    endif()
    execute_process(COMMAND ${AVR_GCC} -mmcu=atmega328p -E -x c -
                    INPUT_FILE ${CMAKE_CURRENT_LIST_DIR}/avr-libc-probe.c
                    OUTPUT_QUIET ERROR_VARIABLE avr_libc_error RESULT_VARIABLE avr_libc_result)
    if(NOT avr_libc_result EQUAL 0)
        message(FATAL_ERROR "avr-gcc finds no avr-libc headers (${avr_libc_error}): "
                            "install avr-libc (scripts/setup.sh does), or configure with -DWITH_AVR=OFF.")
    endif()
    find_path(SIMAVR_INCLUDE_DIR simavr/sim_avr.h)
    # simavr's pkg-config file wants libelf's, which only libelf-dev brings.
    find_library(SIMAVR_LIBRARY simavr)
    if(NOT SIMAVR_INCLUDE_DIR OR NOT SIMAVR_LIBRARY)
        message(FATAL_ERROR
            "simavr not found: the chip's tests cannot run. Install simavr and libsimavr-dev "
            "(scripts/setup.sh does), or configure with -DWITH_AVR=OFF.")
    endif()
    set(AVR_FLAGS -mmcu=atmega328p -DF_CPU=16000000UL -Os -std=gnu99 -Wall -Wextra -Werror
                  -ffunction-sections -fdata-sections)
endif()

# add_avr_firmware(<name> SOURCES <files...> [BOOT] [DEFINES <defs...>] [LINK <args...>])
#
# <name>.elf and <name>.hex in the current build folder; BOOT places the code
# in the 4 KiB boot section at 0x7000.
function(add_avr_firmware name)
    cmake_parse_arguments(ARG "BOOT" "" "SOURCES;DEFINES;LINK" ${ARGN})
    set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
    set(hex ${CMAKE_CURRENT_BINARY_DIR}/${name}.hex)
    set(sources)
    foreach(source ${ARG_SOURCES})
        list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endforeach()
    set(defines)
    foreach(define ${ARG_DEFINES})
        list(APPEND defines -D${define})
    endforeach()
    set(link -Wl,--gc-sections)
    if(ARG_BOOT)
        list(APPEND link -Wl,--section-start=.text=0x7000)
    endif()
    add_custom_command(OUTPUT ${elf}
        COMMAND ${AVR_GCC} ${AVR_FLAGS} ${defines} -o ${elf} ${sources} ${link} ${ARG_LINK}
        DEPENDS ${sources}
        COMMENT "Building the ATmega328P firmware ${name}"
        VERBATIM)
    add_custom_command(OUTPUT ${hex}
        COMMAND ${AVR_OBJCOPY} -O ihex -R .eeprom ${elf} ${hex}
        DEPENDS ${elf}
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${elf} ${hex})
endfunction()
