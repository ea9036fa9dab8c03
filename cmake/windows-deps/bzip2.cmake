# libbz2 from Debian's bzip2 source package.
vedo_debian_source(_src bzip2)
add_library(bz2 STATIC
  ${_src}/blocksort.c ${_src}/huffman.c ${_src}/crctable.c ${_src}/randtable.c
  ${_src}/compress.c ${_src}/decompress.c ${_src}/bzlib.c)
set(VEDO_BZIP2_INCLUDE_DIR ${_vedo_deps_out}/bzip2-include)
file(COPY ${_src}/bzlib.h DESTINATION ${VEDO_BZIP2_INCLUDE_DIR})
target_include_directories(bz2 SYSTEM PUBLIC ${VEDO_BZIP2_INCLUDE_DIR})
# bzlib.h declares plain functions unless BZ_IMPORT asks for a DLL's.
add_library(BZip2::BZip2 ALIAS bz2)
