/*
 * Updates one tab's gain in place and returns a copy of its mix.
 */
#include "mpris/state_file.h"

namespace ovra::mpris {

Bridge::Mix setTabGain(Bridge::State& state, const std::string& tabID, float gain) {
  Bridge::Mix& mix = state.mixes[tabID];
  mix.gain = gain;
  return mix;
}

}  // namespace ovra::mpris
