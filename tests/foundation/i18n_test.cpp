#include "constants/constants.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using larkspan::I18n;
using larkspan::test::TempDir;
using larkspan::test::write_file;

namespace {

// Every key the program uses, with the named fields its text must hold.
const std::map<std::string, std::set<std::string>> KEY_TABLE = {
    {"add_m3u8_task", {}},
    {"advanced", {}},
    {"advanced_cookie", {}},
    {"advanced_headers", {}},
    {"advanced_headers_placeholder", {}},
    {"advanced_user_agent", {}},
    {"app_title", {}},
    {"audio_offset_ignored", {"offset"}},
    {"audio_rendition", {"language", "name"}},
    {"audio_rendition_no_language", {"name"}},
    {"bytes_of_estimate", {"done", "total"}},
    {"bytes_of_total", {"done", "total"}},
    {"cancel", {}},
    {"cancel_download", {}},
    {"closed_captions_in_video", {}},
    {"concurrent_segments", {}},
    {"concurrent_tasks", {}},
    {"confirm", {}},
    {"confirm_cancel", {}},
    {"confirm_cancel_recording", {}},
    {"confirm_exit", {}},
    {"confirm_exit_recording", {}},
    {"content_kind_empty", {}},
    {"content_kind_html", {}},
    {"content_kind_json", {}},
    {"content_kind_media", {}},
    {"content_kind_text", {}},
    {"content_kind_unknown", {}},
    {"content_kind_xml", {}},
    {"copy_address", {}},
    {"copy_error", {}},
    {"decrypt_data_length", {"length"}},
    {"decrypt_data_too_large", {}},
    {"decrypt_failed", {}},
    {"decrypt_iv_length", {"length"}},
    {"decrypt_key_length", {"length"}},
    {"delete_old_video", {}},
    {"delete_old_video_failed", {"error"}},
    {"discard_recording", {}},
    {"download_complete", {}},
    {"download_dir_not_folder", {}},
    {"download_dir_not_found", {}},
    {"download_dir_not_writable", {}},
    {"download_dir_unreadable", {}},
    {"download_error", {}},
    {"download_failed", {}},
    {"download_ffmpeg", {}},
    {"download_finished", {"filename"}},
    {"download_folder", {}},
    {"download_speed", {}},
    {"downloading", {}},
    {"downloading_progress", {"downloaded", "filename", "total"}},
    {"empty_list_hint", {}},
    {"encryption_unsupported_key_uri", {"uri"}},
    {"encryption_unsupported_keyformat", {"keyformat"}},
    {"encryption_unsupported_method", {"method"}},
    {"english", {}},
    {"ffmpeg_missing_copy", {"folder", "program"}},
    {"ffmpeg_missing_install_or_copy", {"folder", "program"}},
    {"ffmpeg_missing_install_package", {}},
    {"ffmpeg_unavailable", {}},
    {"file_not_found", {}},
    {"final_move_failed", {"error", "kept", "output"}},
    {"finishing_recordings", {}},
    {"free_space", {}},
    {"general_settings", {}},
    {"keep_downloading", {}},
    {"keep_old_video", {}},
    {"keep_or_delete", {}},
    {"keep_recording", {}},
    {"key_data_uri_bad_escape", {"escape"}},
    {"key_data_uri_invalid", {}},
    {"label_separator", {}},
    {"language", {}},
    {"length_hms", {"h", "m", "s"}},
    {"length_ms", {"m", "s"}},
    {"length_s", {"s"}},
    {"link_refused", {"reason"}},
    {"live_duration_reached", {"count", "length"}},
    {"live_ended", {"count"}},
    {"live_following", {}},
    {"live_gap", {"last", "next", "seconds"}},
    {"live_quiet", {"count", "seconds"}},
    {"live_refresh_failed", {"cause"}},
    {"live_refresh_gave_up", {"cause", "seconds"}},
    {"live_refresh_recovered", {}},
    {"live_restarted", {}},
    {"live_stopped_by_user", {"count", "length"}},
    {"live_track_picture", {}},
    {"live_track_refresh_gave_up", {"cause", "seconds", "track"}},
    {"live_track_sound", {}},
    {"live_track_stopped", {"track"}},
    {"live_track_subtitles", {}},
    {"m3u8_address", {}},
    {"m3u8_address_required", {}},
    {"m3u8_address_too_long", {"max"}},
    {"max_retries", {}},
    {"merge_cause_cancelled", {}},
    {"merge_cause_exit_code", {"code"}},
    {"merge_cause_ffmpeg_error", {"message"}},
    {"merge_cause_input_refused", {}},
    {"merge_cause_late_stream", {"message"}},
    {"merge_cause_missing_stream", {"audio_in", "audio_out", "video_in", "video_out"}},
    {"merge_cause_no_media", {}},
    {"merge_cause_not_media", {"kind", "name"}},
    {"merge_cause_not_started", {"error"}},
    {"merge_cause_parameters_changed", {"after", "before", "part"}},
    {"merge_cause_timeout", {}},
    {"merge_cause_unreadable", {"name"}},
    {"merging", {}},
    {"merging_complete", {}},
    {"merging_segments", {"indicator"}},
    {"merging_video", {}},
    {"new_download", {}},
    {"open_containing_folder", {}},
    {"open_failed", {"error"}},
    {"open_temp_folder", {}},
    {"opener_ended", {"program", "status"}},
    {"opener_no_application", {}},
    {"opener_not_started", {"program"}},
    {"parsing_address", {}},
    {"parsing_m3u8", {"task_name"}},
    {"play", {}},
    {"playlist_bad_byte_range", {"line", "value"}},
    {"playlist_bad_discontinuity_sequence", {"value"}},
    {"playlist_bad_duration", {"value"}},
    {"playlist_bad_map", {}},
    {"playlist_bad_media_sequence", {"value"}},
    {"playlist_empty", {}},
    {"playlist_gap", {"count", "seconds"}},
    {"playlist_key_too_long", {"limit"}},
    {"playlist_no_header", {}},
    {"playlist_not_media", {"url"}},
    {"playlist_not_returned", {}},
    {"playlist_not_returned_kind", {"kind"}},
    {"playlist_sequence_overflow", {"value"}},
    {"playlist_too_deep", {"depth"}},
    {"playlist_too_large", {"limit"}},
    {"preferred_languages", {}},
    {"preferred_languages_invalid", {"language"}},
    {"preferred_languages_placeholder", {}},
    {"preferred_quality", {}},
    {"preview_audio", {}},
    {"preview_audio_in_variant", {}},
    {"preview_default", {}},
    {"preview_empty", {}},
    {"preview_failed", {"cause"}},
    {"preview_media", {"duration", "segments"}},
    {"preview_media_live", {"segments"}},
    {"preview_no_subtitles", {}},
    {"preview_quality", {}},
    {"preview_reading", {}},
    {"preview_save_srt", {}},
    {"preview_size", {"size"}},
    {"preview_size_unknown", {}},
    {"preview_subtitles", {}},
    {"proxy", {}},
    {"proxy_failed", {"error", "proxy"}},
    {"proxy_no_answer", {"error", "proxy"}},
    {"address_no_longer_listed", {"cause"}},
    {"address_refused_fresh", {"cause"}},
    {"address_renewed_other_segment", {"cause", "name"}},
    {"address_reread_failed", {"cause", "error"}},
    {"proxy_manual", {}},
    {"proxy_none", {}},
    {"proxy_password", {}},
    {"proxy_sign_in", {}},
    {"proxy_system", {}},
    {"proxy_url_invalid", {"proxy"}},
    {"proxy_url_placeholder", {}},
    {"proxy_user", {}},
    {"quality_best", {}},
    {"quality_line", {"label"}},
    {"quality_smallest", {}},
    {"quality_up_to", {"height"}},
    {"quit", {}},
    {"recording_kept_failure", {"cause", "filename", "length"}},
    {"recording_status", {"size", "time"}},
    {"recording_stops_after", {"limit"}},
    {"redownload", {}},
    {"remove_from_list", {}},
    {"request_context_sent", {"context"}},
    {"request_context_too_large", {"limit", "size"}},
    {"request_header_bad_line", {"line"}},
    {"request_header_bad_name", {"name"}},
    {"request_header_bad_value", {"name"}},
    {"request_header_reserved", {"name"}},
    {"restart_to_apply", {}},
    {"retry_with_cause", {"cause", "text"}},
    {"retrying_one_segment", {}},
    {"retrying_segments", {"count"}},
    {"save_filename", {}},
    {"save_settings_failed", {"error"}},
    {"segment_addresses_renewed", {}},
    {"segment_bad_content_range", {"value"}},
    {"segment_cancelled", {}},
    {"segment_failed", {"cause", "filename"}},
    {"segment_iv_missing", {}},
    {"segment_key_uri_missing", {}},
    {"segment_key_wrong", {"url"}},
    {"segment_not_media", {"kind"}},
    {"segment_range_invalid", {}},
    {"segment_range_short", {"expected", "received"}},
    {"segment_retry", {"attempt", "cause", "filename"}},
    {"segment_skipped", {"cause", "filename", "seconds"}},
    {"segment_too_large", {"limit"}},
    {"segment_write_failed", {"error", "name"}},
    {"segments_complete", {}},
    {"segments_failed", {"failed_count"}},
    {"segments_failed_cause", {"cause", "failed_count", "name"}},
    {"select_download_folder", {}},
    {"settings", {}},
    {"simple_chinese", {}},
    {"speed_limit", {}},
    {"speed_limit_hint", {}},
    {"speed_limit_status", {}},
    {"start_downloading_segments", {}},
    {"stop_after", {}},
    {"stop_after_hint", {}},
    {"stop_after_invalid", {}},
    {"stop_after_placeholder", {}},
    {"stop_and_keep", {}},
    {"stop_recording", {}},
    {"subtitle_track", {"language", "name"}},
    {"subtitle_track_no_language", {"name"}},
    {"subtitles_save_failed", {"name"}},
    {"subtitles_saved", {"name"}},
    {"subtitles_write_failed", {"name"}},
    {"system_error_access", {}},
    {"system_error_busy", {}},
    {"system_error_disk_full", {}},
    {"system_error_file_too_large", {}},
    {"system_error_io", {}},
    {"system_error_name_too_long", {}},
    {"system_error_not_found", {}},
    {"system_error_other", {"code", "message"}},
    {"system_error_read_only", {}},
    {"system_error_too_many_files", {}},
    {"time_left_hours", {"hours", "minutes"}},
    {"time_left_minutes", {"minutes"}},
    {"time_left_seconds", {"seconds"}},
    {"tracks_not_added", {"cause"}},
    {"content_kind_image", {}},
    {"key_too_large", {"limit"}},
    {"playlist_byte_range_no_offset", {"line", "value"}},
    {"unknown_status", {}},
    {"unlimited", {}},
    {"variant_fallback", {"cause", "failed", "used"}},
    {"video_merge_failed", {}},
    {"video_merge_failed_cause", {"cause"}},
    {"waiting", {}},
    {"download_failed_segment", {"cause", "name"}},
    {"download_failed_segments", {"cause", "failed_count", "name"}},
    {"download_failed_count", {"failed_count"}},
    {"recording_disk_low", {"free", "needed"}},
    {"recording_disk_full", {}},
    {"recording_tracks_apart", {"cause"}},
    {"kept_apart", {"name"}},
    {"recording_interrupted", {"name", "length"}},
    {"recording_continued_after_gap", {"length"}},
    {"task_restored", {}},
    {"secrets_missing", {"names"}},
    {"recording_interrupted_nothing", {}},
    {"task_paused", {}},
    {"task_resumed", {}},
    {"recording_continued", {"name"}},
    {"temp_dir_in_use", {"folder"}},
    {"resume_count_changed", {"before", "now"}},
    {"resume_segment_changed", {"position"}},
    {"resume_segments_kept", {"track", "count"}},
    {"resume_track_restarts", {"track", "cause"}},
    {"resume_segment_damaged", {"name"}},
    {"pause", {}},
    {"resume", {}},
    {"pause_all", {}},
    {"resume_all", {}},
    {"clear_finished", {}},
    {"continue_recording", {}},
    {"paused", {}},
    {"file_missing", {}},
    {"resume_unfinished", {}},
    {"pause_and_quit", {}},
    {"cancel_and_quit", {}},
    {"keep_running", {}},
    {"secrets_missing", {"names"}},
    {"from_browser", {}},
    {"advanced_referer", {}},
    {"advanced_scoped_cookies", {"count", "domains"}},
    {"browser_url_refused", {}},
    {"browser_cookies_malformed", {}},
};

fs::path shipped_locales()
{
    return larkspan::consts().RESOURCE_ROOT / "locales";
}

} // namespace

