# The suites are large sanitizer-built programs: lld links them several times faster than
# ld.bfd, which took as long as compiling on a two-core machine.
set(QV_LINKER "lld" CACHE STRING "Linker passed as -fuse-ld (empty: the compiler's default)")
if(QV_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${QV_LINKER} QV_LINKER_WORKS)
  if(QV_LINKER_WORKS)
    add_link_options(-fuse-ld=${QV_LINKER})
  else()
    message(STATUS "Linker ${QV_LINKER} is not usable; linking with the compiler's default")
  endif()
endif()
