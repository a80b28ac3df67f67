# The driver of bench/watch.sh: runs the source total and the bundle's tree
# copy on their own, so they can be timed against find and cp.
add_executable(watch_driver ${CMAKE_SOURCE_DIR}/bench/watch_driver.cpp)
target_link_libraries(watch_driver PRIVATE pelmox_core)
if(NOT PELMOX_SANITIZE)
  target_link_options(watch_driver PRIVATE -static-libstdc++ -static-libgcc)
endif()