TEST(Catalogues, HoldExactlyTheKeyTableWithItsFields)
{
    for (const char* code : {"zh_CN", "en_US"}) {
        std::ifstream in(shipped_locales() / (std::string(code) + ".json"));
        const auto catalogue = nlohmann::json::parse(in);
        std::set<std::string> keys;
        for (const auto& [key, value] : catalogue.items()) {
            keys.insert(key);
            ASSERT_TRUE(value.is_string()) << code << " " << key;
            const std::string text = value.get<std::string>();
            std::set<std::string> fields;
            const std::regex field(R"(\{([a-z_]*)\})");
            for (std::sregex_iterator it(text.begin(), text.end(), field), end; it != end; ++it)
                fields.insert((*it)[1]);
            auto expected = KEY_TABLE.find(key);
            ASSERT_NE(expected, KEY_TABLE.end()) << code << " has an unknown key " << key;
            EXPECT_EQ(fields, expected->second) << code << " " << key;
            EXPECT_FALSE(text.empty());
        }
        EXPECT_EQ(keys.size(), KEY_TABLE.size()) << code;
    }
}

TEST(I18n, TranslatesAndFills)
{
    I18n tr("zh_CN", shipped_locales());
    tr.set_language("en_US");
    EXPECT_EQ(tr.language(), "en_US");
    EXPECT_EQ(tr("app_title"), "Larkspan");
    EXPECT_EQ(tr("cancel"), "Cancel");
    EXPECT_EQ(tr("no_such_key"), "no_such_key");
    EXPECT_EQ(tr("merging_segments", {{"indicator", ".."}}), "Merging segments..");
    EXPECT_EQ(tr("merging_segments"), "Merging segments{indicator}");
    EXPECT_EQ(tr("downloading_progress", {{"filename", "a.ts"}, {"downloaded", 3LL}, {"total", 10LL}, {"unused", 1.5}}),
              "Downloaded a.ts (3/10)");
    // A field without a value leaves the text unfilled.
    EXPECT_EQ(tr("download_finished", {{"other", "x"}}), "Download complete: {filename}");
}

