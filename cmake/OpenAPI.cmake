# add_openapi_client(<target> <namespace> <root yaml>
#                    [MODEL_UNITS n] [API_UNITS n] [PREFIX path] [FACTS])
#
# Generates a C++ client from an OpenAPI description at build time (see
# tools/openapi-gen/README.md) and builds it as the static library <target>.
# The sources are written into the build tree under
# ${CMAKE_BINARY_DIR}/generated/<folder of the yaml relative to the source
# tree, or PREFIX> and included as "<that folder>/model_git_info.h",
# "<that folder>/api_code_projects.h", "<that folder>/client.h". The
# generator runs again when any yaml of the description's folder, the
# generator or its templates change; files whose text did not change keep
# their time stamps, so only what changed is compiled again.
#
# FACTS also builds <target>_facts, a library of the facts that tests check
# the template with (what every new record writes, the operations per service).

find_program(OPENAPI_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT OPENAPI_PYTHON)
  find_program(OPENAPI_PYTHON NAMES python3)
endif()
if(NOT OPENAPI_PYTHON)
  message(FATAL_ERROR "add_openapi_client: python3 not found")
endif()
execute_process(COMMAND ${OPENAPI_PYTHON} -c "import jinja2, yaml"
  RESULT_VARIABLE _openapi_py_rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _openapi_py_rc EQUAL 0)
  message(FATAL_ERROR "add_openapi_client: ${OPENAPI_PYTHON} lacks jinja2 or yaml "
                      "(Debian: python3-jinja2 python3-yaml)")
endif()

set(OPENAPI_GEN_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/openapi-gen)

function(add_openapi_client target namespace root)
  cmake_parse_arguments(A "FACTS" "MODEL_UNITS;API_UNITS;PREFIX" "" ${ARGN})
  if(NOT A_MODEL_UNITS)
    set(A_MODEL_UNITS 16)
  endif()
  if(NOT A_API_UNITS)
    set(A_API_UNITS 4)
  endif()
  get_filename_component(root_abs ${root} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(doc_dir ${root_abs} DIRECTORY)
  file(RELATIVE_PATH prefix ${PROJECT_SOURCE_DIR} ${doc_dir})
  if(A_PREFIX)
    set(prefix ${A_PREFIX})
  endif()
  set(gen_root ${CMAKE_BINARY_DIR}/generated)
  set(out ${gen_root}/${prefix})

  file(GLOB yamls CONFIGURE_DEPENDS ${doc_dir}/*.yaml)
  file(GLOB gen_deps CONFIGURE_DEPENDS ${OPENAPI_GEN_DIR}/*.py ${OPENAPI_GEN_DIR}/templates/*.j2)

  set(srcs ${out}/client.cpp)
  foreach(kind models apis)
    if(kind STREQUAL "models")
      math(EXPR last "${A_MODEL_UNITS} - 1")
    else()
      math(EXPR last "${A_API_UNITS} - 1")
    endif()
    foreach(i RANGE ${last})
      if(i LESS 10)
        set(i "0${i}")
      endif()
      list(APPEND srcs ${out}/${kind}_${i}.cpp)
    endforeach()
  endforeach()
  set(facts_args)
  if(A_FACTS)
    set(facts_args --facts)
  endif()
  set(gen_args ${root_abs} --namespace ${namespace} --out ${out} --include-prefix ${prefix}
               --model-units ${A_MODEL_UNITS} --api-units ${A_API_UNITS} ${facts_args})
  # The files are named after the description's schemas and services: list
  # them now, so that the build knows every generated header, and configure
  # again when the description or the generator changes.
  execute_process(COMMAND ${OPENAPI_PYTHON} ${OPENAPI_GEN_DIR}/openapi_gen.py ${gen_args} --list
    OUTPUT_VARIABLE listed ERROR_VARIABLE list_err RESULT_VARIABLE list_rc)
  if(NOT list_rc EQUAL 0)
    message(FATAL_ERROR "${list_err}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${yamls} ${gen_deps})
  string(REPLACE "\n" ";" listed "${listed}")
  set(byproducts)
  foreach(f ${listed})
    if(f)
      list(APPEND byproducts ${out}/${f})
    endif()
  endforeach()

  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.openapi.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${byproducts}
    COMMAND ${OPENAPI_PYTHON} ${OPENAPI_GEN_DIR}/openapi_gen.py ${gen_args} --stamp ${stamp}
    DEPENDS ${yamls} ${gen_deps}
    COMMENT "Generating the ${namespace} client from ${prefix}"
    VERBATIM)
  add_custom_target(${target}_generate DEPENDS ${stamp})

  add_library(${target} STATIC ${srcs})
  # The generated sources are already grouped into a few large units.
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  add_dependencies(${target} ${target}_generate)
  # Compile time is a budget: the generated code is many small functions,
  # which -O1 compiles in half the time of -O2 at little cost at run time;
  # line tables are all the debug information it needs.
  set(gen_options -g1 $<$<NOT:$<CONFIG:Debug>>:${CORVANE_GENERATED_OPT}>)
  target_compile_options(${target} PRIVATE ${gen_options})
  target_include_directories(${target} PUBLIC ${gen_root} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC clients_runtime)
  # Generated sources all start with the JSON codec; one precompiled header serves them.
  target_precompile_headers(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/clients/runtime/call.h>")
  if(A_FACTS)
    add_library(${target}_facts STATIC ${out}/facts.cpp)
    set_target_properties(${target}_facts PROPERTIES UNITY_BUILD OFF)
    add_dependencies(${target}_facts ${target}_generate)
    target_link_libraries(${target}_facts PUBLIC ${target})
    target_compile_options(${target}_facts PRIVATE ${gen_options})
    target_precompile_headers(${target}_facts REUSE_FROM ${target})
  endif()
endfunction()
