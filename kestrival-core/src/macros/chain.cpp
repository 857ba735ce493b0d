#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "kestrival/core/macros/matching.hpp"
#include "kestrival/core/macros/noise.hpp"
#include "template_match.hpp"

namespace kestrival::core::macros {
namespace {

// Two-character connectors first, so 并且 is not read as 并 followed by 且.
constexpr std::string_view kConnectors[] = {"然后", "接着", "并且", "并", "再"};
constexpr std::size_t kConnectorCount = std::size(kConnectors);
constexpr std::size_t kMaxChainLength = 4;
constexpr std::uint64_t kDelayBetweenMacrosMs = 50;

struct Candidate {
  std::string trigger;  // normalised
  const VoiceMacro* macro;
};

// Every non-template trigger of two characters or more, longest (in bytes) first, list order
// kept among equals. A trigger that occurs nowhere in `norm` could never begin a rest of it.
std::vector<Candidate> chain_candidates(std::span<const VoiceMacro> macros, std::string_view norm) {
  std::vector<Candidate> candidates;
  std::string t;
  for (const VoiceMacro& macro : macros) {
    if (!macro.enabled) continue;
    for (const std::string& trigger : macro.triggers) {
      if (is_template_trigger(trigger)) continue;
      normalize_compact_into(t, trigger);
      if (t.size() > norm.size() || count_chars(t) < 2 || norm.find(t) == std::string_view::npos) {
        continue;
      }
      candidates.push_back(Candidate{t, &macro});
    }
  }
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const Candidate& a, const Candidate& b) { return a.trigger.size() > b.trigger.size(); });
  return candidates;
}

// Depth-first search over the rest of `norm`: at each point a connector (only after a macro,
// and never the last thing), then each candidate in order. It runs on an explicit stack, so a
// long run of connectors cannot exhaust the thread's stack, and remembers the (position, chain
// length) states that failed, so no state is explored twice; neither changes which path is
// found first.
class ChainSearch {
 public:
  ChainSearch(std::string_view norm, const std::vector<Candidate>& candidates)
      : norm_(norm),
        candidates_(candidates),
        failed_((norm.size() + 1) * (kMaxChainLength + 1), false) {}

  // The first complete path, or empty.
  std::vector<const Candidate*> run() {
    frames_.push_back(Frame{0, 0, 0, false});
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next_option == 0 && frame.pos == norm_.size() && frame.depth >= 2) return path_;
      if (!advance(frame)) backtrack();
    }
    return {};
  }

 private:
  struct Frame {
    std::size_t pos;
    std::size_t depth;        // macros in the path so far
    std::size_t next_option;  // connectors (after a macro) then candidates
    bool entered_by_macro;
  };

  bool dead_end(const Frame& frame) const {
    return frame.pos == norm_.size() || frame.depth == kMaxChainLength || failed_[state(frame)];
  }

  // Moves `frame` to its next applicable option and pushes the frame it leads to.
  bool advance(Frame& frame) {
    if (frame.next_option == 0 && dead_end(frame)) return false;
    const std::string_view rest = norm_.substr(frame.pos);
    const std::size_t connectors = frame.depth > 0 ? kConnectorCount : 0;
    while (frame.next_option < connectors + candidates_.size()) {
      const std::size_t option = frame.next_option++;
      if (option < connectors) {
        const std::string_view connector = kConnectors[option];
        if (rest.size() > connector.size() && rest.starts_with(connector)) {
          frames_.push_back(Frame{frame.pos + connector.size(), frame.depth, 0, false});
          return true;
        }
        continue;
      }
      const Candidate& candidate = candidates_[option - connectors];
      if (rest.starts_with(candidate.trigger)) {
        path_.push_back(&candidate);
        frames_.push_back(Frame{frame.pos + candidate.trigger.size(), frame.depth + 1, 0, true});
        return true;
      }
    }
    return false;
  }

  void backtrack() {
    const Frame& frame = frames_.back();
    failed_[state(frame)] = true;
    if (frame.entered_by_macro) path_.pop_back();
    frames_.pop_back();
  }

  std::size_t state(const Frame& frame) const {
    return frame.pos * (kMaxChainLength + 1) + frame.depth;
  }

  std::string_view norm_;
  const std::vector<Candidate>& candidates_;
  std::vector<bool> failed_;
  std::vector<Frame> frames_;
  std::vector<const Candidate*> path_;
};

ResolvedVoiceMacro chained_result(const std::vector<const Candidate*>& path) {
  ResolvedVoiceMacro resolved;
  resolved.id = "chained";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) {
      resolved.name += " → ";
      resolved.matched_trigger += " + ";
      resolved.steps.emplace_back(input::MacroStep::Delay{kDelayBetweenMacrosMs});
    }
    const VoiceMacro& macro = *path[i]->macro;
    resolved.name += macro.name;
    resolved.matched_trigger += path[i]->trigger;
    resolved.steps.insert(resolved.steps.end(), macro.steps.begin(), macro.steps.end());
  }
  return resolved;
}

}  // namespace

std::optional<ResolvedVoiceMacro> match_chained_macros(std::span<const VoiceMacro> macros,
                                                       std::string_view norm) {
  const std::vector<Candidate> candidates = chain_candidates(macros, norm);
  if (candidates.empty()) return std::nullopt;
  const std::vector<const Candidate*> path = ChainSearch(norm, candidates).run();
  if (path.empty()) return std::nullopt;
  return chained_result(path);
}

}  // namespace kestrival::core::macros
