# The window program vedozerud and the page it embeds: GTK 3 + WebKitGTK 4.1 on
# Linux, Win32 + WebView2 on Windows, over one toolkit-free half (vedo_shell).
if(WIN32)
  pkg_check_modules(VEDO_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
else()
  pkg_check_modules(VEDO_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  pkg_check_modules(VEDO_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
endif()

# The page folder written by target vedo_page (ui/), and its manifest: the keys the
# window serves, one a line. The manifest is written after every page file, so that
# depending on it is depending on them all.
set(VEDO_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(VEDO_PAGE_MANIFEST ${VEDO_PAGE_DIR}/manifest.txt)

# The embedding tool runs on the build machine. In the cross build it is
# compiled with the build machine's own compiler and Brotli encoder, so that
# nothing has to run under wine while building.
if(CMAKE_CROSSCOMPILING)
  find_program(VEDO_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(embed_tool ${CMAKE_BINARY_DIR}/tools/vedo_embed_assets)
  add_custom_command(
    OUTPUT ${embed_tool}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools
    COMMAND ${VEDO_HOST_CXX} -std=c++20 -O1 -o ${embed_tool}
            ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cpp -lbrotlienc
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cpp
    COMMENT "Building the page embedding tool for the build machine"
    VERBATIM)
  set(embed_command ${embed_tool})
  set(embed_depends ${embed_tool})
else()
  add_executable(vedo_embed_assets embed_assets.cpp)
  set_target_properties(vedo_embed_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  target_link_libraries(vedo_embed_assets PRIVATE PkgConfig::VEDO_BROTLI)
  set(embed_command vedo_embed_assets)
  set(embed_depends vedo_embed_assets)
endif()

set(page_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp)
add_custom_command(
  OUTPUT ${page_assets_cpp}
  COMMAND ${embed_command} ${VEDO_PAGE_DIR} ${VEDO_PAGE_MANIFEST} ${page_assets_cpp}
  DEPENDS ${embed_depends} ${VEDO_PAGE_MANIFEST}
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

# The toolkit-free half of the shell: bridge, permission gate, URL check, page
# addresses, replies and events; plus the system's URL opener and big-stack thread.
if(WIN32)
  add_library(vedo_shell STATIC shell.cpp url_opener_win32.cpp big_stack_win32.cpp
              single_instance.cpp single_instance_win32.cpp)
  target_link_libraries(vedo_shell PUBLIC vedo_commands vedo_assets vedo_platform PRIVATE shell32 user32)
else()
  add_library(vedo_shell STATIC shell.cpp url_opener_xdg.cpp big_stack_posix.cpp
              single_instance.cpp single_instance_posix.cpp)
  target_link_libraries(vedo_shell PUBLIC vedo_commands vedo_assets vedo_platform Threads::Threads)
endif()
target_include_directories(vedo_shell PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

if(WIN32)
  # GUI subsystem: no console window. Our own WebView2 declarations and runtime
  # lookup; the runtime itself is the system's.
  add_executable(vedozerud WIN32 main.cpp shell_win32.cpp webview2_runtime_win32.cpp)
  target_link_libraries(vedozerud PRIVATE vedo_shell ole32 oleaut32 uuid shlwapi dwmapi
                        user32 gdi32 advapi32 shell32)
  vedo_windows_resources(vedozerud "澄岚 SketchUp 环境同步工具")
else()
  add_executable(vedozerud main.cpp shell_gtk.cpp)
  target_link_libraries(vedozerud PRIVATE vedo_shell PkgConfig::VEDO_WEBKIT Threads::Threads)
endif()

vedo_test(vedo_host_test SOURCES assets_test.cpp shell_test.cpp LIBS vedo_shell)
if(NOT WIN32)
  # The Windows claim is a session-wide mutex: the wine window cases test it.
  vedo_test(vedo_single_instance_test SOURCES single_instance_test.cpp LIBS vedo_shell)
endif()
if(TARGET vedo_host_test)
  target_compile_definitions(vedo_host_test PRIVATE VEDO_PAGE_DIR="${VEDO_PAGE_DIR}"
                             VEDO_PAGE_MANIFEST="${VEDO_PAGE_MANIFEST}")
endif()
if(WIN32)
  vedo_test(vedo_webview2_runtime_test SOURCES webview2_runtime_test.cpp webview2_runtime_win32.cpp
            LIBS vedo_core vedo_platform advapi32)
endif()
