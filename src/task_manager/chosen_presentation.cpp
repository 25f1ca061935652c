#include "task_manager/chosen_presentation.h"

#include "m3u8_handler/m3u8_handler.h"
#include "m3u8_handler/presentation_description.h"
#include "utils/free_memory.h"

namespace larkspan {

namespace {

// A long playlist's text and its parse are freed once it is read; they go
// back at once instead of staying resident while the next one is read.
MediaPlaylist read_media_playlist(const M3U8Handler& handler, const std::string& uri)
{
    MediaPlaylist playlist = handler.download_media_playlist(uri);
    release_free_memory();
    return playlist;
}

bool default_preferences(const ChoicePreferences& preferences)
{
    return preferences.quality == PreferredQuality::Best && preferences.languages.empty();
}

AudioRendition audio_of(const RenditionDescription* rendition, const std::string& uri)
{
    AudioRendition audio;
    if (rendition) {
        audio.name = rendition->name;
        audio.language = rendition->language;
        audio.is_default = rendition->is_default;
    }
    if (!carried_in_variant(uri))
        audio.uri = uri;
    return audio;
}

void add_audio(const M3U8Handler& handler, const PresentationDescription& description,
               const VariantDescription* variant, const PresentationChoice& choice, Presentation& presentation)
{
    for (std::size_t i = 0; i < choice.audio_uris.size(); ++i) {
        const std::string& uri = choice.audio_uris[i];
        const RenditionDescription* rendition = variant ? chosen_audio(description, *variant, uri) : nullptr;
        AudioRendition audio = audio_of(rendition, uri);
        // The first track is the default one, whatever the playlist marks.
        audio.is_default = i == 0;
        std::optional<MediaPlaylist> playlist;
        if (!carried_in_variant(uri))
            playlist = read_media_playlist(handler, uri);
        if (i == 0) {
            presentation.audio_rendition = std::move(audio);
            presentation.audio = std::move(playlist);
        } else {
            presentation.more_audio.push_back({std::move(audio), std::move(playlist)});
        }
    }
}

void add_subtitles(const M3U8Handler& handler, const PresentationDescription& description,
                   const VariantDescription* variant, const PresentationChoice& choice, Presentation& presentation)
{
    for (const std::string& uri : choice.subtitle_uris) {
        const RenditionDescription* rendition = variant ? chosen_subtitles(description, *variant, uri) : nullptr;
        SubtitleRendition subtitles;
        subtitles.uri = uri;
        if (rendition) {
            subtitles.name = rendition->name;
            subtitles.language = rendition->language;
            subtitles.is_default = rendition->is_default;
            subtitles.forced = rendition->forced;
        }
        subtitles.playlist = read_media_playlist(handler, uri);
        presentation.subtitles.push_back(std::move(subtitles));
    }
}

const VariantDescription* variant_named(const PresentationDescription& description, const std::string& uri)
{
    for (const VariantDescription& variant : description.variants) {
        if (variant.uri == uri)
            return &variant;
    }
    return nullptr;
}

} // namespace

Presentation download_chosen_presentation(const M3U8Handler& handler, const std::string& url,
                                          const std::optional<PresentationChoice>& choice,
                                          const ChoicePreferences& preferences)
{
    if (!choice && default_preferences(preferences))
        return handler.download_presentation(url);
    const M3U8Handler::FetchedPlaylist fetched = handler.fetch_playlist(url);
    const PresentationDescription description = describe_playlist(fetched.text, fetched.final_url);
    if (!description.is_master() || (choice && choice->variant_uri.empty()))
        return handler.download_presentation(url);
    const PresentationChoice chosen = choice ? *choice : choose_presentation(description, preferences);
    const VariantDescription* variant = variant_named(description, chosen.variant_uri);
    Presentation presentation;
    presentation.video = read_media_playlist(handler, chosen.variant_uri);
    if (variant)
        presentation.variant_label = variant->label;
    add_audio(handler, description, variant, chosen, presentation);
    add_subtitles(handler, description, variant, chosen, presentation);
    return presentation;
}

} // namespace larkspan
