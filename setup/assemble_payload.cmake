# Assembles the installer's payload at build time (cmake -P, run in
# PAYLOAD_DIR) and packs it into the ZIP archive ARCHIVE:
#
#   dist/OlvaraLogBatch.exe, dist/OlvaraLogBatchSilent.exe   BATCH, BATCH_SILENT
#   dist/<further files the batch loads>                      DIST_EXTRA (optional list)
#   the scripts and documents                                 DOCUMENTS_DIR/*
#   quellcode/<path>                                          SOURCE_LIST below SOURCE_DIR
#   release_manifest.json   name, version, build date, and every other file
#                           with its size and SHA-256
#
# SOURCE_DATE_EPOCH, when set, fixes the build date.
cmake_minimum_required(VERSION 3.25)

foreach(required PAYLOAD_DIR ARCHIVE DOCUMENTS_DIR SOURCE_DIR SOURCE_LIST BATCH BATCH_SILENT
                 APP_NAME APP_VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "assemble_payload.cmake: ${required} is not set")
  endif()
endforeach()

# Start from an empty folder (the folder itself is the working directory).
file(GLOB old_entries LIST_DIRECTORIES true ${PAYLOAD_DIR}/*)
if(old_entries)
  file(REMOVE_RECURSE ${old_entries})
endif()

file(COPY ${BATCH} ${BATCH_SILENT} ${DIST_EXTRA} DESTINATION ${PAYLOAD_DIR}/dist)
file(GLOB documents ${DOCUMENTS_DIR}/*)
list(FILTER documents EXCLUDE REGEX "/\\.[^/]*$")  # .gitattributes
file(COPY ${documents} DESTINATION ${PAYLOAD_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/copy_sources.cmake)
olvara_copy_sources(${SOURCE_DIR} ${SOURCE_LIST} ${PAYLOAD_DIR}/quellcode)

# JSON text of a value without quotes, backslashes or control characters
# beyond those escaped here.
function(json_text out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${PAYLOAD_DIR} ${PAYLOAD_DIR}/*)
list(SORT files)
string(TIMESTAMP build_date "%Y-%m-%dT%H:%M:%S")
json_text(name_json "${APP_NAME}")
json_text(version_json "${APP_VERSION}")
json_text(date_json "${build_date}")
set(entries "")
foreach(file IN LISTS files)
  file(SIZE ${PAYLOAD_DIR}/${file} size)
  file(SHA256 ${PAYLOAD_DIR}/${file} hash)
  json_text(path_json "${file}")
  list(APPEND entries
       "    {\n      \"path\": ${path_json},\n      \"size\": ${size},\n      \"sha256\": \"${hash}\"\n    }")
endforeach()
list(JOIN entries ",\n" entries_text)
if(entries_text STREQUAL "")
  set(files_json "[]")
else()
  set(files_json "[\n${entries_text}\n  ]")
endif()
file(WRITE ${PAYLOAD_DIR}/release_manifest.json
     "{\n  \"name\": ${name_json},\n  \"version\": ${version_json},\n"
     "  \"build_date\": ${date_json},\n  \"files\": ${files_json}\n}\n")

# Entry names relative to the payload folder (the working directory).
file(GLOB top_entries LIST_DIRECTORIES true RELATIVE ${PAYLOAD_DIR} ${PAYLOAD_DIR}/*)
file(REMOVE ${ARCHIVE})
file(ARCHIVE_CREATE OUTPUT ${ARCHIVE} PATHS ${top_entries} FORMAT zip)
