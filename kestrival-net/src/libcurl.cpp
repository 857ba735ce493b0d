#include "kestrival/net/libcurl.hpp"

#include "kestrival/base/shared_library.hpp"

namespace kestrival::net {
namespace {

Result<LibCurl, std::string> load() {
  auto library = SharedLibrary::open("libcurl.so.4");
  if (!library) return fail(std::move(library.error()));
  LibCurl f{};
  library->bind(f.global_init, "curl_global_init");
  library->bind(f.easy_strerror, "curl_easy_strerror");
  library->bind(f.easy_init, "curl_easy_init");
  library->bind(f.easy_cleanup, "curl_easy_cleanup");
  library->bind(f.easy_reset, "curl_easy_reset");
  library->bind(f.easy_setopt, "curl_easy_setopt");
  library->bind(f.easy_getinfo, "curl_easy_getinfo");
  library->bind(f.multi_init, "curl_multi_init");
  library->bind(f.multi_cleanup, "curl_multi_cleanup");
  library->bind(f.multi_add_handle, "curl_multi_add_handle");
  library->bind(f.multi_remove_handle, "curl_multi_remove_handle");
  library->bind(f.multi_perform, "curl_multi_perform");
  library->bind(f.multi_poll, "curl_multi_poll");
  library->bind(f.multi_info_read, "curl_multi_info_read");
  library->bind(f.share_init, "curl_share_init");
  library->bind(f.share_setopt, "curl_share_setopt");
  library->bind(f.share_cleanup, "curl_share_cleanup");
  library->bind(f.slist_append, "curl_slist_append");
  library->bind(f.slist_free_all, "curl_slist_free_all");
  library->bind(f.mime_init, "curl_mime_init");
  library->bind(f.mime_free, "curl_mime_free");
  library->bind(f.mime_addpart, "curl_mime_addpart");
  library->bind(f.mime_name, "curl_mime_name");
  library->bind(f.mime_data, "curl_mime_data");
  library->bind(f.mime_filename, "curl_mime_filename");
  library->bind(f.mime_type, "curl_mime_type");
  library->bind(f.url, "curl_url");
  library->bind(f.url_cleanup, "curl_url_cleanup");
  library->bind(f.url_set, "curl_url_set");
  library->bind(f.url_get, "curl_url_get");
  library->bind(f.url_strerror, "curl_url_strerror");
  library->bind(f.free, "curl_free");
  if (auto missing = library->missing()) return fail(std::move(*missing));
  return f;
}

}  // namespace

const Result<LibCurl, std::string>& load_libcurl() {
  static const Result<LibCurl, std::string> table = load();
  return table;
}

}  // namespace kestrival::net
