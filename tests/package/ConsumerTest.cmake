# Installs the build into a fresh prefix below WORK_DIR, runs the installed demo, then builds and
# runs the consumer of consumer/ and the README's samples against it twice, through
# find_package(Pirelox CONFIG) and through pkg-config (the samples against the installed demo's
# loopback gateways, pirelox-demo --serve), and compiles every installed header against the installed
# tree alone.
# Run with cmake -P; BUILD_DIR, WORK_DIR, GENERATOR, MAKE_PROGRAM, CXX_COMPILER, BUILD_TYPE, LIBDIR,
# PKG_CONFIG and SANITIZE come from tests/CMakeLists.txt.
cmake_minimum_required(VERSION 3.25)

set(consumer_dir ${CMAKE_CURRENT_LIST_DIR}/consumer)
set(examples_dir ${CMAKE_CURRENT_LIST_DIR}/../../tools/examples)
set(run_with_gateways ${examples_dir}/run-with-gateways.sh)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/home)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The program's start-up writes its application home: keep it in the work folder.
function(check_consumer what program)
  run("${what}: running" ${CMAKE_COMMAND} -E env PIRELOX_APP_HOME=${WORK_DIR}/home ${program})
  foreach(expected IN ITEMS "\"success\":\"600000\"" "\"mobile\":\"[^\"]+\"" "\"telecom\":\"[^\"]+\"" "\"version\":")
    if(NOT run_output MATCHES "${expected}")
      message(FATAL_ERROR "${what}: output lacks ${expected}:\n${run_output}")
    endif()
  endforeach()
  message(STATUS "${what}: ${run_output}")
endfunction()

# Both samples against the installed demo's gateways for one phone: login through the page, then
# verification, each printing its token's length.
function(check_samples what profile one_click verification)
  run("${what}: the samples against pirelox-demo --serve" sh ${run_with_gateways} ${prefix}/bin/pirelox-demo
    ${WORK_DIR}/${what}-samples --profile ${prefix}/share/pirelox/profiles/${profile} -- ${one_click} ${verification})
  if(NOT run_output MATCHES "logged in: token of [1-9][0-9]* characters.*verified: token of [1-9][0-9]* characters")
    message(FATAL_ERROR "${what}: the samples did not both succeed:\n${run_output}")
  endif()
  message(STATUS "${what}: both samples succeed on ${profile}")
endfunction()

set(sanitize_flags)
if(SANITIZE)
  # The installed libraries carry the sanitizers' calls, so the consumer links their runtimes too.
  set(sanitize_flags -fsanitize=${SANITIZE} -fno-omit-frame-pointer)
endif()
list(JOIN sanitize_flags " " sanitize_flags_text)

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed demo runs on the resources installed below the prefix.
run("installed demo" ${prefix}/bin/pirelox-demo --timeout 3 --picture ${WORK_DIR}/demo.png)
foreach(expected IN ITEMS "resources in ${prefix}/[^\n]*pirelox\n" "done in [0-9.]+ ms, 0 unexpected result")
  if(NOT run_output MATCHES "${expected}")
    message(FATAL_ERROR "installed demo: output lacks ${expected}:\n${run_output}")
  endif()
endforeach()
message(STATUS "installed demo: resources below the prefix, every result as expected")

# CMake package.
set(cmake_build ${WORK_DIR}/cmake-consumer)
run("configure with find_package" ${CMAKE_COMMAND} -S ${consumer_dir} -B ${cmake_build} -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  "-DCMAKE_CXX_FLAGS=${sanitize_flags_text}" "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags_text}"
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DPIRELOX_EXAMPLES_DIR=${examples_dir})
file(STRINGS ${cmake_build}/CMakeCache.txt found_dir REGEX "^Pirelox_DIR:")
if(NOT found_dir STREQUAL "Pirelox_DIR:PATH=${prefix}/${LIBDIR}/cmake/Pirelox")
  message(FATAL_ERROR "find_package found another package: ${found_dir}")
endif()
run("build with find_package" ${CMAKE_COMMAND} --build ${cmake_build})
check_consumer("find_package" ${cmake_build}/consumer)
check_samples("find_package" china-mobile-phone.json ${cmake_build}/one_click_login ${cmake_build}/number_verification)

# pkg-config.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is missing (scripts/setup installs it)")
endif()
set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config prefix" ${pc_env} ${PKG_CONFIG} --variable=prefix pirelox)
string(STRIP "${run_output}" pc_prefix)
if(NOT pc_prefix STREQUAL prefix)
  message(FATAL_ERROR "pkg-config found another pirelox.pc, prefix ${pc_prefix}")
endif()
run("pkg-config flags" ${pc_env} ${PKG_CONFIG} --cflags --libs pirelox)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run("build with pkg-config" ${CXX_COMPILER} -std=c++20 ${sanitize_flags} ${consumer_dir}/main.cpp ${pc_flags}
  -o ${WORK_DIR}/pkg-config-consumer)
check_consumer("pkg-config" ${WORK_DIR}/pkg-config-consumer)
foreach(example one_click_login number_verification)
  run("build the ${example} sample with pkg-config" ${CXX_COMPILER} -std=c++20 ${sanitize_flags}
    ${examples_dir}/${example}.cpp ${pc_flags} -o ${WORK_DIR}/pkg-config-${example})
endforeach()
check_samples("pkg-config" china-telecom-phone.json ${WORK_DIR}/pkg-config-one_click_login
  ${WORK_DIR}/pkg-config-number_verification)

# Every installed header, in one unit: none may need a header that was not installed (a private
# dependency's or one left in the source tree).
run("pkg-config cflags" ${pc_env} ${PKG_CONFIG} --cflags pirelox)
separate_arguments(pc_cflags UNIX_COMMAND "${run_output}")
file(GLOB_RECURSE headers RELATIVE ${prefix}/include/pirelox ${prefix}/include/pirelox/*.h)
list(SORT headers)
set(all_headers "")
foreach(header IN LISTS headers)
  string(APPEND all_headers "#include \"${header}\"\n")
endforeach()
file(WRITE ${WORK_DIR}/all_headers.cpp "${all_headers}")
run("compiling every installed header" ${CXX_COMPILER} -std=c++20 -fsyntax-only ${pc_cflags}
  ${WORK_DIR}/all_headers.cpp)
list(LENGTH headers header_count)
message(STATUS "every installed header compiles: ${header_count} headers")
