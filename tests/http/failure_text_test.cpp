#include "http/failure_text.h"
#include "i18n/i18n.h"
#include "utils/system_error_text.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

using larkspan::i18n;
namespace http = larkspan::http;

namespace {

// Switches the process's language for one test and back.
class InLanguage {
public:
    explicit InLanguage(const std::string& code) : before_(i18n().language()) { i18n().set_language(code); }
    ~InLanguage() { i18n().set_language(before_); }
    InLanguage(const InLanguage&) = delete;
    InLanguage& operator=(const InLanguage&) = delete;

private:
    std::string before_;
};

// A catalogued text: not the key itself, no field left unfilled.
void expect_catalogued(const std::string& key, const std::string& text)
{
    EXPECT_FALSE(text.empty()) << key;
    EXPECT_NE(text, key) << "no text for " << key << " in " << i18n().language();
    EXPECT_EQ(text.find('{'), std::string::npos) << key << ": " << text;
}

} // namespace

TEST(FailureText, EveryStatusAndCurlCodeHasATextInBothCatalogues)
{
    std::map<std::string, std::string> chinese;
    for (const char* code : {"zh_CN", "en_US"}) {
        const InLanguage language(code);
        ASSERT_EQ(i18n().language(), code);
        std::vector<long> statuses = http::named_http_statuses();
        statuses.insert(statuses.end(), {402, 418, 499, 501, 505, 599});
        for (const long status : statuses) {
            const std::string key = http::http_status_key(status);
            const std::string text = http::http_status_text(status);
            expect_catalogued(key, text);
            EXPECT_NE(text.find("HTTP " + std::to_string(status)), std::string::npos) << text;
            if (std::string(code) == "zh_CN")
                chinese[key + std::to_string(status)] = text;
            else
                EXPECT_NE(chinese[key + std::to_string(status)], text) << "the same text in both languages";
        }
        EXPECT_EQ(http::http_status_key(418), "http_status_4xx");
        EXPECT_EQ(http::http_status_key(599), "http_status_5xx");

        std::vector<int> codes = http::mapped_curl_codes();
        codes.push_back(CURLE_FTP_WEIRD_PASV_REPLY); // no download meets it: the general text
        for (const int curl_code : codes) {
            const std::string key = http::curl_failure_key(curl_code);
            const std::string text = http::curl_failure_text(curl_code);
            expect_catalogued(key, text);
            EXPECT_EQ(text.find(curl_easy_strerror(static_cast<CURLcode>(curl_code))), std::string::npos)
                << "curl's own words are for the log: " << text;
        }
        EXPECT_STREQ(http::curl_failure_key(CURLE_FTP_WEIRD_PASV_REPLY), "curl_failed");
        EXPECT_NE(http::curl_failure_text(CURLE_FTP_WEIRD_PASV_REPLY).find(std::to_string(CURLE_FTP_WEIRD_PASV_REPLY)),
                  std::string::npos);
    }
}

TEST(FailureText, CurlCodesAreMappedByMeaning)
{
    const InLanguage language("en_US");
    const std::pair<CURLcode, const char*> cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, "curl_host_not_found"},
        {CURLE_COULDNT_CONNECT, "curl_cannot_connect"},
        {CURLE_OPERATION_TIMEDOUT, "curl_timed_out"},
        {CURLE_PEER_FAILED_VERIFICATION, "curl_certificate"},
        {CURLE_SSL_CONNECT_ERROR, "curl_tls_failed"},
        {CURLE_RECV_ERROR, "curl_connection_reset"},
        {CURLE_SEND_ERROR, "curl_connection_reset"},
        {CURLE_TOO_MANY_REDIRECTS, "curl_too_many_redirects"},
        {CURLE_COULDNT_RESOLVE_PROXY, "curl_proxy_not_found"},
        {CURLE_PROXY, "curl_proxy_failed"},
        {CURLE_PARTIAL_FILE, "curl_cut_off"},
        {CURLE_GOT_NOTHING, "curl_empty_reply"},
    };
    for (const auto& [code, key] : cases)
        EXPECT_STREQ(http::curl_failure_key(code), key) << code;
}

TEST(FailureText, FileSystemErrorsHaveATextInBothCatalogues)
{
    const std::pair<std::errc, const char*> cases[] = {
        {std::errc::permission_denied, "system_error_access"},
        {std::errc::no_space_on_device, "system_error_disk_full"},
        {std::errc::read_only_file_system, "system_error_read_only"},
        {std::errc::filename_too_long, "system_error_name_too_long"},
        {std::errc::no_such_file_or_directory, "system_error_not_found"},
        {std::errc::not_a_directory, "system_error_in_the_way"},
        {std::errc::io_error, "system_error_io"},
        {std::errc::file_exists, "system_error_in_the_way"},
    };
    for (const char* code : {"zh_CN", "en_US"}) {
        const InLanguage language(code);
        for (const auto& [condition, key] : cases) {
            const std::error_code error = std::make_error_code(condition);
            EXPECT_EQ(larkspan::system_error_text(error), i18n()(key)) << key;
            expect_catalogued(key, i18n()(key));
            // As the file functions throw it: the path and the system's English stay out.
            const std::filesystem::filesystem_error thrown("cannot create directories", "/x/secret-path", error);
            EXPECT_EQ(larkspan::exception_text(thrown), i18n()(key));
        }
        const std::string other = larkspan::system_error_text(std::make_error_code(std::errc::broken_pipe));
        expect_catalogued("system_error_other", other);
        EXPECT_EQ(other.find(std::make_error_code(std::errc::broken_pipe).message()), std::string::npos) << other;
    }
}
