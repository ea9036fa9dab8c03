# Windows cross build: libzstd is built in this tree (cmake/windows-deps), as
# a static library under both of the names its own package exports.
if(TARGET zstd::libzstd_static)
  set(zstd_FOUND TRUE)
  set(ZSTD_FOUND TRUE)
  set(zstd_INCLUDE_DIRS ${VEDO_ZSTD_INCLUDE_DIR})
  set(zstd_LIBRARIES zstd::libzstd_static)
endif()
