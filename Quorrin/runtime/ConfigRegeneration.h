#pragma once

#include <QtGlobal>

#include <functional>

// The configuration of every valid profile built again with the present settings and
// stored, a slice at a time from the event loop. A profile takes a fraction of a
// millisecond to build and store, so a list of 10,000 would hold the main thread for
// seconds in one go; in slices, a click waits for one slice at most.
//
// A profile is found by its name when its turn comes and built from the text it holds at
// that moment, in the same turn as it is stored: one edited meanwhile is built from its new
// text, one removed meanwhile stays removed, one moved is found where it is now. Main
// thread only.
namespace ConfigRegeneration {

// A slice builds at most this many profiles, and none more once it has taken
// kSliceBudgetMs, after its first kProfilesBeforeBudget: a short list is done at once.
inline constexpr int kProfilesPerSlice = 50;
inline constexpr int kProfilesBeforeBudget = 5;
inline constexpr qint64 kSliceBudgetMs = 10;

// Rebuilds the profiles listed now, in order, the first slice before it returns; then
// `finished` runs. A start while another is under way takes the list again and begins
// from its first profile with the settings as they are now; the earlier start's
// `finished` is dropped, so however many saves come, one `finished` follows, after the
// last profile is stored. A profile that no longer builds is stored invalid and logged.
void start(std::function<void()> finished);

// Whether a regeneration is under way (it stays under way across turns of the event loop).
bool running();

}  // namespace ConfigRegeneration
