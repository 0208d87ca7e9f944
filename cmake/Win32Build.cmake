# The Windows build: the same core, the platform layer of src/platform/win32
# and the Win32 backend of src/framework/win32, as one statically linked
# 32-bit Sorvane.exe with icon 128 in its resources. The local gateway and
# the Linux tests stay out; tests/win32 holds the tests that run under Wine.
set(SORVANE_UI_BACKEND win32)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_subdirectory(src/platform)
add_subdirectory(src/res)
add_subdirectory(src/framework)
# The stand-in backend is for the core's tests only (built with them below).
set_target_properties(sorvane_framework_headless PROPERTIES EXCLUDE_FROM_ALL ON)
add_subdirectory(src/gateway)
add_subdirectory(src/commands)
add_subdirectory(src/app)

# Icon 128 as an .ico, drawn by the script that writes src/res/icon.cpp (the
# same pixels), and the resource script that names it.
set(SORVANE_ICO ${PROJECT_BINARY_DIR}/res/Sorvane.ico)
add_custom_command(
  OUTPUT ${SORVANE_ICO}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/make-icon.py ico ${SORVANE_ICO}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-icon.py
  COMMENT "Icon 128 as Sorvane.ico")
add_custom_target(sorvane_win32_icon DEPENDS ${SORVANE_ICO})
set(SORVANE_RC ${PROJECT_BINARY_DIR}/res/Sorvane.rc)
configure_file(${PROJECT_SOURCE_DIR}/src/res/Sorvane.rc.in ${SORVANE_RC} @ONLY)
set_source_files_properties(${SORVANE_RC} PROPERTIES OBJECT_DEPENDS ${SORVANE_ICO})

enable_language(RC)
target_sources(Sorvane PRIVATE ${SORVANE_RC})
add_dependencies(Sorvane sorvane_win32_icon)
target_link_libraries(Sorvane PRIVATE sorvane_framework_win32_main)
set_target_properties(Sorvane PROPERTIES WIN32_EXECUTABLE ON)

if(SORVANE_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/support)
  add_subdirectory(tests/win32)
endif()
