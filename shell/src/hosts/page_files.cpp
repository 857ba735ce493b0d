/*
 * Answers a page's GET over the loopback connection: the bridge path gets generated script text,
 * and other paths go to the asset source, where a miss becomes a 404.
 */
#include "hosts/page_files.hpp"

#include <cctype>
#include <string>
#include <string_view>

#include "hosts/http_io.hpp"
#include "kestrival/shell/bridge.hpp"

namespace kestrival::shell {

namespace {

// The bridge script goes first into <head>, before any script of the page.
std::string with_bridge(std::string html) {
  constexpr std::string_view tag = "<script src=\"/__kestrival/bridge.js\"></script>";
  std::string lowered = html;
  for (auto& c : lowered)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lowered copy has the same length, so an offset found in it fits the original text: for
  // "<HEAD><title>" the tag goes in at 6, just after the '>'. Without a head it goes in at 0.
  auto at = lowered.find("<head");
  if (at != std::string::npos) at = lowered.find('>', at);
  html.insert(at == std::string::npos ? 0 : at + 1, tag);
  return html;
}

}  // namespace

void serve_page_file(int fd, const http::Request& request, const AssetSource& assets) {
  if (request.path == "/__kestrival/bridge.js") {
    http::respond(fd, 200, "text/javascript", bridge_script({.transport = BridgeTransport::Http}),
                  true);
    return;
  }
  auto asset = assets.lookup(request.path);
  if (!asset) {
    http::respond(fd, 404, "text/plain", "not found");
    return;
  }
  std::string bytes(asset->bytes.begin(), asset->bytes.end());
  if (asset->mime.starts_with("text/html")) bytes = with_bridge(std::move(bytes));
  http::respond(fd, 200, asset->mime, bytes, true);
}

}  // namespace kestrival::shell
