# The driver library libQuillonar.so: the odbc area (and every area it needs) plus the
# export file. Only the ODBC entry points and ConfigDSNW are exported (Quillonar.map);
# -Bsymbolic keeps the driver's own calls inside the driver even when the Driver Manager
# exports the same names, and nodelete keeps the code mapped for threads that outlive an
# unload.

# unixODBC headers (sql.h, sqlext.h, sqlucode.h, odbcinst.h). The driver never links the
# Driver Manager; the installer library is loaded by name at run time.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(QN_PC_ODBC QUIET odbc)
endif()
find_path(QN_ODBC_INCLUDE_DIR sql.h HINTS ${QN_PC_ODBC_INCLUDE_DIRS} REQUIRED)
if(NOT TARGET UnixODBC::Headers)
  add_library(UnixODBC::Headers INTERFACE IMPORTED GLOBAL)
  set_target_properties(UnixODBC::Headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QN_ODBC_INCLUDE_DIR})
endif()

set(QN_DRIVER_EXPORTS ${PROJECT_SOURCE_DIR}/src/driver/Quillonar.map)
add_library(Quillonar SHARED ${PROJECT_SOURCE_DIR}/src/driver/DriverExports.cpp)
target_link_libraries(Quillonar PRIVATE qn_odbc)
set_target_properties(Quillonar PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${QN_DRIVER_EXPORTS})
target_link_options(Quillonar PRIVATE
  -Wl,--version-script=${QN_DRIVER_EXPORTS} -Wl,-Bsymbolic -Wl,-z,nodelete -Wl,--no-undefined)
quillonar_warnings(Quillonar)

# For the tests that load the library: its path, and a build dependency on it.
add_library(qn_driver_under_test INTERFACE)
target_compile_definitions(qn_driver_under_test INTERFACE
  QN_DRIVER_PATH="$<TARGET_FILE:Quillonar>"
  QN_DRIVER_EXPORTS_FILE="${QN_DRIVER_EXPORTS}")
add_dependencies(qn_driver_under_test Quillonar)

# cmake --install puts the driver in the usual library folder (/usr/local/lib by default);
# --strip leaves out the debug sections. Registration with unixODBC is scripts/install's.
include(GNUInstallDirs)
install(TARGETS Quillonar LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT driver)
