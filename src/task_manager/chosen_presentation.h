#pragma once
// The playlists a task downloads, as the user chose them: the variant, the
// sound tracks and the subtitle tracks of a choice (or of the preferences).
// Only the chosen playlists are requested.
#include "m3u8_handler/presentation.h"
#include "m3u8_handler/presentation_choice.h"

#include <optional>
#include <string>

namespace larkspan {

class M3U8Handler;

// Without a choice and with default preferences this is exactly
// M3U8Handler::download_presentation (the variant falls back when its
// playlist fails). A choice is taken as given: its playlists failing fails
// the task. Throws as M3U8Handler does.
Presentation download_chosen_presentation(const M3U8Handler& handler, const std::string& url,
                                          const std::optional<PresentationChoice>& choice,
                                          const ChoicePreferences& preferences);

} // namespace larkspan
