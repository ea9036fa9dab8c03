# Windows cross build: CLI11 is built in this tree (cmake/windows-deps).
if(TARGET CLI11::CLI11)
  set(CLI11_FOUND TRUE)
endif()
