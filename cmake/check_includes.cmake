# Run by the build (src/CMakeLists.txt) over every file of the layers:
#   cmake -DFILE_LIST=FILE -DFOLDERS=platform|listmaker|... -P check_includes.cmake
# Each project include must name its folder ("platform/file_system.h"). The compiler
# looks for a quoted include beside the including file before it looks on the
# include path, so "../listmaker/list_run.h" in platform/ would reach a
# higher room past the include roots that keep it out.
file(READ "${FILE_LIST}" files)
set(failures "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" name "${line}")
    if(NOT name MATCHES "^(${FOLDERS})/" OR name MATCHES "(^|/)\\.\\.?/")
      string(APPEND failures "\n  ${file}: #include \"${name}\"")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Includes must name their layer's folder (${FOLDERS}), "
                      "never a path beside the including file:${failures}")
endif()
