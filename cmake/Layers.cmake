# How the build keeps the layers apart. Every file includes the project's headers by their path
# from the checkout's root ("net/url_parts.h"), but no target has the root itself on its include
# path: each layer's target gets a folder of the build tree that holds one link, named after the
# layer's folder, to that folder alone (build/layer-include/net/net -> <source>/net). The layers it
# links bring their own folders with them, so a layer reaches the ones below it and a header of a
# layer above it is not found.

set(QUELMARV_LAYER_INCLUDE_DIR ${PROJECT_BINARY_DIR}/layer-include)

# quelmarv_include_root(OUT NAME DIR...): makes layer-include/NAME hold one link for each DIR (a
# folder of the source tree, e.g. "tests" or "tools/standin-site", linked at the same relative
# path) and sets OUT to it, for target_include_directories or include_directories.
function(quelmarv_include_root out name)
  set(root ${QUELMARV_LAYER_INCLUDE_DIR}/${name})
  foreach(dir ${ARGN})
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${dir})
      message(FATAL_ERROR "quelmarv_include_root: no folder ${dir} in the source tree")
    endif()
    get_filename_component(parent ${root}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    # A link left from an earlier configure may point at another checkout's folder.
    file(REMOVE ${root}/${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# quelmarv_layer(NAME DIR): adds the layer in DIR, whose CMakeLists.txt makes the target
# quelmarv_NAME, and gives that target (and what links it) DIR's headers as "DIR/x.h". Call it
# bottom up, after the layers the new one links. A layer whose folder is not there is skipped.
function(quelmarv_layer name dir)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    return()
  endif()
  add_subdirectory(${dir})
  if(NOT TARGET quelmarv_${name})
    return()  # a folder that makes no target in this configuration (app/ without its sources)
  endif()
  quelmarv_include_root(root ${name} ${dir})
  target_include_directories(quelmarv_${name} PUBLIC ${root})
endfunction()
