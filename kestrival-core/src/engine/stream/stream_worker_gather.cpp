/*
 * Joins an Audio chunk with the commands queued behind it until the queue runs dry or a Finish,
 * Cancel, Start or other session's command ends the run. Samples keep their arrival order. Each
 * result sets exactly one of `now` and `pending`.
 */
#include "engine/stream/stream_worker_gather.hpp"

#include <utility>
#include <variant>

namespace kestrival::core::engine {

Gathered gather_audio(StreamCmd::Audio first,
                      const std::function<std::optional<StreamCmd>()>& waiting, ChunkPool& chunks) {
  const std::uint64_t session = first.session;
  std::vector<std::int16_t> samples = std::move(first.pcm);
  for (;;) {
    std::optional<StreamCmd> next = waiting();
    if (!next) return {StreamCmd(StreamCmd::Audio{std::move(samples), session}), std::nullopt};
    if (next->session() != session || std::holds_alternative<StreamCmd::Start>(next->value)) {
      chunks.give_back(std::move(samples));
      return {std::nullopt, std::move(next)};
    }
    if (auto* audio = std::get_if<StreamCmd::Audio>(&next->value)) {
      samples.insert(samples.end(), audio->pcm.begin(), audio->pcm.end());
      chunks.give_back(std::move(audio->pcm));
      continue;
    }
    if (auto* finish = std::get_if<StreamCmd::Finish>(&next->value)) {
      samples.insert(samples.end(), finish->tail.begin(), finish->tail.end());
      // Swaps the joined samples in as the new tail and gives the old tail's buffer back: 300
      // gathered samples and a tail of 20 leave a tail of 320.
      chunks.give_back(std::exchange(finish->tail, std::move(samples)));
    } else {
      chunks.give_back(std::move(samples));
    }
    // The session's Finish (carrying the samples) or its Cancel (dropping them).
    return {std::move(next), std::nullopt};
  }
}

}  // namespace kestrival::core::engine
