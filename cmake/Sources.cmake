# pirelox_library(NAME DIR...) builds a static library from every .cpp below the given folders, so a
# new source file needs no edit here. Each folder is an include directory, in the build tree and, as
# include/pirelox/<folder>, once installed (cmake/Install.cmake installs the headers there).
function(pirelox_library name)
  set(sources)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${PIRELOX_INSTALL_INCLUDEDIR}>)
  set(header_dirs)
  foreach(dir IN LISTS ARGN)
    # An imported target may not name a missing folder: only folders that exist are installed.
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${dir})
      target_include_directories(${name} PUBLIC $<INSTALL_INTERFACE:${PIRELOX_INSTALL_INCLUDEDIR}/${dir}>)
      list(APPEND header_dirs ${dir})
    endif()
  endforeach()
  set_property(TARGET ${name} PROPERTY PIRELOX_HEADER_DIRS ${header_dirs})
  # Build-only, so the installed package does not ask for it.
  target_link_libraries(${name} PRIVATE $<BUILD_INTERFACE:pirelox_warnings>)
endfunction()
