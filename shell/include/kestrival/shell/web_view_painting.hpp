// How the desktop host's web views paint, in a header of its own so that the benches' bare
// WebKitGTK programs paint as the client's views do (their baselines compare like with like).
#pragma once

#include <pango/pangocairo.h>
#include <webkit2/webkit2.h>

#include <array>
#include <string>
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

// The families the pages' font stacks name before their generic one (ui/src/theme/tokens.css),
// macOS and Windows families that a Linux desktop seldom has. Where none of a stack's is
// installed, each costs WebKit a font lookup before it falls back to the generic family (the
// first paint came 100-200 ms later): the host then names the generic family in the stack's
// place, the same font drawn and found at once. Where one is installed, the stack stays.
inline constexpr std::array<std::string_view, 7> sans_stack_families = {
    "-apple-system",     "BlinkMacSystemFont", "SF Pro Text",    "PingFang SC",
    "HarmonyOS Sans SC", "Segoe UI",           "Microsoft YaHei"};
inline constexpr std::array<std::string_view, 5> mono_stack_families = {
    "SF Mono", "SFMono-Regular", "ui-monospace", "Menlo", "Consolas"};

// The rules naming the generic families where the stacks' own are all missing ("" for none);
// the installed families are listed once a process.
inline const std::string& installed_fonts_rules() {
  static const std::string rules = [] {
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
    const auto none_installed = [&](const auto& stack) {
      for (int i = 0; i < count; ++i) {
        const char* name = pango_font_family_get_name(families[i]);
        for (std::string_view named : stack)
          if (g_ascii_strcasecmp(name, std::string(named).c_str()) == 0) return false;
      }
      return true;
    };
    std::string declarations;
    if (none_installed(sans_stack_families)) declarations += "--installed-font-sans: sans-serif; ";
    if (none_installed(mono_stack_families)) declarations += "--installed-font-mono: monospace; ";
    g_free(families);
    return declarations.empty() ? std::string() : ":root { " + declarations + "}";
  }();
  return rules;
}

inline void name_installed_fonts_first(WebKitWebView* view) {
  const std::string& rules = installed_fonts_rules();
  if (rules.empty()) return;
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(rules.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view),
                                              sheet);
  webkit_user_style_sheet_unref(sheet);
}

}  // namespace kestrival::shell