TEST(I18n, FieldRulesOfTheFormatter)
{
    TempDir dir;
    write_file(dir / "zh_CN.json", R"({"a": "{{x}} {name}", "b": "{0}-{1}", "c": "{}"})");
    I18n tr("zh_CN", dir.path());
    EXPECT_EQ(tr("a", {{"name", "n"}}), "{x} n");
    EXPECT_EQ(tr.translate("b", larkspan::I18nPositionalArgs{1LL, std::string("y")}), "1-y");
    EXPECT_EQ(tr.translate("b", larkspan::I18nPositionalArgs{1LL}), "{0}-{1}");
    EXPECT_EQ(tr("c", {{"k", "v"}}), "{}");
}

TEST(I18n, FieldWidthsAndPrecisionsAreBounded)
{
    using larkspan::format_catalogue_text;
    using larkspan::MAX_FIELD_WIDTH;
    const larkspan::I18nNamedArgs values{{"k", std::string("v")}, {"n", 1.5}, {"w", 1000000000LL}};
    EXPECT_EQ(format_catalogue_text("{k:>4}|{n:.2f}", {}, values), "   v|1.50");
    const std::string widest = "{k:" + std::to_string(MAX_FIELD_WIDTH) + "}";
    EXPECT_EQ(format_catalogue_text(widest, {}, values).size(), MAX_FIELD_WIDTH);
    // A catalogue a user edits must not make a text of a billion blanks.
    for (const char* text : {"{k:1111111111}", "{k:1001}", "{n:.999999999f}", "{k:{w}}", "{k:0>99999}"})
        EXPECT_THROW(format_catalogue_text(text, {}, values), std::runtime_error) << text;
    // Nor end the process: the debug presentation of text that is not UTF-8 aborts in the library.
    EXPECT_THROW(format_catalogue_text("{0:?}", {std::string("0.0\xE1")}, {}), std::runtime_error);

    TempDir dir;
    write_file(dir / "zh_CN.json", R"({"wide": "a{k:1111111111}b"})");
    I18n tr("zh_CN", dir.path());
    EXPECT_EQ(tr("wide", {{"k", "v"}}), "a{k:1111111111}b");
}

TEST(I18n, MissingCatalogueKeepsLanguageAndReturnsKeys)
{
    TempDir dir;
    write_file(dir / "en_US.json", R"({"app_title": "Larkspan"})");
    I18n tr("zh_CN", dir.path());
    tr.set_language("zh_CN");
    EXPECT_EQ(tr.language(), "zh_CN");
    EXPECT_EQ(tr("app_title"), "app_title");
    tr.set_language("fr_FR");
    EXPECT_EQ(tr.language(), "zh_CN");
    tr.set_language("en_US");
    EXPECT_EQ(tr("app_title"), "Larkspan");
}

TEST(I18n, BrokenCatalogueIsLeftOut)
{
    TempDir dir;
    write_file(dir / "zh_CN.json", "{broken");
    write_file(dir / "en_US.json", R"({"k": "v"})");
    I18n tr("en_US", dir.path());
    EXPECT_FALSE(tr.has_language("zh_CN"));
    EXPECT_EQ(tr("k"), "v");
}
