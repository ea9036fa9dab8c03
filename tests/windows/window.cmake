# The window under wine, against a WebView2 runtime double of our own
# (EBWebView\x64\EmbeddedBrowserWebView.dll under webview2-double/), in Xvfb.
if(NOT TARGET vedozerud)
  return()
endif()
set(VEDO_DOUBLE_DIR ${CMAKE_BINARY_DIR}/webview2-double)
add_library(vedo_webview2_double SHARED webview2_double.cpp)
target_include_directories(vedo_webview2_double PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The DLL carries its own runtime, like the programs.
target_link_options(vedo_webview2_double PRIVATE -static -static-libgcc -static-libstdc++)
target_link_libraries(vedo_webview2_double PRIVATE ole32 user32)
set_target_properties(vedo_webview2_double PROPERTIES
  OUTPUT_NAME EmbeddedBrowserWebView PREFIX "" IMPORT_PREFIX "lib"
  RUNTIME_OUTPUT_DIRECTORY ${VEDO_DOUBLE_DIR}/EBWebView/x64
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
add_dependencies(vedozerud vedo_webview2_double)

find_program(VEDO_XVFB_RUN xvfb-run)
if(VEDO_XVFB_RUN)
  foreach(check flow missing old retry stall environment controller recover single backdrop size size144
                size168 drag dialog opener)
    add_test(NAME window.win32.${check}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window_win32_test.sh ${check}
                     $<TARGET_FILE:vedozerud> ${VEDO_DOUBLE_DIR})
    # One X server and one wine prefix registry: window tests take turns.
    set_tests_properties(window.win32.${check} PROPERTIES TIMEOUT 240 RESOURCE_LOCK vedo_wine_window
                         ENVIRONMENT "VEDO_VERSION=${PROJECT_VERSION}")
  endforeach()
endif()
