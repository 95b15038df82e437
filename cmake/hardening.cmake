# The hardening that Debian's own packages are built with: position-independent executable, stack protector,
# fortified libc calls in optimised builds, and a read-only relocation table resolved at start.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
# _FORTIFY_SOURCE needs optimisation (glibc warns, and -Werror fails, without it) and is left to the sanitizers
# in sanitized and fuzzing builds.
if(NOT LUMBRA_SANITIZE AND NOT LUMBRA_FUZZ)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)
