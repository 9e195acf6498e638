# Checks the installer payload's release_manifest.json against the payload
# folder PAYLOAD_DIR: name, version and build date, and every other file of
# the folder listed once with its real size and SHA-256.
cmake_minimum_required(VERSION 3.25)

set(manifest_file ${PAYLOAD_DIR}/release_manifest.json)
file(READ ${manifest_file} manifest)

string(JSON name GET "${manifest}" name)
string(JSON version GET "${manifest}" version)
string(JSON build_date GET "${manifest}" build_date)
if(NOT name STREQUAL "OLVARA Log Batch" OR NOT version STREQUAL "2026.05.23")
  message(FATAL_ERROR "name/version: '${name}' '${version}'")
endif()
if(NOT build_date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]$")
  message(FATAL_ERROR "build_date: '${build_date}'")
endif()

string(JSON count LENGTH "${manifest}" files)
set(listed "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON path GET "${manifest}" files ${i} path)
  string(JSON size GET "${manifest}" files ${i} size)
  string(JSON hash GET "${manifest}" files ${i} sha256)
  if(NOT EXISTS ${PAYLOAD_DIR}/${path})
    message(FATAL_ERROR "listed but missing: ${path}")
  endif()
  file(SIZE ${PAYLOAD_DIR}/${path} real_size)
  file(SHA256 ${PAYLOAD_DIR}/${path} real_hash)
  if(NOT size EQUAL real_size OR NOT hash STREQUAL real_hash)
    message(FATAL_ERROR "${path}: listed ${size} ${hash}, real ${real_size} ${real_hash}")
  endif()
  list(APPEND listed ${path})
endforeach()

file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE ${PAYLOAD_DIR} ${PAYLOAD_DIR}/*)
list(REMOVE_ITEM present release_manifest.json)
list(SORT present)
if(NOT listed STREQUAL present)
  message(FATAL_ERROR "listed files differ from the folder:\n${listed}\n---\n${present}")
endif()

foreach(required dist/OlvaraLogBatch.exe dist/OlvaraLogBatchSilent.exe
                 dist/OlvaraCredentialPrompt.dll diagnose_starten.cmd
                 install_olvara_daily_task.ps1 olvara_batch_task.ps1
                 olvara_log_batch_dokumentation.html OLVARA_LOG_BATCH_LIESMICH.txt
                 quellcode/batch/main.cpp quellcode/core/error.cpp quellcode/CMakeLists.txt
                 quellcode/setup/main.cpp quellcode/README.md ${EXTRA_REQUIRED})
  if(NOT required IN_LIST listed)
    message(FATAL_ERROR "payload lacks ${required}")
  endif()
endforeach()
message(STATUS "release_manifest.json: ${count} files checked")
