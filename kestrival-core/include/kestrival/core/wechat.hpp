// WeChat dictation audio: while a dictation in WeChat mode runs, its 16 kHz audio plays into the
// virtual output device "BlackHole 2ch" and the right Option key (WeChat's hold-to-talk key) is
// held down, so that WeChat's own dictation hears the mouse.
//
//   wechat/device.hpp    output_device, wechat_audio_output: finding the virtual device
//   wechat/playback.hpp  Playback: the queue, the 16 kHz resampler and the render fill
//   wechat/shortcut.hpp  WechatShortcut: the guard that holds the right Option key
//   wechat/session.hpp   WechatSession: one dictation's playback, its audio thread and drain
#pragma once

#include "kestrival/core/wechat/device.hpp"
#include "kestrival/core/wechat/playback.hpp"
#include "kestrival/core/wechat/session.hpp"
#include "kestrival/core/wechat/shortcut.hpp"
