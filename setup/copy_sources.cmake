# olvara_copy_sources(SOURCE_DIR LIST DESTINATION): copies every file that the
# text file LIST names (one path below SOURCE_DIR a line) to the same path
# below DESTINATION. A file deleted since the list was written is left out.
# Serves the installer's payload ("quellcode") and the test that builds it.
function(olvara_copy_sources source_dir list destination)
  file(STRINGS ${list} sources)
  foreach(source IN LISTS sources)
    if(EXISTS ${source_dir}/${source})
      get_filename_component(folder ${source} DIRECTORY)
      file(COPY ${source_dir}/${source} DESTINATION ${destination}/${folder})
    endif()
  endforeach()
endfunction()
