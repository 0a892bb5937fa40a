# The setup library libQuillonarSetup.so: the setup area (with the connection-string and
# data-source classes it shares with the driver, linked statically) plus the export file.
# It never links the driver library: the connection test reaches the driver through the
# Driver Manager, which it loads by name, like the installer library.
set(QN_SETUP_EXPORTS ${PROJECT_SOURCE_DIR}/src/setupexports/QuillonarSetup.map)
add_library(QuillonarSetup SHARED ${PROJECT_SOURCE_DIR}/src/setupexports/SetupExports.cpp)
target_link_libraries(QuillonarSetup PRIVATE qn_setup)
set_target_properties(QuillonarSetup PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${QN_SETUP_EXPORTS})
target_link_options(QuillonarSetup PRIVATE
  -Wl,--version-script=${QN_SETUP_EXPORTS} -Wl,-Bsymbolic -Wl,-z,nodelete -Wl,--no-undefined)
quillonar_warnings(QuillonarSetup)

add_library(qn_setup_under_test INTERFACE)
target_compile_definitions(qn_setup_under_test INTERFACE
  QN_SETUP_PATH="$<TARGET_FILE:QuillonarSetup>"
  QN_SETUP_EXPORTS_FILE="${QN_SETUP_EXPORTS}")
add_dependencies(qn_setup_under_test QuillonarSetup)

# Installed beside the driver, where the driver looks for it when it prompts.
include(GNUInstallDirs)
install(TARGETS QuillonarSetup LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT driver)
