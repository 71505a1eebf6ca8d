# Debian's hardening flags (what `DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags`
# gives on Debian 12) for the optimised builds: the package, scripts/run.sh's build and the
# benchmarks. The sanitizer and fuzzing builds are left as they are: their runtimes bring
# their own checks, and fortified functions would hide faults from them.
set(_quorrin_optimised_types Release RelWithDebInfo MinSizeRel)
if(NOT QUORRIN_SANITIZE AND NOT QUORRIN_FUZZ AND CMAKE_BUILD_TYPE IN_LIST _quorrin_optimised_types)
  # _FORTIFY_SOURCE works only with optimisation, which these build types have; a value
  # given in CPPFLAGS is replaced rather than redefined (a warning, an error with -Werror).
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
                      -Werror=format-security)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  # Position-independent executables, so the programs load at a random address.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  message(STATUS "Hardening flags: fortified functions, stack protector, relro, bindnow, PIE")
endif()
unset(_quorrin_optimised_types)
