// The shown HUD's baseline (desktop_recording_bench): a minimal GTK 3 + WebKitGTK 4.1 program
// with a window of the HUD's size and kind (172 × 52, undecorated, transparent, kept above) whose
// page draws the same capsule from a HUD state of the shell's size, delivered 25 times a second
// as the shell delivers its events: a script run in the view with the state's JSON. Nothing else
// runs in the page (no framework, no bridge). It runs until it is ended.
//   desktop_capsule_baseline
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <string>

#include "kestrival/shell/web_view_painting.hpp"

namespace {

// The capsule as the HUD's style sheet draws it in the dark theme while recording: the pill with
// its border, shadow and 14 px backdrop blur, the light-guide slit, the emblem breathing (an
// opacity animation of 1.4 s in the style sheet's 18 steps), eight bars scaled vertically by their
// level, the timer.
constexpr const char* page = R"(<!doctype html><html><head><meta charset=utf-8><style>
html, body { margin: 0; width: 100%; height: 100%; background: transparent; overflow: hidden; }
* { box-sizing: border-box; }
.stage { display: flex; align-items: center; justify-content: center; width: 100%; height: 100%;
  padding: 8px 10px; }
.capsule { position: relative; display: flex; align-items: center; gap: 8px; width: 100%;
  height: 100%; padding: 0 11px 0 7px; border-radius: 999px; background: rgba(20, 20, 22, 0.95);
  border: 1px solid rgba(0, 255, 147, 0.28);
  box-shadow: inset 0 1px 0 rgba(255, 255, 255, 0.1), 0 4px 12px rgba(0, 0, 0, 0.32);
  backdrop-filter: blur(14px); -webkit-backdrop-filter: blur(14px); }
.slit { position: absolute; top: 0; left: 50%; width: 34px; height: 2px;
  transform: translateX(-50%); border-radius: 0 0 2px 2px; background: #00ff93; opacity: 0.9; }
.emblem { display: flex; flex: none; align-items: center; justify-content: center; width: 22px;
  height: 22px; border-radius: 999px; background: rgba(255, 255, 255, 0.05); }
.mic { width: 8px; height: 12px; border: 2px solid #00ff93; border-radius: 4px;
  animation: breathe 1.4s step-end infinite; }
@keyframes breathe { 0%, 100% { opacity: 1; } 5.556%, 94.444% { opacity: 0.986; }
  11.111%, 88.889% { opacity: 0.941; } 16.667%, 83.333% { opacity: 0.866; }
  22.222%, 77.778% { opacity: 0.765; } 27.778%, 72.222% { opacity: 0.655; }
  33.333%, 66.667% { opacity: 0.554; } 38.889%, 61.111% { opacity: 0.479; }
  44.444%, 55.556% { opacity: 0.434; } 50% { opacity: 0.42; } }
.meter { display: flex; flex: 1; align-items: center; justify-content: space-between; gap: 3px;
  min-width: 0; height: 26px; }
.bar { flex: none; width: 3.5px; height: 100%; background: #00ff93; border-radius: 1.75px; }
.timer { flex: none; font: 11px monospace; font-variant-numeric: tabular-nums;
  color: rgba(255, 255, 255, 0.42); }
</style></head><body><div class=stage><div class=capsule><span class=slit></span>
<span class=emblem><span class=mic></span></span><div class=meter></div><span class=timer></span>
</div></div><script>
const meter = document.querySelector('.meter');
const timer = document.querySelector('.timer');
const bars = Array.from({ length: 8 }, () => meter.appendChild(document.createElement('span')));
bars.forEach((bar) => (bar.className = 'bar'));
window.draw = (hud) => {
  hud.waveform.slice(-8).forEach((level, k) => {
    const scale = Math.max(level, 4 / 26);
    bars[k].style.transform = `scaleY(${scale})`;
    bars[k].style.borderRadius = `1.75px / ${1.75 / scale}px`;
  });
  timer.textContent = `${hud.seconds.toFixed(1)}s`;
};
</script></body></html>)";

struct Feed {
  WebKitWebView* view;
  int sent = 0;
  double levels[48] = {};
};

// One HUD state as the engine sends it while recording: four new levels every 40 ms.
gboolean deliver(gpointer data) {
  auto* feed = static_cast<Feed*>(data);
  feed->sent += 1;
  for (int k = 0; k < 48; ++k)
    feed->levels[k] = 0.5 + 0.45 * std::sin((feed->sent * 4 + k) * 0.7);
  std::string state = R"({"visible":true,"mode":"voice","phase":"recording","seconds":)" +
                      std::to_string(feed->sent * 0.04) + R"(,"level":0.5,"db":-20,"waveform":[)";
  for (int k = 0; k < 48; ++k)
    state += (k ? "," : "") + std::to_string(feed->levels[k]).substr(0, 5);
  state += R"(],"text":"","note":null})";
  const std::string script = "window.draw && window.draw(" + state + ")";
  webkit_web_view_evaluate_javascript(feed->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "capsule baseline");
  gtk_widget_set_size_request(window, 172, 52);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  GtkWidget* view = webkit_web_view_new();
  kestrival::shell::composite_damaged_areas_only(WEBKIT_WEB_VIEW(view));
  const GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  Feed feed{WEBKIT_WEB_VIEW(view)};
  g_timeout_add(40, deliver, &feed);
  gtk_main();
  return 0;
}
