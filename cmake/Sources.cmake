# Layers. Each folder of the library is a target of its own that sees only its own headers and those
# of the targets it links. A target's headers are reached by their path from the repository root
# through an include folder of its own in the build tree (layers/<target>/<folder> links to the
# folder), never through the repository root, so an include of a folder that a target does not link
# fails to compile. Installed, every folder keeps its path below include/pirelox.

# Gives `target` the include folder for the source folders in ARGN.
function(pirelox_layer_includes target)
  set(root ${PROJECT_BINARY_DIR}/layers/${target})
  foreach(dir IN LISTS ARGN)
    get_filename_component(parent ${root}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(REMOVE ${root}/${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${root}> $<INSTALL_INTERFACE:${PIRELOX_INSTALL_INCLUDEDIR}>)
  set_property(TARGET ${target} APPEND PROPERTY PIRELOX_HEADER_DIRS ${ARGN})
  set_property(TARGET ${target} PROPERTY PIRELOX_LAYER_ROOT ${root})
endfunction()

# pirelox_layer(NAME TYPE DIR): a library (STATIC or OBJECT) of every .cpp below DIR, so a new source
# file needs no edit here. Its dependencies are the layers it links.
function(pirelox_layer name type dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  add_library(${name} ${type} ${sources})
  target_compile_features(${name} PUBLIC cxx_std_20)
  pirelox_layer_includes(${name} ${dir})
  # Build-only, so the installed package does not ask for it.
  target_link_libraries(${name} PRIVATE $<BUILD_INTERFACE:pirelox_warnings>)
endfunction()

# pirelox_library(NAME LAYER...): a static library made of the objects of OBJECT layers, reaching all
# of their headers.
function(pirelox_library name)
  set(objects)
  add_library(${name} STATIC)
  foreach(layer IN LISTS ARGN)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${layer}>)
    get_target_property(root ${layer} PIRELOX_LAYER_ROOT)
    get_target_property(dirs ${layer} PIRELOX_HEADER_DIRS)
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${root}>)
    set_property(TARGET ${name} APPEND PROPERTY PIRELOX_HEADER_DIRS ${dirs})
  endforeach()
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_include_directories(${name} PUBLIC $<INSTALL_INTERFACE:${PIRELOX_INSTALL_INCLUDEDIR}>)
endfunction()
