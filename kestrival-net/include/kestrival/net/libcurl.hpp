// libcurl, loaded on the first request rather than at the program's start: with its own tree
// (TLS, Kerberos, LDAP, SSH…) it is most of what the loader would map and relocate before the
// client's first page, which needs none of it. The functions this code calls, resolved once.
#pragma once

#include <curl/curl.h>

#include <string>

#include "kestrival/base/result.hpp"

namespace kestrival {
class SharedLibrary;
}

namespace kestrival::net {

// Each function as (the table's field, the library's function): the table's fields and their
// binding both come from this one list.
#define KESTRIVAL_LIBCURL_FUNCTIONS(F)             \
  F(global_init, curl_global_init)                 \
  F(easy_strerror, curl_easy_strerror)             \
  F(easy_init, curl_easy_init)                     \
  F(easy_cleanup, curl_easy_cleanup)               \
  F(easy_reset, curl_easy_reset)                   \
  F(easy_setopt, curl_easy_setopt)                 \
  F(easy_getinfo, curl_easy_getinfo)               \
  F(multi_init, curl_multi_init)                   \
  F(multi_cleanup, curl_multi_cleanup)             \
  F(multi_add_handle, curl_multi_add_handle)       \
  F(multi_remove_handle, curl_multi_remove_handle) \
  F(multi_perform, curl_multi_perform)             \
  F(multi_poll, curl_multi_poll)                   \
  F(multi_info_read, curl_multi_info_read)         \
  F(share_init, curl_share_init)                   \
  F(share_setopt, curl_share_setopt)               \
  F(share_cleanup, curl_share_cleanup)             \
  F(slist_append, curl_slist_append)               \
  F(slist_free_all, curl_slist_free_all)           \
  F(mime_init, curl_mime_init)                     \
  F(mime_free, curl_mime_free)                     \
  F(mime_addpart, curl_mime_addpart)               \
  F(mime_name, curl_mime_name)                     \
  F(mime_data, curl_mime_data)                     \
  F(mime_filename, curl_mime_filename)             \
  F(mime_type, curl_mime_type)                     \
  F(url, curl_url)                                 \
  F(url_cleanup, curl_url_cleanup)                 \
  F(url_set, curl_url_set)                         \
  F(url_get, curl_url_get)                         \
  F(url_strerror, curl_url_strerror)               \
  F(free, curl_free)

struct LibCurl {
#define KESTRIVAL_LIBCURL_FUNCTIONS_FIELD(field, function) decltype(&function) field;
  KESTRIVAL_LIBCURL_FUNCTIONS(KESTRIVAL_LIBCURL_FUNCTIONS_FIELD)
#undef KESTRIVAL_LIBCURL_FUNCTIONS_FIELD
};

// The table, loaded by the first call from any thread; the loader's reason where libcurl or one
// of its functions is missing.
[[nodiscard]] const Result<LibCurl, std::string>& load_libcurl();

// The table once load_libcurl() has succeeded: for code reached only through an operation that
// loaded it (a built HttpClient). Reached without that, the process ends naming the load's
// reason: the table is never read unloaded.
[[nodiscard]] const LibCurl& libcurl();

// Every function of the list bound from `library`; the first one it lacks fails it, by name.
[[nodiscard]] Result<LibCurl, std::string> bind_libcurl(SharedLibrary& library);

}  // namespace kestrival::net
