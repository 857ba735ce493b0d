// The loopback host's answers to a page's GET: the bridge script, or a file of the application
// with the bridge script as the first script of every HTML page.
#pragma once

#include "hosts/http_request.hpp"
#include "kestrival/shell/asset_source.hpp"

namespace kestrival::shell {

void serve_page_file(int fd, const http::Request& request, const AssetSource& assets);

}  // namespace kestrival::shell
