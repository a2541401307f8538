# cmake -DSTAGE=DIR -DFILES=A|B|... [-DDIST=DIR -DNEED_DIST=ON|OFF] [-DTOP=DIR -DTOP_FILES=A|B|...
#       -DVERSION=V] -P stage.cmake
# Fills STAGE afresh with the files to install and the pages as frontend/dist; with TOP, also puts
# TOP_FILES and a VERSION file into TOP (the self-extracting file's own folder).
function(copy_all list destination)
  string(REPLACE "|" ";" list "${list}")
  foreach(f IN LISTS list)
    if(NOT EXISTS "${f}")
      message(FATAL_ERROR "missing from the installer: ${f}")
    endif()
    file(COPY "${f}" DESTINATION "${destination}")
  endforeach()
endfunction()

if(DEFINED TOP)
  file(REMOVE_RECURSE "${TOP}")
endif()
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
copy_all("${FILES}" "${STAGE}")
if(DIST AND EXISTS "${DIST}/main.html")
  file(COPY "${DIST}/" DESTINATION "${STAGE}/frontend/dist")
elseif(NEED_DIST)
  message(FATAL_ERROR "the window program's pages are not built in ${DIST}: run frontend/build")
endif()
if(DEFINED TOP)
  copy_all("${TOP_FILES}" "${TOP}")
  file(WRITE "${TOP}/VERSION" "${VERSION}\n")
endif()
