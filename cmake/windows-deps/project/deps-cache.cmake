# Builds the dependency modules once per key, outside the build tree, and
# imports them. The key covers whatever changes their objects: the modules and
# the dependency project, the Debian source packages (their .dsc files, which
# hold the checksums of every tarball), the toolchain file, the compilers and
# nasm with their versions, and the flags. A build whose key is in the cache
# reuses it; any other builds it anew, under a lock, so that two builds at
# once neither race nor share a half-made folder.

function(_vedo_deps_key out)
  set(text "")
  file(GLOB inputs ${_vedo_deps_dir}/*.cmake ${_vedo_deps_dir}/project/*
       ${VEDO_WINDOWS_DEPS_SOURCES}/*.dsc)
  list(REMOVE_ITEM inputs ${_vedo_deps_dir}/windows-deps.cmake)
  list(SORT inputs)
  list(APPEND inputs ${CMAKE_TOOLCHAIN_FILE})
  foreach(f IN LISTS inputs)
    get_filename_component(name ${f} NAME)
    file(SHA256 ${f} digest)
    string(APPEND text "${name} ${digest}\n")
  endforeach()
  file(GLOB unpacked LIST_DIRECTORIES true ${VEDO_WINDOWS_DEPS_SOURCES}/*)
  foreach(d IN LISTS unpacked)
    if(IS_DIRECTORY ${d})
      get_filename_component(name ${d} NAME)
      string(APPEND text "source ${name}\n")
    endif()
  endforeach()
  find_program(VEDO_NASM nasm REQUIRED)
  execute_process(COMMAND ${VEDO_NASM} -v OUTPUT_VARIABLE nasm_version)
  string(APPEND text
         "${CMAKE_C_COMPILER} ${CMAKE_C_COMPILER_VERSION}\n${nasm_version}\n"
         "${CMAKE_C_FLAGS}\n${CMAKE_ASM_NASM_FLAGS}\n${CMAKE_STATIC_LINKER_FLAGS}\n")
  string(SHA256 key "${text}")
  string(SUBSTRING ${key} 0 24 key)
  set(${out} ${key} PARENT_SCOPE)
  set(VEDO_WINDOWS_DEPS_KEY_TEXT "${text}" PARENT_SCOPE)
endfunction()

function(_vedo_deps_build dir)
  file(MAKE_DIRECTORY ${dir})
  file(LOCK ${dir}.lock GUARD FUNCTION TIMEOUT 3600)
  if(EXISTS ${dir}/complete)
    return()
  endif()
  message(STATUS "Windows dependencies: building into ${dir}")
  file(REMOVE_RECURSE ${dir}/build ${dir}/out)
  file(WRITE ${dir}/key.txt "${VEDO_WINDOWS_DEPS_KEY_TEXT}")
  if(DEFINED ENV{JOBS})
    set(jobs $ENV{JOBS})
  else()
    cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${_vedo_deps_dir}/project -B ${dir}/build -G ${CMAKE_GENERATOR}
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
            "-DCMAKE_C_FLAGS=${CMAKE_C_FLAGS}"
            # Optimised whatever the build checks with: the codecs are the
            # speed of every backup, and they compile once per key.
            -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
            -DVEDO_WINDOWS_DEPS_SOURCES=${VEDO_WINDOWS_DEPS_SOURCES}
            -DVEDO_WINDOWS_DEPS_OUT=${dir}/out
    OUTPUT_FILE ${dir}/configure.log ERROR_FILE ${dir}/configure.log
    RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    file(READ ${dir}/configure.log log)
    message(FATAL_ERROR "Configuring the Windows dependencies failed:\n${log}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir}/build -j ${jobs}
                  OUTPUT_FILE ${dir}/build.log ERROR_FILE ${dir}/build.log
                  RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    file(READ ${dir}/build.log log)
    message(FATAL_ERROR "Building the Windows dependencies failed:\n${log}")
  endif()
  # Written last: a folder without it is rebuilt from scratch.
  file(WRITE ${dir}/complete "")
endfunction()

macro(vedo_import_windows_deps)
  _vedo_deps_key(_vedo_deps_key)
  set(_vedo_deps_cache ${VEDO_WINDOWS_DEPS_CACHE})
  execute_process(COMMAND ${CMAKE_COMMAND} -E make_directory ${_vedo_deps_cache}
                  OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${CMAKE_COMMAND} -E touch ${_vedo_deps_cache}/.writable
                  RESULT_VARIABLE _vedo_deps_unwritable OUTPUT_QUIET ERROR_QUIET)
  if(_vedo_deps_unwritable)
    message(STATUS "Windows dependencies: ${_vedo_deps_cache} is not writable, "
                   "building them inside the build folder")
    set(_vedo_deps_cache ${CMAKE_BINARY_DIR}/windows-deps-cache)
  endif()
  set(VEDO_WINDOWS_DEPS_DIR ${_vedo_deps_cache}/${_vedo_deps_key})
  if(EXISTS ${VEDO_WINDOWS_DEPS_DIR}/complete)
    message(STATUS "Windows dependencies: reusing ${VEDO_WINDOWS_DEPS_DIR}")
  else()
    _vedo_deps_build(${VEDO_WINDOWS_DEPS_DIR})
  endif()
  include(${VEDO_WINDOWS_DEPS_DIR}/out/targets.cmake)
  include(${VEDO_WINDOWS_DEPS_DIR}/out/settings.cmake)
endmacro()
