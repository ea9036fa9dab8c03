# libdeflate from Debian's libdeflate source package: the library's C sources
# with their x86 paths (the CPU's features are checked at run time).
vedo_debian_source(_src libdeflate)
file(GLOB _libdeflate_sources ${_src}/lib/*.c ${_src}/lib/x86/*.c)
add_library(deflate STATIC ${_libdeflate_sources})
target_include_directories(deflate PRIVATE ${_src})
set(VEDO_LIBDEFLATE_INCLUDE_DIR ${_vedo_deps_out}/libdeflate-include)
file(COPY ${_src}/libdeflate.h DESTINATION ${VEDO_LIBDEFLATE_INCLUDE_DIR})
# libdeflate.h declares plain functions unless LIBDEFLATE_DLL asks for a DLL's.
target_include_directories(deflate SYSTEM PUBLIC ${VEDO_LIBDEFLATE_INCLUDE_DIR})
