/*
 * Opens libcurl at run time and fills a table of function pointers from it. The first loadCurl
 * call does the loading, and later calls reuse its outcome, whether success or failure.
 */
#include "cli/util/curl.hpp"

#include <dlfcn.h>

#include "cli/util/console.hpp"

namespace util {

namespace {

// F is deduced from the table member, so the cast always takes that member's declared type. The
// target is left untouched when the symbol is missing.
template <class F>
bool resolve(void* handle, const char* symbol, F& target) {
    void* p = ::dlsym(handle, symbol);
    if (p == nullptr) return false;
    target = reinterpret_cast<F>(p);
    return true;
}

struct Loaded {
    CurlApi api{};
    bool ok = false;
    std::string problem;
};

Loaded load() {
    Loaded l;
    void* handle = ::dlopen(curl_soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        // dlerror may return null, so the library name stands in. The text is copied into the
        // string, since later dl calls can overwrite it.
        l.problem = why != nullptr ? why : curl_soname;
        return l;
    }
    const char* missing = nullptr;
    // The chain stops at the first missing symbol, which is the one reported.
    if (!resolve(handle, "curl_easy_init", l.api.easy_init)) missing = "curl_easy_init";
    else if (!resolve(handle, "curl_easy_setopt", l.api.easy_setopt)) missing = "curl_easy_setopt";
    else if (!resolve(handle, "curl_easy_perform", l.api.easy_perform)) missing = "curl_easy_perform";
    else if (!resolve(handle, "curl_easy_getinfo", l.api.easy_getinfo)) missing = "curl_easy_getinfo";
    else if (!resolve(handle, "curl_easy_cleanup", l.api.easy_cleanup)) missing = "curl_easy_cleanup";
    else if (!resolve(handle, "curl_slist_append", l.api.slist_append)) missing = "curl_slist_append";
    else if (!resolve(handle, "curl_slist_free_all", l.api.slist_free_all)) missing = "curl_slist_free_all";
    if (missing != nullptr) {
        l.problem = std::string(curl_soname) + " has no symbol " + missing;
        ::dlclose(handle);
        return l;
    }
    // The handle is kept: libcurl and its TLS library stay loaded until the
    // process ends, as a linked library would.
    l.ok = true;
    return l;
}

}  // namespace

Result<const CurlApi*> loadCurl() {
    // A failed load is not retried: later calls print the stored problem again.
    static const Loaded loaded = load();
    if (!loaded.ok) {
        print("HTTPS needs libcurl ({}), which could not be loaded: {}\n", curl_soname, loaded.problem);
        return fail(Error::PelmoxCommandError);
    }
    return &loaded.api;
}

}  // namespace util
