# The doubles and scratch folders every test folder links, by the layer they
# stand in for; included by the tests' CMake and by the fuzz project alike.
set(ROAMNIK_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(roamnik_root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
# Below the door's real output, input, scoreboard and chat.
set(ROAMNIK_DOOR_DOUBLES
  ${ROAMNIK_TEST_SUPPORT}/door_doubles.cpp ${ROAMNIK_TEST_SUPPORT}/exit_double.cpp
  ${ROAMNIK_TEST_SUPPORT}/temp_dir.cpp)
# The door's output and exit, for readers built without them; the door's
# records are the program's own.
set(ROAMNIK_OUTPUT_DOUBLES
  ${ROAMNIK_TEST_SUPPORT}/output_doubles.cpp ${ROAMNIK_TEST_SUPPORT}/exit_double.cpp
  ${ROAMNIK_TEST_SUPPORT}/temp_dir.cpp ${roamnik_root}/src/door/globals.cpp)
