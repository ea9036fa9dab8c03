# Dependencies of the Windows cross build, all from Debian: zlib from
# libz-mingw-w64-dev; the compression libraries (one module each beside this
# file: bzip2, xz, zstd, libdeflate, ISA-L, ...) compiled from the Debian
# source packages that scripts/windows-test.sh fetches with `apt-get source`;
# GoogleTest from /usr/src/googletest; and the header-only nlohmann-json and
# CLI11 copied into the build tree (the build machine's /usr/include on the
# cross compiler's path would shadow mingw's own headers).
#
# The modules are built once per set of sources, toolchain and flags by the
# project in project/, in a cache folder outside the build tree, and imported
# from there by every later build: a fresh build folder then compiles only
# the project's own code.
#
# Included right after the top-level project(), so every target defined here
# exists before the first find_package(); the Find modules beside this file
# then only report them.

set(VEDO_WINDOWS_DEPS_SOURCES "${CMAKE_BINARY_DIR}/deps-src" CACHE PATH
    "Folder holding the unpacked Debian source packages of the dependency modules")
if(DEFINED ENV{VEDO_WINDOWS_DEPS_CACHE})
  set(_vedo_cache_default "$ENV{VEDO_WINDOWS_DEPS_CACHE}")
else()
  set(_vedo_cache_default /var/cache/vedozerud/windows-deps)
endif()
set(VEDO_WINDOWS_DEPS_CACHE "${_vedo_cache_default}" CACHE PATH
    "Folder keeping built dependency modules, one subfolder per set of sources, toolchain and flags")
set(VEDO_HOST_INCLUDE_DIR /usr/include CACHE PATH
    "Where Debian's nlohmann-json3-dev and libcli11-dev put their headers")

set(_vedo_deps_dir ${CMAKE_CURRENT_LIST_DIR})
set(_vedo_deps_out ${CMAKE_BINARY_DIR}/windows-deps)

# Static archives only: a DLL import library would make the programs need
# zlib1.dll and friends at run time.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
list(PREPEND CMAKE_MODULE_PATH ${_vedo_deps_dir}/modules)

# windows.h (pulled in by bzlib.h among others) must not define min and max.
add_compile_definitions(NOMINMAX)

include(${_vedo_deps_dir}/project/deps-cache.cmake)

# Header-only libraries.
set(_vedo_header_dir ${_vedo_deps_out}/include)
foreach(dir nlohmann CLI)
  if(NOT EXISTS ${VEDO_HOST_INCLUDE_DIR}/${dir})
    message(FATAL_ERROR "${VEDO_HOST_INCLUDE_DIR}/${dir} is missing (nlohmann-json3-dev, libcli11-dev)")
  endif()
  file(COPY ${VEDO_HOST_INCLUDE_DIR}/${dir} DESTINATION ${_vedo_header_dir})
endforeach()
add_library(vedo_dep_nlohmann_json INTERFACE)
target_include_directories(vedo_dep_nlohmann_json SYSTEM INTERFACE ${_vedo_header_dir})
add_library(nlohmann_json::nlohmann_json ALIAS vedo_dep_nlohmann_json)
add_library(vedo_dep_cli11 INTERFACE)
target_include_directories(vedo_dep_cli11 SYSTEM INTERFACE ${_vedo_header_dir})
add_library(CLI11::CLI11 ALIAS vedo_dep_cli11)

# The compression libraries; targets are named like the -l names of their
# pkg-config files so that pkg_check_modules() resolves to them (see below).
vedo_import_windows_deps()

# pkg-config sees only the mingw root and the files written here. A -l name
# that find_library() cannot resolve to a file stays a plain name, and CMake
# links a plain name that matches a target as that target.
set(_vedo_pc_dir ${_vedo_deps_out}/pkgconfig)
function(vedo_write_pc name lib version cflags)
  file(WRITE ${_vedo_pc_dir}/${name}.pc
       "Name: ${name}\nDescription: ${name} built for the Windows cross build\n"
       "Version: ${version}\nCflags: ${cflags}\nLibs: -l${lib}\n")
endfunction()
vedo_write_pc(bzip2 bz2 1.0.8 "-I${VEDO_BZIP2_INCLUDE_DIR}")
vedo_write_pc(liblzma lzma 5.4.1 "-I${VEDO_LZMA_INCLUDE_DIR} -DLZMA_API_STATIC")
vedo_write_pc(libzstd zstd 1.5.4 "-I${VEDO_ZSTD_INCLUDE_DIR}")
vedo_write_pc(libdeflate deflate 1.14 "-I${VEDO_LIBDEFLATE_INCLUDE_DIR}")
vedo_write_pc(libisal isal 2.30.0 "-I${VEDO_ISAL_INCLUDE_DIR}")
vedo_write_pc(libbrotlidec brotlidec 1.0.9 "-I${VEDO_BROTLI_INCLUDE_DIR}")
set(ENV{PKG_CONFIG_LIBDIR} "${_vedo_pc_dir}:${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# GoogleTest from Debian's source; gtest uses Windows' own threads there.
if(VEDO_BUILD_TESTS OR NOT DEFINED VEDO_BUILD_TESTS)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${_vedo_deps_out}/googletest EXCLUDE_FROM_ALL)
endif()
