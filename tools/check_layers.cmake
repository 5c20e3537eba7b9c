# Fails when a source file includes a header from a layer above its own. The layers, from the
# bottom: base; coder and transform; model (model/core, then model/specialised, then the ensemble
# and the predictor in model/ itself); codec, the library face; then the command line's rooms:
# frontend/report, frontend/archive, frontend/platform, then frontend/compress and
# frontend/extract side by side (neither includes the other), then frontend/cli; main.cpp. A
# layer may include its own folder and the layers below it. The tests, benchmarks and fuzz targets of a layer are held to the same
# rule, with the test helpers in tests/support open to all tests.
#
#   cmake -DROOT=<checkout> -P tools/check_layers.cmake
if(NOT ROOT)
  get_filename_component(ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

# Where the including file lies (relative to the checkout; the longest that fits counts) | the
# folders its includes may name, separated by commas. An include names a folder when it starts with it and a slash; an include
# without a folder is a file beside the includer.
set(rules
  "src/base|base"
  "src/coder|coder,base"
  "src/transform|transform,base"
  "src/model/core|model/core,base"
  "src/model/specialised|model/specialised,model/core,base"
  "src/model|model,base"
  "src/codec|codec,model,transform,coder,base"
  "src/frontend/report|frontend/report,base"
  "src/frontend/archive|frontend/archive,frontend/report,base"
  "src/frontend/platform|frontend/platform,frontend/archive,frontend/report,base"
  "src/frontend/compress|frontend/compress,frontend/platform,frontend/archive,frontend/report,codec,base"
  "src/frontend/extract|frontend/extract,frontend/platform,frontend/archive,frontend/report,codec,base"
  "src/frontend/cli|frontend/cli,frontend/compress,frontend/extract,frontend/platform,frontend/archive,frontend/report,codec,model/core,base"
  "src/main.cpp|frontend/cli"
  "tests/base|base,support"
  "tests/coder|coder,base,support"
  "tests/transform|transform,base,support"
  "tests/model|model,codec,coder,base,support"
  "tests/codec|codec,model,transform,coder,base,support"
  "tests/frontend/report|frontend/report,base,support"
  "tests/frontend/archive|frontend/archive,frontend/report,base,support"
  "tests/frontend/platform|frontend/platform,frontend/archive,frontend/report,base,support"
  "tests/frontend/compress|frontend/compress,frontend/platform,frontend/archive,frontend/report,codec,base,support"
  "tests/frontend/extract|frontend/extract,frontend/platform,frontend/archive,frontend/report,codec,base,support"
  "tests/frontend/cli|frontend,codec,model,transform,coder,base,support"
  "tests/cli|cli,frontend,codec,model,transform,coder,base,support"
  "tests/support|support,base"
  "bench|model,coder,base"
  "fuzz|frontend/extract,frontend/compress,frontend/platform,frontend/archive,frontend/report,codec,model,transform,coder,base")

file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/src/*.h" "${ROOT}/src/*.cpp" "${ROOT}/tests/*.h"
     "${ROOT}/tests/*.cpp" "${ROOT}/bench/*.h" "${ROOT}/bench/*.cpp" "${ROOT}/fuzz/*.h" "${ROOT}/fuzz/*.cpp")
list(FILTER files EXCLUDE REGEX "^tests/fixtures/")

set(wrong "")
foreach(file ${files})
  set(allowed "")
  set(matched "")
  foreach(rule ${rules})
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 place)
    list(GET parts 1 folders)
    string(LENGTH "${place}" place_length)
    string(LENGTH "${matched}" matched_length)
    if((file STREQUAL place OR file MATCHES "^${place}/") AND place_length GREATER matched_length)
      set(matched "${place}")
      string(REPLACE "," ";" allowed "${folders}")
    endif()
  endforeach()
  if(matched STREQUAL "")
    set(wrong "${wrong}\n  ${file}: not in any layer")
    continue()
  endif()
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    if(NOT included MATCHES "/")
      continue()
    endif()
    set(ok FALSE)
    foreach(folder ${allowed})
      if(included MATCHES "^${folder}/")
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      set(wrong "${wrong}\n  ${file}: #include \"${included}\" runs up from ${matched}")
    endif()
  endforeach()
endforeach()

if(NOT wrong STREQUAL "")
  message(FATAL_ERROR "Includes that run up a layer:${wrong}")
endif()
