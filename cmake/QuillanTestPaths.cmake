# quillan_test_paths(TARGET NAME PATH [NAME PATH]...): the compile definition
# NAME="P" for each PATH, with P the path relative to the folder the test or
# benchmark program TARGET is built in (tests/common/test_paths.h makes it
# whole at run time). Absolute paths would differ from clone to clone and
# keep a compiler cache from serving another clone.
function(quillan_test_paths target)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name path)
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_BINARY_DIR} ${path})
    target_compile_definitions(${target} PRIVATE ${name}="${relative}")
  endwhile()
endfunction()
