# liblzma from Debian's xz-utils source package, with the features and
# sources of its own CMake build (encoders and decoders, all checks).
vedo_debian_source(_src xz-utils)
set(_lz ${_src}/src/liblzma)
set(_lzma_sources
  ${_src}/src/common/tuklib_cpucores.c ${_src}/src/common/tuklib_physmem.c
  ${_lz}/check/check.c ${_lz}/check/crc32_fast.c ${_lz}/check/crc32_table.c
  ${_lz}/check/crc64_fast.c ${_lz}/check/crc64_table.c ${_lz}/check/sha256.c
  ${_lz}/delta/delta_common.c ${_lz}/delta/delta_decoder.c ${_lz}/delta/delta_encoder.c
  ${_lz}/lz/lz_decoder.c ${_lz}/lz/lz_encoder.c ${_lz}/lz/lz_encoder_mf.c
  ${_lz}/lzma/fastpos_table.c ${_lz}/lzma/lzma2_decoder.c ${_lz}/lzma/lzma2_encoder.c
  ${_lz}/lzma/lzma_decoder.c ${_lz}/lzma/lzma_encoder.c
  ${_lz}/lzma/lzma_encoder_optimum_fast.c ${_lz}/lzma/lzma_encoder_optimum_normal.c
  ${_lz}/lzma/lzma_encoder_presets.c ${_lz}/rangecoder/price_table.c)
foreach(f alone_decoder alone_encoder auto_decoder block_buffer_decoder block_buffer_encoder
          block_decoder block_encoder block_header_decoder block_header_encoder block_util
          common easy_buffer_encoder easy_decoder_memusage easy_encoder easy_encoder_memusage
          easy_preset file_info filter_buffer_decoder filter_buffer_encoder filter_common
          filter_decoder filter_encoder filter_flags_decoder filter_flags_encoder
          hardware_cputhreads hardware_physmem index index_decoder index_encoder index_hash
          lzip_decoder outqueue stream_buffer_decoder stream_buffer_encoder stream_decoder
          stream_decoder_mt stream_encoder stream_encoder_mt stream_flags_common
          stream_flags_decoder stream_flags_encoder string_conversion vli_decoder vli_encoder
          vli_size)
  list(APPEND _lzma_sources ${_lz}/common/${f}.c)
endforeach()
foreach(f arm armthumb arm64 ia64 powerpc simple_coder simple_decoder simple_encoder sparc x86)
  list(APPEND _lzma_sources ${_lz}/simple/${f}.c)
endforeach()

add_library(lzma STATIC ${_lzma_sources})
target_include_directories(lzma PRIVATE
  ${_lz}/api ${_lz}/common ${_lz}/check ${_lz}/lz ${_lz}/rangecoder ${_lz}/lzma
  ${_lz}/delta ${_lz}/simple ${_src}/src/common)
target_compile_definitions(lzma PRIVATE
  HAVE_CHECK_CRC32 HAVE_CHECK_CRC64 HAVE_CHECK_SHA256
  HAVE_DECODERS HAVE_ENCODERS HAVE_LZIP_DECODER
  HAVE_MF_BT2 HAVE_MF_BT3 HAVE_MF_BT4 HAVE_MF_HC3 HAVE_MF_HC4
  HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H HAVE_INTTYPES_H
  MYTHREAD_VISTA TUKLIB_SYMBOL_PREFIX=lzma_ TUKLIB_FAST_UNALIGNED_ACCESS
  PACKAGE_NAME="XZ Utils" PACKAGE_BUGREPORT="xz@tukaani.org" PACKAGE_URL="https://tukaani.org/xz/")
foreach(filter ARM ARMTHUMB ARM64 DELTA IA64 LZMA1 LZMA2 POWERPC SPARC X86)
  target_compile_definitions(lzma PRIVATE HAVE_DECODER_${filter} HAVE_ENCODER_${filter})
endforeach()
# Without LZMA_API_STATIC, lzma.h declares DLL imports.
target_compile_definitions(lzma PUBLIC LZMA_API_STATIC)
set(VEDO_LZMA_INCLUDE_DIR ${_vedo_deps_out}/lzma-include)
file(COPY ${_lz}/api/lzma.h ${_lz}/api/lzma DESTINATION ${VEDO_LZMA_INCLUDE_DIR})
target_include_directories(lzma SYSTEM PUBLIC ${VEDO_LZMA_INCLUDE_DIR})
add_library(LibLZMA::LibLZMA ALIAS lzma)
