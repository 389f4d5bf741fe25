# One warning set for every target of the project.
add_library(pirelox_warnings INTERFACE)
target_compile_options(pirelox_warnings INTERFACE
  -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Woverloaded-virtual
  $<$<BOOL:${PIRELOX_WERROR}>:-Werror>)
# GCC's -Wrestrict and -Wmaybe-uninitialized misread inlined std::string and std::optional code once
# sanitizers instrument it; -Wrestrict misreads it at -O3 (Release) too.
if(PIRELOX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(pirelox_warnings INTERFACE -Wno-restrict -Wno-maybe-uninitialized)
elseif(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(pirelox_warnings INTERFACE -Wno-restrict)
endif()
