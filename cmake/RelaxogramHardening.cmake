# SPDX-License-Identifier: MPL-2.0
# Hardened binaries, as Debian builds its own: buffer checks in the C
# library's string and memory functions (_FORTIFY_SOURCE), canaries in every
# function that keeps an array or an address-taken local on its stack, a
# relocation table that is read-only once the program has started (RELRO with
# every symbol bound at start, "now"), and position-independent executables.
# None of it touches the arithmetic of the matcher: -ffp-contract=off and the
# order of its sums stay, and the maps are the same byte for byte.
#
# On by default for every build, so that the tests run the binaries the
# package ships. Left out of the sanitizer and fuzz builds, whose own checks
# see more than these do and which _FORTIFY_SOURCE's checked functions would
# hide from.
option(RELAXOGRAM_HARDEN "Build hardened binaries (_FORTIFY_SOURCE=2, stack protector, RELRO, bind now, PIE)" ON)

if(RELAXOGRAM_HARDEN AND NOT RELAXOGRAM_SANITIZE AND NOT RELAXOGRAM_FUZZ)
  # _FORTIFY_SOURCE works only with optimisation: not in a Debug build, nor
  # when the packager's own flags already choose a level.
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE} ${CMAKE_CXX_FLAGS_RELWITHDEBINFO}"
      MATCHES "_FORTIFY_SOURCE")
    target_compile_options(relaxogram_flags INTERFACE
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  target_compile_options(relaxogram_flags INTERFACE -fstack-protector-strong)
  target_link_options(relaxogram_flags INTERFACE -Wl,-z,relro,-z,now)
  # Qt's code asks for -fPIC everywhere (it is built with reduced relocations,
  # which -fPIE does not satisfy), and PIC code links into a PIE as it is:
  # executables get -pie at the link alone.
  target_link_options(relaxogram_flags INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>")
endif()
