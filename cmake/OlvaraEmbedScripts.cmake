# olvara_embed_scripts(TARGET target DIR folder NAMESPACE ns)
# Page scripts stay real .js files in `folder`; `target` carries them as byte
# arrays (ns::<STEM>_SOURCE) in a source generated at build time and
# regenerated when a script changes.
set(OLVARA_EMBED_SCRIPTS_TOOL ${CMAKE_CURRENT_LIST_DIR}/embed_scripts.cmake)

function(olvara_embed_scripts)
  cmake_parse_arguments(E "" "TARGET;DIR;NAMESPACE" "" ${ARGN})
  file(GLOB scripts CONFIGURE_DEPENDS ${E_DIR}/*.js)
  file(RELATIVE_PATH label ${PROJECT_SOURCE_DIR} ${E_DIR})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${E_TARGET}_page_scripts.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSCRIPT_DIR=${E_DIR} -DOUTPUT=${output}
            -DNAMESPACE=${E_NAMESPACE} -DSCRIPT_LABEL=${label}
            -P ${OLVARA_EMBED_SCRIPTS_TOOL}
    DEPENDS ${scripts} ${OLVARA_EMBED_SCRIPTS_TOOL}
    COMMENT "Embedding the page scripts of ${label}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${output})
endfunction()
