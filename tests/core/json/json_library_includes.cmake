# Fails when a source file other than src/core/json/json_value.h includes the
# JSON library. That header declares the library's replaced teardown right
# after including it; a file that reached the library another way would drop
# its values with the library's own teardown, which allocates, and nothing
# would say so.
#   cmake -DROOT=<checkout> -P json_library_includes.cmake
set(allowed "src/core/json/json_value.h")
set(found "")
foreach(dir src tests fuzz bench examples)
  file(GLOB_RECURSE files "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.hpp" "${ROOT}/${dir}/*.cpp"
       "${ROOT}/${dir}/*.cc")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative "${ROOT}" "${file}")
    if(relative STREQUAL allowed)
      continue()
    endif()
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]nlohmann/")
    if(includes)
      list(APPEND found "${relative}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "only ${allowed} may include the JSON library (include it instead):\n  ${listed}")
endif()
