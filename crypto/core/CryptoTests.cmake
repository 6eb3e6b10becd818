# Test settings shared by the crypto primitive folders: the packaged NIST/RFC
# vector collection (read in place at test time), the oracles, and the test
# support library. Included by each folder that has tests.
include_guard(GLOBAL)

find_package(OpenSSL REQUIRED GLOBAL)
find_package(ZLIB REQUIRED GLOBAL)

set(SUITE_CRYPTO_VECTORS "" CACHE PATH "Folder of the packaged cryptography test vectors")
if(NOT SUITE_CRYPTO_VECTORS)
  # The Debian package installs for the system interpreter; ask that one
  # (a per-user interpreter earlier on PATH would not see it).
  find_program(SUITE_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(SUITE_SYSTEM_PYTHON3)
    execute_process(
      COMMAND ${SUITE_SYSTEM_PYTHON3} -c
              "import os, cryptography_vectors as v; print(os.path.dirname(v.__file__))"
      OUTPUT_VARIABLE vec_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE vec_rc)
    if(vec_rc EQUAL 0 AND IS_DIRECTORY "${vec_dir}")
      set(SUITE_CRYPTO_VECTORS "${vec_dir}" CACHE PATH "" FORCE)
    endif()
  endif()
endif()
if(NOT SUITE_CRYPTO_VECTORS)
  message(STATUS "Packaged crypto test vectors not found: those tests will skip")
endif()

# crypto_test(NAME .. SOURCES .. LIBS ..): a suite_test that knows where the
# packaged vectors and this folder's own .vec files are.
function(crypto_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(extra)
  if(ARG_TIMEOUT)
    set(extra TIMEOUT ${ARG_TIMEOUT})
  endif()
  suite_test(NAME ${ARG_NAME} SOURCES ${ARG_SOURCES}
             LIBS ${ARG_LIBS} crypto_test_support
             LABELS crypto ${extra}
             ENV "CRYPTO_VECTORS_DIR=${SUITE_CRYPTO_VECTORS}"
                 "CRYPTO_OWN_VECTORS=${CMAKE_CURRENT_SOURCE_DIR}/tests/vectors")
endfunction()
