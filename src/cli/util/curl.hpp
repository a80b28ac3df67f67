// libcurl, loaded on first use. Only init and update speak HTTPS, so the
// tool is not linked against libcurl: every other command starts without
// paying for loading it and its TLS stack. The declarations come from
// <curl/curl.h>; the few functions used are resolved with dlsym.
#pragma once

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <string>

#include "cli/util/error.hpp"

namespace util {

struct CurlApi {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

// The soname that is loaded.
inline constexpr const char* curl_soname = "libcurl.so.4";

// The loaded library, or, when it cannot be loaded, a printed message and
// PelmoxCommandError. The library stays loaded for the rest of the run.
Result<const CurlApi*> loadCurl();

}  // namespace util
