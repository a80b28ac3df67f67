# A test-only entry point that runs init, update or the newest-revision
# lookup against an address and CA bundle given on its command line, so the
# HTTPS exchange can be tested against a local server. The shipped tool has
# its addresses built in and no such switch. It sits beside the tool, where
# the black-box tests look for it.
if(PELMOX_TESTS)
  add_executable(pelmox_lookup_driver ${CMAKE_SOURCE_DIR}/tests/drivers/lookup_driver.cpp)
  target_link_libraries(pelmox_lookup_driver PRIVATE pelmox_core)
  set_target_properties(pelmox_lookup_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
