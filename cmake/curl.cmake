# libcurl's declarations only: the tool loads libcurl.so.4 with dlopen on
# first use (src/cli/util/curl.cpp) and must not be linked against it, so
# start-up does not pay for loading libcurl and its TLS stack.
find_path(PELMOX_CURL_INCLUDE_DIR curl/curl.h REQUIRED)
find_path(PELMOX_NLOHMANN_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
target_include_directories(pelmox_core SYSTEM PRIVATE ${PELMOX_CURL_INCLUDE_DIR} ${PELMOX_NLOHMANN_INCLUDE_DIR})
