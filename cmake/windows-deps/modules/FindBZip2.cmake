# Windows cross build: libbz2 is built in this tree (cmake/windows-deps).
if(TARGET BZip2::BZip2)
  set(BZip2_FOUND TRUE)
  set(BZIP2_FOUND TRUE)
  set(BZIP2_INCLUDE_DIR ${VEDO_BZIP2_INCLUDE_DIR})
  set(BZIP2_INCLUDE_DIRS ${VEDO_BZIP2_INCLUDE_DIR})
  set(BZIP2_LIBRARIES BZip2::BZip2)
endif()
