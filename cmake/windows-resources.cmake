# What Windows shows of a program: the icon (drawn from the page's logo), the
# version resource (Explorer's "Details" tab), and the application manifest
# (DPI awareness, UTF-8 code page, common controls 6, no elevation, long
# paths). Elsewhere the function does nothing.
#
#   vedo_windows_resources(vyr "澄岚 SketchUp 环境同步工具（命令行）")

set(VEDO_COMPANY_NAME "VedoZerud" CACHE STRING "Company named in the Windows version resource")
set(VEDO_PRODUCT_NAME "VedoZerud" CACHE STRING "Product named in the Windows version resource")
set(_vedo_resources_dir ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows)

# The icon in the sizes Explorer, the taskbar and the Start menu ask for,
# rasterised by rsvg-convert and packed by ImageMagick.
function(_vedo_windows_icon out)
  set(ico ${CMAKE_BINARY_DIR}/windows-resources/vedozerud.ico)
  if(NOT TARGET vedo_windows_icon)
    find_program(VEDO_RSVG_CONVERT rsvg-convert REQUIRED)
    find_program(VEDO_IMAGEMAGICK NAMES convert-im6.q16 magick convert REQUIRED)
    set(logo ${CMAKE_SOURCE_DIR}/ui/assets/logo.svg)
    set(pngs "")
    set(commands "")
    foreach(size 16 24 32 48 64 256)
      set(png ${CMAKE_BINARY_DIR}/windows-resources/logo-${size}.png)
      list(APPEND pngs ${png})
      list(APPEND commands COMMAND ${VEDO_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${logo})
    endforeach()
    add_custom_command(OUTPUT ${ico} ${commands}
                       COMMAND ${VEDO_IMAGEMAGICK} ${pngs} ${ico}
                       DEPENDS ${logo} VERBATIM
                       COMMENT "Drawing the program icon from ui/assets/logo.svg")
    add_custom_target(vedo_windows_icon DEPENDS ${ico})
  endif()
  set(${out} ${ico} PARENT_SCOPE)
endfunction()

function(vedo_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  _vedo_windows_icon(ico)
  set(VEDO_RC_DESCRIPTION "${description}")
  get_target_property(VEDO_RC_FILE_NAME ${target} OUTPUT_NAME)
  if(NOT VEDO_RC_FILE_NAME)
    set(VEDO_RC_FILE_NAME ${target})
  endif()
  set(VEDO_RC_ICON ${ico})
  set(VEDO_RC_MANIFEST ${_vedo_resources_dir}/app.manifest)
  foreach(part MAJOR MINOR PATCH)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      set(PROJECT_VERSION_${part} 0)
    endif()
  endforeach()
  set(rc ${CMAKE_BINARY_DIR}/windows-resources/${target}.rc)
  configure_file(${_vedo_resources_dir}/resources.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${ico};${VEDO_RC_MANIFEST}")
  add_dependencies(${target} vedo_windows_icon)
endfunction()
