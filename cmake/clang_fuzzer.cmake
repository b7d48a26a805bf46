# ostrel_clang_fuzzer(<target> <program> CLANG <clang++> SOURCES <file>... [INCLUDES <dir>...] [LIBS <flag>...])
#
# A libFuzzer program built with clang beside a build of any compiler: each
# source compiled on its own, through the build's compiler launcher (the
# compiler cache) when there is one, with the headers it includes as its
# dependencies, then linked into <program>. <target> builds it with `all`.
function(ostrel_clang_fuzzer target program)
  cmake_parse_arguments(PARSE_ARGV 2 fuzz "" "CLANG" "SOURCES;INCLUDES;LIBS")
  set(flags -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined)
  set(objects_dir ${CMAKE_BINARY_DIR}/fuzz-objects/${target})
  set(objects)
  set(includes -I${CMAKE_SOURCE_DIR}/src)
  foreach(dir IN LISTS fuzz_INCLUDES)
    list(APPEND includes -I${dir})
  endforeach()
  foreach(source IN LISTS fuzz_SOURCES)
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
    set(object ${objects_dir}/${name}.o)
    get_filename_component(object_dir ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${object_dir})
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${fuzz_CLANG} ${flags} ${includes}
              -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Building ${name} for ${target} with clang"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  add_custom_command(
    OUTPUT ${program}
    COMMAND ${fuzz_CLANG} ${flags} ${objects} ${fuzz_LIBS} -o ${program}
    DEPENDS ${objects}
    COMMENT "Linking ${target} with clang"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${program})
endfunction()
