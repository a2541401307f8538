find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

# nlohmann/json is header-only; the cross build must not see the rest of the host's /usr/include,
# so its headers are staged into a folder of their own.
find_path(PLIVEK_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_json_stage ${CMAKE_BINARY_DIR}/_deps/json/include)
file(COPY ${PLIVEK_NLOHMANN_DIR}/nlohmann DESTINATION ${_json_stage})
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${_json_stage})

if(WIN32)
  add_library(plivek_os_libs INTERFACE)
  target_link_libraries(plivek_os_libs INTERFACE bcrypt crypt32 advapi32 shell32 ole32 user32 gdi32 windowscodecs winhttp)
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(CURL REQUIRED)
  find_package(X11 REQUIRED)
  # Debian's cpp-httplib is a compiled library; its pkg-config flags carry the ABI-relevant defines.
  # Only the Linux programs that serve tests and the demo use it.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(MD4C_HTML REQUIRED IMPORTED_TARGET md4c-html)
  add_library(plivek_os_libs INTERFACE)
  # libcurl is opened at run time (see http_linux.cpp): only its headers are used at build time.
  target_include_directories(plivek_os_libs INTERFACE ${CURL_INCLUDE_DIRS})
  target_link_libraries(plivek_os_libs INTERFACE OpenSSL::Crypto X11::X11 PkgConfig::MD4C_HTML ${CMAKE_DL_LIBS})
  # GLib's Unicode case fold, for names compared without regard to case (platform/text_case).
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  target_link_libraries(plivek_os_libs INTERFACE PkgConfig::GLIB)
endif()

if(PLIVEK_TESTS)
  if(WIN32)
    # Debian ships GoogleTest as sources; the Windows tree builds them with the cross compiler.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gmock ALIAS gmock)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
