# The window program vedozerud (GTK 3 + WebKitGTK 4.1) and the page it embeds.
pkg_check_modules(VEDO_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(VEDO_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

# The page folder written by target vedo_page (ui/), and the keys the window serves.
set(VEDO_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(VEDO_PAGE_KEYS /index.html /main.js /styles.css /assets/sketchup.svg /assets/logo.svg
    /assets/QR_wechat.svg)
set(page_files ${VEDO_PAGE_KEYS})
list(TRANSFORM page_files PREPEND ${VEDO_PAGE_DIR})

add_executable(vedo_embed_assets embed_assets.cpp)
set_target_properties(vedo_embed_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_link_libraries(vedo_embed_assets PRIVATE PkgConfig::VEDO_BROTLI)

set(page_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp)
add_custom_command(
  OUTPUT ${page_assets_cpp}
  COMMAND vedo_embed_assets ${VEDO_PAGE_DIR} ${page_assets_cpp} ${VEDO_PAGE_KEYS}
  DEPENDS vedo_embed_assets ${page_files}
  COMMENT "Embedding the page (Brotli)"
  VERBATIM)

add_library(vedo_assets STATIC assets.cpp ${page_assets_cpp})
target_link_libraries(vedo_assets PUBLIC vedo_core PRIVATE PkgConfig::VEDO_BROTLI)
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/CMakeLists.txt)
  add_dependencies(vedo_assets vedo_page)
endif()

# The page-side host object, kept as a script of its own and compiled in as text.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/host_script.js VEDO_HOST_SCRIPT)
configure_file(host_script.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/host/host_script.h @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/host_script.js)

# The toolkit-free half of the shell: bridge, URL opener, page addresses.
add_library(vedo_shell STATIC shell.cpp)
target_include_directories(vedo_shell PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(vedo_shell PUBLIC vedo_commands vedo_assets vedo_platform)

add_executable(vedozerud main.cpp shell_gtk.cpp)
target_link_libraries(vedozerud PRIVATE vedo_shell PkgConfig::VEDO_WEBKIT Threads::Threads)

vedo_test(vedo_host_test SOURCES assets_test.cpp shell_test.cpp LIBS vedo_shell)
if(TARGET vedo_host_test)
  target_compile_definitions(vedo_host_test PRIVATE VEDO_PAGE_DIR="${VEDO_PAGE_DIR}")
endif()
