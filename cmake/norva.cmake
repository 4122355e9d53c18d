# norva_paket(NAME [DEPS pkg...] [LIBS target...] [TEST_LIBS target...])
#
# Declares one package: a static library `norva_<NAME>` from every *.cpp in
# the folder (tests, fuzzers and the other platforms' files left out) and,
# when the folder holds *_test.cpp files, one test binary `norva_<NAME>_test`
# registered with CTest. NAME may contain a slash (signaturen/eingebettet);
# the target name uses an underscore instead.
function(norva_paket NAME)
  cmake_parse_arguments(P "" "" "DEPS;LIBS;TEST_LIBS;EXTRA_SOURCES" ${ARGN})
  string(REPLACE "/" "_" ziel "${NAME}")
  file(GLOB quellen CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(FILTER quellen EXCLUDE REGEX "_test\\.cpp$")
  # A platform's files (name_linux.cpp, name_windows.cpp) are built on that
  # platform only.
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(FILTER quellen EXCLUDE REGEX "_linux\\.cpp$")
  endif()
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    list(FILTER quellen EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  list(FILTER quellen EXCLUDE REGEX "_fuzz\\.cpp$")
  list(FILTER quellen EXCLUDE REGEX "_bench\\.cpp$")
  add_library(norva_${ziel} STATIC ${quellen} ${P_EXTRA_SOURCES})
  target_include_directories(norva_${ziel} PUBLIC ${PROJECT_SOURCE_DIR})
  set(deps "")
  foreach(d IN LISTS P_DEPS)
    string(REPLACE "/" "_" dz "${d}")
    list(APPEND deps norva_${dz})
  endforeach()
  target_link_libraries(norva_${ziel} PUBLIC ${deps} ${P_LIBS} Threads::Threads)
  if(NORVA_TESTS AND tests)
    add_executable(norva_${ziel}_test ${tests})
    target_link_libraries(norva_${ziel}_test PRIVATE norva_${ziel} ${P_TEST_LIBS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(norva_${ziel}_test PRIVATE
      NORVA_QUELLEN="${PROJECT_SOURCE_DIR}" NORVA_TESTDATEN="${PROJECT_SOURCE_DIR}/testdaten")
    gtest_discover_tests(norva_${ziel}_test DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "NORVA_QUELLEN=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# norva_einbetten(VAR DATEI SYMBOL NAMENSRAUM)
#
# Compresses DATEI (relative to the current source folder, or an absolute
# path such as a file made by configure_file) with gzip at build time and
# generates a source that holds the bytes as SYMBOL / SYMBOLLaenge in
# NAMENSRAUM; VAR receives the generated source for EXTRA_SOURCES. The
# generated files are named after SYMBOL, so one folder may embed several
# files of the same stem (app.js, app.css).
function(norva_einbetten VAR DATEI SYMBOL NAMENSRAUM)
  if(IS_ABSOLUTE "${DATEI}")
    set(ein ${DATEI})
  else()
    set(ein ${CMAKE_CURRENT_SOURCE_DIR}/${DATEI})
  endif()
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/${SYMBOL}.gz)
  set(quelle ${CMAKE_CURRENT_BINARY_DIR}/${SYMBOL}_gz.cpp)
  add_custom_command(
    OUTPUT ${quelle}
    COMMAND gzip -9 -n -c ${ein} > ${gz}
    COMMAND ${CMAKE_COMMAND} -DEIN=${gz} -DAUS=${quelle} -DNAME=${SYMBOL} -DNAMENSRAUM=${NAMENSRAUM}
            -P ${PROJECT_SOURCE_DIR}/cmake/einbetten.cmake
    DEPENDS ${ein} ${PROJECT_SOURCE_DIR}/cmake/einbetten.cmake
    VERBATIM)
  set(${VAR} ${quelle} PARENT_SCOPE)
endfunction()
