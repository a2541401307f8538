# plivek_version_unit(OUT VERSION): writes the one unit that defines the programs' version text and
# gives its path. Everything else asks `plivek::build::app_version()`, so a build of another version
# differs from this one in that unit alone.
function(plivek_version_unit out version)
  set(PLIVEK_UNIT_VERSION ${version})
  set(_file ${CMAKE_BINARY_DIR}/generated/app_version_${version}.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/app_version.cpp.in ${_file} @ONLY)
  set(${out} ${_file} PARENT_SCOPE)
endfunction()
