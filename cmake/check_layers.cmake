# Fails when a source file includes a header of a stage above its own. Run as `cmake -DSOURCE_DIR=...
# -P check_layers.cmake` (the build does so before compiling anything).
#
# The stages, lowest first: a file in one may include headers of its own stage and of those below.
set(KAVRO_LAYERS
    base
    serde
    schematic
    netlist
    rdb
    core/vocabulary
    core/gds
    core/extract
    core/shorts
    core/schematic
    core/lvs
    core/report
    core/api
    cli
    python)

# The stage of a path below src/ (core/<stage>/... or <stage>/...); empty when it is no stage.
function(kavro_stage_of path out)
  set(stage "")
  if(path MATCHES "^core/([^/]+)/")
    set(stage "core/${CMAKE_MATCH_1}")
  elseif(path MATCHES "^([^/]+)/")
    set(stage "${CMAKE_MATCH_1}")
  endif()
  list(FIND KAVRO_LAYERS "${stage}" index)
  set(${out} ${index} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.hpp" "${SOURCE_DIR}/src/*.cpp")
set(violations "")
foreach(source ${sources})
  kavro_stage_of("${source}" own)
  if(own EQUAL -1)
    string(APPEND violations "\n  ${source}: not in any stage (add its folder to KAVRO_LAYERS)")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
    kavro_stage_of("${header}" included)
    if(included EQUAL -1)
      string(APPEND violations "\n  ${source}: includes \"${header}\", which is in no stage")
    elseif(included GREATER own)
      list(GET KAVRO_LAYERS ${own} own_name)
      list(GET KAVRO_LAYERS ${included} included_name)
      string(APPEND violations
             "\n  ${source} (${own_name}) includes \"${header}\" of ${included_name}, a stage above it")
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Stage layering broken:${violations}")
endif()
