find_package(Threads REQUIRED)
if(WIN32)
  # Windows ships no zlib: the programs carry it, so that they start on a stock machine.
  set(ZLIB_USE_STATIC_LIBS ON)
  # A tree configured before this found the import library; look again rather than keep it.
  foreach(_zlib_var ZLIB_LIBRARY ZLIB_LIBRARY_RELEASE ZLIB_LIBRARY_DEBUG)
    if(${_zlib_var} MATCHES "\\.dll\\.a$")
      unset(${_zlib_var} CACHE)
    endif()
  endforeach()
endif()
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
    set(PLIVEK_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
    add_subdirectory(${PLIVEK_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gmock ALIAS gmock)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# The tray icon and system notifications (target plivek_shell): GTK 3 (with GIO's bus client) and
# libnotify on Linux, the shell's own calls on Windows. Only the window program links them; the
# command-line launcher does not (its start-up is measured).
if(NOT WIN32)
  pkg_check_modules(PLIVEK_SHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0)
  pkg_check_modules(PLIVEK_SHELL_NOTIFY REQUIRED IMPORTED_TARGET libnotify)
endif()

# The web-view host on Linux: GTK 3 and WebKitGTK 4.1. Only the host library and the programs that
# show windows link them; the command-line launcher does not.
if(NOT WIN32)
  pkg_check_modules(PLIVEK_WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
endif()

# Desktop services for the launcher's own windows (src/platform/windowing): GTK runs their calls
# on the GUI thread and their menus, XRandR lists the monitors, XInput2 tells when the pointer
# moved. Only plivek_windowing uses them, so the command-line programs start without loading GTK.
if(NOT WIN32)
  pkg_check_modules(PLIVEK_WINDOWING_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(PLIVEK_WINDOWING_X REQUIRED IMPORTED_TARGET xrandr xi x11)
  # Live window thumbnails: the server composites them (XComposite, XRender, XDamage, XFixes).
  pkg_check_modules(PLIVEK_THUMBNAILS_X REQUIRED IMPORTED_TARGET xcomposite xrender xdamage xfixes)
endif()

# The web-view SDK on Windows (target plivek_webview2_sdk): the header of the NuGet package that
# scripts/setup restores into build/nuget at the version pinned in cmake/webview2/webview2_sdk.csproj.
# The folder is outside the MinGW sysroot, to which the toolchain restricts look-ups. Its loader DLL
# is opened at run time, so nothing of it is linked; its static loader does not link with MinGW.
if(WIN32)
  set(PLIVEK_WEBVIEW2_VERSION 1.0.2903.40)
  set(PLIVEK_WEBVIEW2_SDK_DIR ${CMAKE_SOURCE_DIR}/build/nuget/microsoft.web.webview2/${PLIVEK_WEBVIEW2_VERSION}
      CACHE PATH "The restored Microsoft.Web.WebView2 package (run scripts/setup)")
  find_path(PLIVEK_WEBVIEW2_INCLUDE_DIR WebView2.h PATHS ${PLIVEK_WEBVIEW2_SDK_DIR}/build/native/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(PLIVEK_WEBVIEW2_LOADER_DLL ${PLIVEK_WEBVIEW2_SDK_DIR}/build/native/x64/WebView2Loader.dll)
  set(PLIVEK_WEBVIEW2_LICENSE ${PLIVEK_WEBVIEW2_SDK_DIR}/LICENSE.txt)
  if(NOT EXISTS ${PLIVEK_WEBVIEW2_LOADER_DLL})
    message(FATAL_ERROR "WebView2Loader.dll is missing from ${PLIVEK_WEBVIEW2_SDK_DIR}; run scripts/setup")
  endif()
  # The header includes "EventToken.h"; MinGW's header is eventtoken.h, and its file system is
  # case-sensitive here.
  set(_wv2_shim ${CMAKE_BINARY_DIR}/_deps/webview2/include)
  file(WRITE ${_wv2_shim}/EventToken.h.in "#pragma once\n#include <eventtoken.h>\n")
  configure_file(${_wv2_shim}/EventToken.h.in ${_wv2_shim}/EventToken.h COPYONLY)
  add_library(plivek_webview2_sdk INTERFACE)
  target_include_directories(plivek_webview2_sdk SYSTEM INTERFACE ${_wv2_shim} ${PLIVEK_WEBVIEW2_INCLUDE_DIR})
  target_link_libraries(plivek_webview2_sdk INTERFACE ole32 oleaut32 uuid shlwapi user32 shell32)
endif()
