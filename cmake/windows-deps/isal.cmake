# Intel ISA-L from Debian's libisal source package: its Deflate, Inflate and
# CRC parts, C and nasm sources, as the package's own Windows makefile lists
# them (the erasure-code, RAID and memory parts are left out). The assembly
# picks the CPU's best code path at run time.
vedo_debian_source(_src libisal)
file(READ ${_src}/Makefile.nmake _isal_nmake)
string(REGEX MATCH "objs = [^\n]*(\n\t[^\n]*)*" _isal_objs "${_isal_nmake}")
string(REGEX MATCHALL "bin\\\\[A-Za-z0-9_]+\\.obj" _isal_objs "${_isal_objs}")
set(_isal_sources "")
foreach(obj IN LISTS _isal_objs)
  string(REGEX REPLACE "^bin\\\\(.*)\\.obj$" "\\1" stem "${obj}")
  foreach(dir igzip crc)
    foreach(ext c asm)
      if(EXISTS ${_src}/${dir}/${stem}.${ext})
        list(APPEND _isal_sources ${_src}/${dir}/${stem}.${ext})
      endif()
    endforeach()
  endforeach()
endforeach()
list(LENGTH _isal_sources _isal_count)
if(_isal_count LESS 40)
  message(FATAL_ERROR "libisal: only ${_isal_count} sources found in ${_src}/Makefile.nmake")
endif()
add_library(isal STATIC ${_isal_sources})
target_include_directories(isal PRIVATE ${_src}/include ${_src}/igzip ${_src}/crc)
# The feature level of the package's Windows build; nasm from Debian 12 knows
# every instruction it needs.
target_compile_definitions(isal PRIVATE HAVE_AS_KNOWS_AVX512 AS_FEATURE_LEVEL=10)
set_source_files_properties(${_isal_sources} PROPERTIES COMPILE_OPTIONS
                            "$<$<COMPILE_LANGUAGE:C>:-Wno-unused-parameter>")
set(VEDO_ISAL_INCLUDE_DIR ${_vedo_deps_out}/isal-include)
file(GLOB _isal_headers ${_src}/include/*.h)
file(COPY ${_isal_headers} DESTINATION ${VEDO_ISAL_INCLUDE_DIR}/isa-l)
file(COPY ${_isal_headers} DESTINATION ${VEDO_ISAL_INCLUDE_DIR})
target_include_directories(isal SYSTEM PUBLIC ${VEDO_ISAL_INCLUDE_DIR})
