# The Windows tests of a cross build, run under wine (the toolchain's
# emulator) in a session of their own: a fresh prefix in the build tree with
# drive D: mapped to a folder beside it and shared as \\vemo-server\spare,
# set up once by the "wine" fixture and ended after the last test
# (tests/wine/session.sh). Wine's home is there too, and it neither installs
# its browser and .NET nor writes menu entries.
# Local times are those of a zone with daylight-saving time.
add_executable(wine_keeper tests/wine/keeper.cpp)
target_link_options(wine_keeper PRIVATE -municode)
add_dependencies(vemo_tests wine_keeper)

set(wine_dir ${CMAKE_BINARY_DIR}/wine)
set(wine_env WINEPREFIX=${wine_dir}/prefix WINEDEBUG=-all HOME=${wine_dir}/home
  WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe= TZ=Europe/Berlin VEMO_TEST_DRIVE=D
  VEMO_TEST_SHARE=\\\\vemo-server\\spare)
set(wine_session ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine/session.sh)

add_test(NAME wine.start COMMAND sh ${wine_session} start ${wine_dir} $<TARGET_FILE:wine_keeper>)
add_test(NAME wine.stop COMMAND sh ${wine_session} stop ${wine_dir})
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${wine_env}")
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${wine_env}")

# One wine process per group: the simulation and unit tests, the Win32
# platform, and vemo.exe run end to end. The last two take turns with the
# spare drive; a group that runs no test fails.
set(windows_tests Win32/*:Win32Host.*:Win32E2e*)
foreach(group "unit=-${windows_tests}" "platform=Win32/*:Win32Host.*" "e2e=Win32E2e*")
  string(REGEX MATCH "^[^=]*" name "${group}")
  string(REGEX REPLACE "^[^=]*=" "" filter "${group}")
  add_test(NAME windows.${name} COMMAND vemo_tests --gtest_filter=${filter} --gtest_brief=1)
  set_tests_properties(windows.${name} PROPERTIES
    FIXTURES_REQUIRED wine ENVIRONMENT "${wine_env}" TIMEOUT 600
    FAIL_REGULAR_EXPRESSION "\\[==========\\] 0 tests")
endforeach()
set_tests_properties(windows.platform windows.e2e PROPERTIES RESOURCE_LOCK spare_drive)
