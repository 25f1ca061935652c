#include "constants/constants.h"
#include "i18n/i18n.h"
#include "m3u8_handler/aes_cbc_stream.h"
#include "m3u8_handler/encryption_support.h"
#include "m3u8_handler/segment_decryptor.h"
#include "support/aes_encrypt.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

using namespace larkspan;
using test::aes128_cbc_encrypt;

namespace {

const std::string KEY = test::hex_bytes("2b7e151628aed2a6abf7158809cf4f3c");
const std::string IV = test::hex_bytes("000102030405060708090a0b0c0d0e0f");

TEST(SegmentDecryptorTest, RemovesOnlyValidPadding)
{
    const std::string sixteen_x(16, 'x');
    struct Case {
        const char* name;
        std::string plain;
        bool pad;
        std::string expected;
    };
    const Case cases[] = {
        {"padded by the packager", std::string(37, 'a'), true, std::string(37, 'a')},
        {"full block of 16s", sixteen_x + std::string(16, '\x10'), false, sixteen_x},
        {"ends in 00", sixteen_x + std::string(15, 'y') + '\0', false, sixteen_x + std::string(15, 'y') + '\0'},
        {"ends in 17", sixteen_x + std::string(16, '\x11'), false, sixteen_x + std::string(16, '\x11')},
        {"mixed padding bytes", sixteen_x + std::string(13, 'y') + "\x02\x03\x03", false,
         sixteen_x + std::string(13, 'y') + "\x02\x03\x03"},
        {"empty", "", false, ""},
    };
    for (const auto& c : cases) {
        const std::string cipher = aes128_cbc_encrypt(c.plain, KEY, IV, c.pad);
        EXPECT_EQ(SegmentDecryptor::decrypt_aes128(cipher, KEY, IV), c.expected) << c.name;
        // Streamed in pieces of any size: the padding is judged at the end.
        for (const std::size_t piece : {1, 5, 16, 17}) {
            AesCbcStream stream(KEY, IV);
            std::string plain;
            for (std::size_t at = 0; at < cipher.size(); at += piece)
                stream.update(std::string_view(cipher).substr(at, piece), plain);
            stream.finish(plain);
            EXPECT_EQ(plain, c.expected) << c.name << ", pieces of " << piece;
        }
    }
    // A length that is no multiple of 16 shows only at the end.
    AesCbcStream odd(KEY, IV);
    std::string plain;
    odd.update(std::string(33, 'z'), plain);
    EXPECT_EQ(plain.size(), 16u);
    EXPECT_THROW(odd.finish(plain), DecryptionError);
}

TEST(SegmentDecryptorTest, RefusesBadLengths)
{
    const std::string block(32, 'z');
    EXPECT_THROW(SegmentDecryptor::decrypt_aes128(std::string(17, 'z'), KEY, IV), DecryptionError);
    EXPECT_THROW(SegmentDecryptor::decrypt_aes128(block, std::string(24, 'k'), IV), DecryptionError);
    EXPECT_THROW(SegmentDecryptor::decrypt_aes128(block, std::string(32, 'k'), IV), DecryptionError);
    EXPECT_THROW(SegmentDecryptor::decrypt_aes128(block, std::string(15, 'k'), IV), DecryptionError);
    EXPECT_THROW(SegmentDecryptor::decrypt_aes128(block, KEY, std::string(15, 'i')), DecryptionError);
}

TEST(SegmentDecryptorTest, FetchesKeyWithTheGivenHeaders)
{
    test::LocalHttpServer server;
    std::string user_agent, referer;
    server.server().Get("/key.bin", [&](const httplib::Request& req, httplib::Response& res) {
        user_agent = req.get_header_value("User-Agent");
        referer = req.get_header_value("Referer");
        res.set_content(KEY, "application/octet-stream");
    });
    server.server().Get("/endless.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
            return sink.write(KEY.data(), KEY.size());
        });
    });
    server.start();

    EXPECT_EQ(SegmentDecryptor::get_decryption_key(server.url("/key.bin")), KEY);
    // An answer that never ends is no key, and is not held.
    try {
        SegmentDecryptor::get_decryption_key(server.url("/endless.bin"));
        ADD_FAILURE() << "no failure";
    } catch (const DecryptionError& e) {
        EXPECT_EQ(e.what(), i18n()("key_too_large", {{"limit", 4096LL}}));
    }
    EXPECT_EQ(user_agent, USER_AGENT);
    EXPECT_EQ(referer, "");
    EXPECT_EQ(SegmentDecryptor::get_decryption_key(server.url("/key.bin"), http::Headers{{"Referer", "https://r/"}}),
              KEY);
    EXPECT_EQ(user_agent, "");
    EXPECT_EQ(referer, "https://r/");
    try {
        SegmentDecryptor::get_decryption_key(server.url("/other.bin"));
        ADD_FAILURE() << "no failure";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.status(), 404);
    }
}

// Causes that become a task's failure text are in the user's language.
TEST(SegmentDecryptorTest, CausesSpeakTheUsersLanguage)
{
    const std::string language = i18n().language();
    i18n().set_language("en_US");
    const auto cause = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const DecryptionError& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(cause([] { SegmentDecryptor::decrypt_aes128(std::string(32, 'z'), std::string(40, 'k'), IV); }),
              "the key is 40 bytes long; AES-128 needs 16");
    EXPECT_EQ(cause([] { SegmentDecryptor::decrypt_aes128(std::string(17, 'z'), KEY, IV); }),
              "the encrypted segment is 17 bytes long, not a multiple of 16");
    EXPECT_EQ(cause([] { SegmentDecryptor::get_decryption_key("data:;base64,MDEyMzQ1Njc4OWFiY2RlZg%3"); }),
              "The data: key cannot be read: \"%3\" is no percent escape");
    i18n().set_language(language);
}

TEST(SegmentDecryptorTest, DataUrisWithBrokenEscapesAreRefused)
{
    EXPECT_EQ(decode_data_uri("data:,%41%42c"), "ABc");
    EXPECT_EQ(SegmentDecryptor::get_decryption_key("data:;base64,MDEyMzQ1Njc4OWFiY2RlZg%3D%3D"), "0123456789abcdef");
    for (const char* uri : {"data:,%4G", "data:,%", "data:,a%4", "data:,%%41"}) {
        EXPECT_FALSE(decode_data_uri(uri)) << uri;
        EXPECT_THROW(SegmentDecryptor::get_decryption_key(uri), DecryptionError) << uri;
    }
    EXPECT_EQ(bad_percent_escape("a%41%zz1"), "%zz");
    EXPECT_EQ(bad_percent_escape("%41"), std::nullopt);
}

} // namespace
