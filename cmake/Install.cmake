# cmake --install: the four static libraries, their headers, the resources, a CMake package
# (find_package(Pirelox CONFIG) gives Pirelox::Pirelox, Pirelox::HollinUISDK,
# Pirelox::QuillonSDKNetwork and Pirelox::platform) and pirelox.pc.
#
# Headers keep the folder they live in, one folder per layer below include/pirelox, which is the one
# include directory of the installed targets: "platform/foundation/Value.h" and "core/NVKRequest.h"
# resolve for a consumer as they do here.
include(CMakePackageConfigHelpers)

set(PIRELOX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pirelox)
set(PIRELOX_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/pirelox)
set(pirelox_installed_libraries Pirelox HollinUISDK QuillonSDKNetwork platform)

# "libplatform.a" would be too general a name beside other libraries in a shared lib/.
set_target_properties(platform PROPERTIES OUTPUT_NAME pirelox_platform)

install(TARGETS ${pirelox_installed_libraries} EXPORT PireloxTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT PireloxTargets NAMESPACE Pirelox:: DESTINATION ${PIRELOX_INSTALL_CMAKEDIR})

set(pirelox_header_dirs)
foreach(lib IN LISTS pirelox_installed_libraries)
  get_target_property(dirs ${lib} PIRELOX_HEADER_DIRS)
  if(dirs)
    list(APPEND pirelox_header_dirs ${dirs})
  endif()
endforeach()
set(pirelox_pc_cflags "-I\${includedir}/pirelox")
foreach(dir IN LISTS pirelox_header_dirs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${PIRELOX_INSTALL_INCLUDEDIR}/${dir}
    FILES_MATCHING PATTERN "*.h")
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${PIRELOX_INSTALL_DATADIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/PireloxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PireloxConfig.cmake INSTALL_DESTINATION ${PIRELOX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PireloxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PireloxConfig.cmake ${PROJECT_BINARY_DIR}/PireloxConfigVersion.cmake
  DESTINATION ${PIRELOX_INSTALL_CMAKEDIR})

# The prefix in pirelox.pc is the one given at install time (cmake --install --prefix), so the
# file is finished then; the template leaves @CMAKE_INSTALL_PREFIX@ for that step.
set(PIRELOX_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/pirelox.pc.in ${PROJECT_BINARY_DIR}/pirelox.pc.in @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/pirelox.pc.in\" \"${PROJECT_BINARY_DIR}/pirelox.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/pirelox.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
