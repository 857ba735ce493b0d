// libcurl, loaded on the first request rather than at the program's start: with its own tree
// (TLS, Kerberos, LDAP, SSH…) it is most of what the loader would map and relocate before the
// client's first page, which needs none of it. The functions this code calls, resolved once.
#pragma once

#include <curl/curl.h>

#include <string>

#include "kestrival/base/result.hpp"

namespace kestrival::net {

struct LibCurl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_mime_init) mime_init;
  decltype(&curl_mime_free) mime_free;
  decltype(&curl_mime_addpart) mime_addpart;
  decltype(&curl_mime_name) mime_name;
  decltype(&curl_mime_data) mime_data;
  decltype(&curl_mime_filename) mime_filename;
  decltype(&curl_mime_type) mime_type;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_strerror) url_strerror;
  decltype(&curl_free) free;
};

// The table, loaded by the first call from any thread; the loader's reason where libcurl or one
// of its functions is missing.
[[nodiscard]] const Result<LibCurl, std::string>& load_libcurl();

// The table once load_libcurl() has succeeded: for code reached only through an operation that
// loaded it (a built HttpClient).
[[nodiscard]] inline const LibCurl& libcurl() {
  return *load_libcurl();
}

}  // namespace kestrival::net
