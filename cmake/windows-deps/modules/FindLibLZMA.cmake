# Windows cross build: liblzma is built in this tree (cmake/windows-deps).
if(TARGET LibLZMA::LibLZMA)
  set(LibLZMA_FOUND TRUE)
  set(LIBLZMA_FOUND TRUE)
  set(LIBLZMA_INCLUDE_DIR ${VEDO_LZMA_INCLUDE_DIR})
  set(LIBLZMA_INCLUDE_DIRS ${VEDO_LZMA_INCLUDE_DIR})
  set(LIBLZMA_LIBRARIES LibLZMA::LibLZMA)
endif()
