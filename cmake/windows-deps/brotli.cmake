# The Brotli decoder from Debian's brotli source package: the window unpacks
# its embedded page with it. (The page is compressed at build time by a tool
# that runs on the build machine, with the build machine's own encoder.)
vedo_debian_source(_src brotli)
file(GLOB _brotli_common ${_src}/c/common/*.c)
file(GLOB _brotli_dec ${_src}/c/dec/*.c)
add_library(brotlicommon STATIC ${_brotli_common})
add_library(brotlidec STATIC ${_brotli_dec})
set(VEDO_BROTLI_INCLUDE_DIR ${_vedo_deps_out}/brotli-include)
file(COPY ${_src}/c/include/brotli DESTINATION ${VEDO_BROTLI_INCLUDE_DIR})
target_include_directories(brotlicommon SYSTEM PUBLIC ${VEDO_BROTLI_INCLUDE_DIR})
target_link_libraries(brotlidec PUBLIC brotlicommon)
