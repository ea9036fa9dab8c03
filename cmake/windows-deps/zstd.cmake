# libzstd from Debian's libzstd source package, without the legacy formats,
# the dictionary builder and the assembly decoder loop.
vedo_debian_source(_src libzstd)
file(GLOB _zstd_sources ${_src}/lib/common/*.c ${_src}/lib/compress/*.c
     ${_src}/lib/decompress/*.c)
add_library(zstd STATIC ${_zstd_sources})
target_compile_definitions(zstd PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0)
set(VEDO_ZSTD_INCLUDE_DIR ${_vedo_deps_out}/zstd-include)
file(COPY ${_src}/lib/zstd.h ${_src}/lib/zstd_errors.h ${_src}/lib/zdict.h
     DESTINATION ${VEDO_ZSTD_INCLUDE_DIR})
target_include_directories(zstd SYSTEM PUBLIC ${VEDO_ZSTD_INCLUDE_DIR})
add_library(zstd::libzstd_static ALIAS zstd)
add_library(zstd::libzstd_shared ALIAS zstd)
