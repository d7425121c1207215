# PACKAGE_COMPILE_OPTIONS and PACKAGE_LINK_OPTIONS: the distribution's
# hardening flags, as dpkg-buildflags gives them with every hardening feature
# on (stack protector, fortified functions, read-only relocations bound at
# load). The optimisation and debug flags stay the build type's, and the file
# prefix map is left out so that work trees share the compiler cache.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
    message(STATUS "dpkg-buildflags not found: building without the distribution's hardening flags")
    return()
endif()

function(distribution_flags variable out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${variable}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*)$")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

distribution_flags(CPPFLAGS cppflags)
distribution_flags(CXXFLAGS cxxflags)
distribution_flags(LDFLAGS ldflags)
set(PACKAGE_COMPILE_OPTIONS ${cppflags} ${cxxflags})
set(PACKAGE_LINK_OPTIONS ${ldflags})
