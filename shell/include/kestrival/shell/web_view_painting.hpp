// How the desktop host's web views paint, in a header of its own so that the benches' bare
// WebKitGTK programs paint as the client's views do (their baselines compare like with like).
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace kestrival::shell {

// Each frame composites only the area that changed since the last, where WebKit composites the
// whole view by default: on a software compositor that is about 10 ms for a 1020 × 700 window,
// whatever changed (a breathing 8 px dot drew most of a core).
inline constexpr std::string_view damaged_area_compositing = "UseDamagingInformationForCompositing";

// Turns one of WebKit's features, named by its identifier, on or off for `view`.
inline void set_web_feature(WebKitWebView* view, std::string_view identifier, bool enabled) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (webkit_feature_get_identifier(feature) == identifier)
      webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(features);
}

inline void composite_damaged_areas_only(WebKitWebView* view) {
  set_web_feature(view, damaged_area_compositing, true);
}

// The pages' font stacks name macOS and Windows families first, none of them installed on a
// Linux desktop, where each costs WebKit a font lookup before it falls back to the generic
// family (the first paint came 100-200 ms later). The stacks take the generic family first where
// the host names it: the same fonts drawn, found at once.
inline constexpr const char* installed_fonts_first =
    ":root { --installed-font-sans: sans-serif; --installed-font-mono: monospace; }";

inline void name_installed_fonts_first(WebKitWebView* view) {
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(installed_fonts_first, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view),
                                              sheet);
  webkit_user_style_sheet_unref(sheet);
}

}  // namespace kestrival::shell
