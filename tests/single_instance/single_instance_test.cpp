#include "single_instance/instance_connection.h"
#include "single_instance/instance_message.h"
#include "single_instance/single_instance_manager.h"

#include "logger/logger.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace larkspan;
using namespace std::chrono_literals;

namespace {

QString unique_server_name()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("larkspan-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(counter++);
}

template <class T>
bool is_ready(const std::future<T>& f)
{
    return f.wait_for(0s) == std::future_status::ready;
}

// A client of its own making: writes bytes as they are, returns whatever reply
// came before the server closed the connection (or the wait ended).
std::future<QByteArray> raw_client(const QString& name, const QByteArray& bytes, int wait_ms = 2500)
{
    return std::async(std::launch::async, [=] {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(1000)) {
            return QByteArray("<not connected>");
        }
        if (!bytes.isEmpty()) {
            socket.write(bytes);
            socket.waitForBytesWritten(1000);
        }
        QByteArray reply;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < wait_ms && socket.state() == QLocalSocket::ConnectedState) {
            if (socket.waitForReadyRead(50)) {
                reply += socket.readAll();
            }
        }
        return reply + socket.readAll();
    });
}

QByteArray framed(const std::string& payload)
{
    const std::string length = encode_message_length(static_cast<std::uint32_t>(payload.size()));
    return QByteArray::fromStdString(length + payload);
}

InstanceMessage launch_message(const std::string& url, const std::string& title)
{
    InstanceMessage m = InstanceMessage::object();
    m["type"] = "launch_with_url";
    m["m3u8_url"] = url;
    m["title"] = title;
    m["site"] = nullptr;
    m["pageurl"] = nullptr;
    return m;
}

} // namespace

TEST(InstanceMessage, WritesMembersInOrderOnOneLineWithUtf8)
{
    const std::string text = serialize_instance_message(launch_message("http://h/a.m3u8", "中文 标题"));
    EXPECT_EQ(text, R"({"type": "launch_with_url", "m3u8_url": "http://h/a.m3u8", "title": "中文 标题", )"
                    R"("site": null, "pageurl": null})");
    EXPECT_EQ(text.size(), 115u); // each Chinese character counts 3 bytes
    EXPECT_EQ(serialize_instance_message(InstanceMessage::parse(R"({"a":[1,{"b":true}],"c":{}})")),
              R"({"a": [1, {"b": true}], "c": {}})");
    EXPECT_THROW(serialize_instance_message(launch_message("\xff", "")), nlohmann::json::exception);
}

TEST(InstanceMessage, LengthIsFourBytesBigEndian)
{
    EXPECT_EQ(encode_message_length(0x01020304u), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(decode_message_length(std::string("\xff\xff\xff\xff", 4)), 0xFFFFFFFFu);
    EXPECT_EQ(decode_message_length(encode_message_length(98)), 98u);
}

TEST(InstanceMessage, AcceptsOnlyOneObjectInUtf8)
{
    EXPECT_EQ(parse_instance_message(R"({"title": "中文"})")["title"], "中文");
    const std::string deep = "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    for (const std::string bad :
         {"", "[1, 2]", "\"text\"", "42", "{\"a\": \"\xff\"}", "{\"a\":", "\xef\xbb", deep.c_str()}) {
        EXPECT_ANY_THROW(parse_instance_message(bad)) << bad.substr(0, 20);
    }
}

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(primary.try_acquire());
        ASSERT_TRUE(primary.is_primary());
        log.emplace(get_logger("SingleInstanceManager"));
        QObject::connect(&primary, &SingleInstanceManager::data_received,
                         [this](const InstanceMessage& m) { received.push_back(m); });
    }

    QString name = unique_server_name();
    SingleInstanceManager primary{name};
    std::vector<InstanceMessage> received;
    std::optional<test::LogCapture> log;
    test::CaptureSink& captured() { return log->sink(); }
};

TEST_F(ChannelTest, ProbeOfASecondInstanceFindsThePrimaryAndLeavesNoTrace)
{
    SingleInstanceManager second(name);
    EXPECT_FALSE(second.try_acquire());
    EXPECT_FALSE(second.is_primary());
    EXPECT_EQ(second.server(), nullptr);

    QTest::qWait(1300);
    EXPECT_EQ(captured().messages(), std::vector<std::string>{"检测到已有实例在运行"});
    EXPECT_TRUE(received.empty());
}

TEST_F(ChannelTest, MessageArrivesQueuedAfterTheReply)
{
    const InstanceMessage message = launch_message("http://127.0.0.1/a.m3u8", "中文标题");
    std::future<bool> sent = std::async(std::launch::async, [&] {
        SingleInstanceManager sender(name);
        return sender.send_data_to_existing(message);
    });
    bool reply_before_receiver = false;
    QObject::connect(&primary, &SingleInstanceManager::data_received, [&](const InstanceMessage&) {
        // The sender gives up on the reply after 1000 ms; a reply written
        // before this receiver runs lets it finish well before that.
        reply_before_receiver = sent.wait_for(900ms) == std::future_status::ready;
    });

    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 3000));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], message);
    EXPECT_EQ(received[0].begin().key(), "type");
    EXPECT_TRUE(reply_before_receiver);
    ASSERT_TRUE(sent.get());
    EXPECT_TRUE(captured().contains("收到来自现有实例的响应: OK"));
    EXPECT_TRUE(captured().contains("从客户端接收数据: " + serialize_instance_message(message)));
}

TEST_F(ChannelTest, CookiesAndSecretHeadersArriveButStayOutOfTheLog)
{
    InstanceMessage message = launch_message("http://127.0.0.1/a.m3u8", "t");
    message["cookie"] = "sid=s3cr3t; theme=dark";
    message["ua"] = "UA/1";
    message["referer"] = nullptr;
    message["headers"] = "Authorization: Bearer t0ken-value\nX-Plain: shown";
    std::future<bool> sent = std::async(std::launch::async, [&] {
        SingleInstanceManager sender(name);
        return sender.send_data_to_existing(message);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 3000));
    EXPECT_EQ(received[0], message);
    ASSERT_TRUE(sent.get());
    EXPECT_TRUE(captured().contains(R"x("cookie": "Cookie: (2 values)", "ua": "UA/1", "referer": null, )x"
                                    R"x("headers": "Authorization: (hidden) | X-Plain: shown"})x"));
    for (const char* secret : {"s3cr3t", "t0ken-value"})
        EXPECT_FALSE(captured().contains(secret)) << secret;
}

TEST_F(ChannelTest, TheBrowsersCookiesAndPlaylistTextArriveButStayOutOfTheLog)
{
    InstanceMessage cookie = {{"name", "sid"},
                              {"value", "c00kie-value"},
                              {"domain", "player.test"},
                              {"include_subdomains", false},
                              {"path", "/"},
                              {"secure", false},
                              {"expires", 0}};
    const std::string text = "#EXTM3U\n#EXTINF:4,\ntok3n-segment.ts\n";
    InstanceMessage message = {{"type", "browser_download"},
                               {"m3u8_url", "https://cdn.test/a.m3u8"},
                               {"title", "中文"},
                               {"pageurl", nullptr},
                               {"referer", nullptr},
                               {"origin", nullptr},
                               {"ua", "UA/1"},
                               {"cookies", InstanceMessage::array({cookie, cookie})},
                               {"playlist_text", text},
                               {"frame_url", nullptr}};
    std::future<bool> sent = std::async(std::launch::async, [&] {
        SingleInstanceManager sender(name);
        return sender.send_data_to_existing(message);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 3000));
    EXPECT_EQ(received[0], message);
    ASSERT_TRUE(sent.get());
    EXPECT_TRUE(captured().contains(R"x("ua": "UA/1", "cookies": "(2 cookies)", "playlist_text": "()x" +
                                    std::to_string(text.size()) + R"x( bytes)", "frame_url": null})x"));
    for (const char* secret : {"c00kie-value", "tok3n-segment"})
        EXPECT_FALSE(captured().contains(secret)) << secret;
}

TEST_F(ChannelTest, BadClientsGetNoReplyAndTheServerGoesOnServing)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* logged; // nullptr: closed without a log line
    };
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::vector<Case> cases = {
        {"two bytes of a length", QByteArray("\x00\x00", 2), nullptr},
        {"length of 4 GB", QByteArray("\xff\xff\xff\xff{}", 6), "消息过大: 4294967295 字节"},
        {"length above 1 MiB", framed("{}").replace(0, 4, QByteArray::fromStdString(encode_message_length(1048577))),
         "消息过大"},
        {"payload cut short", QByteArray::fromStdString(encode_message_length(100)) + QByteArray(60, 'x'),
         "数据不完整: 收到 60 / 100 字节"},
        {"empty payload", framed(""), "处理客户端数据失败: "},
        {"invalid UTF-8", framed("{\"title\": \"\xff\xfe\"}"), "处理客户端数据失败: "},
        {"invalid JSON", framed("{\"title\": "), "处理客户端数据失败: "},
        {"not an object", framed("[\"launch_with_url\"]"), "消息不是 JSON 对象"},
        {"nested too deep", framed(deep), "JSON 嵌套过深"},
    };
    std::vector<std::future<QByteArray>> clients;
    for (const Case& c : cases) {
        clients.push_back(raw_client(name, c.bytes));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(clients.begin(), clients.end(), [](const auto& f) { return is_ready(f); }); }, 5000));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(clients[i].get(), QByteArray()) << cases[i].what;
        if (cases[i].logged) {
            EXPECT_TRUE(captured().contains(cases[i].logged)) << cases[i].what;
        }
    }
    std::size_t failures = 0;
    for (const std::string& m : captured().messages()) {
        failures += m.rfind("处理客户端数据失败: ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(failures, cases.size() - 1);
    EXPECT_TRUE(received.empty());

    auto good = raw_client(name, framed(R"({"type": "launch_with_url", "m3u8_url": "u"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return is_ready(good) && !received.empty(); }, 3000));
    EXPECT_EQ(good.get(), QByteArray("OK"));
}

TEST_F(ChannelTest, SimultaneousSendersAreAllDelivered)
{
    constexpr int senders = 16;
    std::vector<std::future<bool>> sent;
    for (int i = 0; i < senders; ++i) {
        sent.push_back(std::async(std::launch::async, [this, i] {
            SingleInstanceManager sender(name);
            return sender.send_data_to_existing(launch_message("http://h/" + std::to_string(i), ""));
        }));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == senders; }, 5000));
    std::set<std::string> urls;
    for (const auto& m : received) {
        urls.insert(m["m3u8_url"].get<std::string>());
    }
    EXPECT_EQ(urls.size(), static_cast<std::size_t>(senders));
    for (auto& f : sent) {
        EXPECT_TRUE(f.get());
    }
}

// The server counts what it refuses, and the idle connections hold their
// places until their clients leave, so the figures do not depend on timing.
TEST(SingleInstanceFlood, AFloodOfIdleConnectionsIsBoundedAndPasses)
{
    InstanceServerLimits limits;
    limits.timeouts.wait_ms = 600000;
    limits.timeouts.deadline_ms = 600000;
    const QString name = unique_server_name();
    SingleInstanceManager primary(name, limits);
    ASSERT_TRUE(primary.try_acquire());
    std::vector<InstanceMessage> received;
    QObject::connect(&primary, &SingleInstanceManager::data_received,
                     [&](const InstanceMessage& m) { received.push_back(m); });

    const int flood = limits.max_open_connections + 16;
    std::promise<void> leave;
    auto connected = std::async(std::launch::async, [&, left = leave.get_future()] {
        std::vector<std::unique_ptr<QLocalSocket>> sockets;
        int count = 0;
        for (int i = 0; i < flood; ++i) {
            sockets.push_back(std::make_unique<QLocalSocket>());
            sockets.back()->connectToServer(name);
            count += sockets.back()->waitForConnected(10000) ? 1 : 0;
        }
        left.wait();
        return count;
    });
    const bool all_seen =
        QTest::qWaitFor([&] { return primary.open_connections() + primary.refused_connections() == flood; }, 60000);
    leave.set_value();
    EXPECT_EQ(connected.get(), flood);
    ASSERT_TRUE(all_seen);
    EXPECT_EQ(primary.open_connections(), limits.max_open_connections);
    EXPECT_EQ(primary.refused_connections(), 16);

    ASSERT_TRUE(QTest::qWaitFor([&] { return primary.open_connections() == 0; }, 60000));
    auto good = raw_client(name, framed(R"({"type": "launch_with_url", "m3u8_url": "u"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return is_ready(good) && !received.empty(); }, 10000));
    EXPECT_EQ(good.get(), QByteArray("OK"));
    EXPECT_EQ(primary.refused_connections(), 16);
}

TEST(SingleInstanceManager, ServerNameIsPerUserWhereTheTemporaryFolderIsShared)
{
    EXPECT_EQ(local_server_name(OsKind::Other, "/run/user/1000"), "/run/user/1000/io.larkspan.larkspan");
    EXPECT_EQ(local_server_name(OsKind::Other, ""), "io.larkspan.larkspan");
    EXPECT_EQ(local_server_name(OsKind::MacOS, "/x"), "io.larkspan.larkspan");
    EXPECT_EQ(local_server_name(OsKind::Windows, "C:/x"), "io.larkspan.larkspan");
}

TEST(SingleInstanceManager, SenderWithoutPrimaryFailsQuickly)
{
    SingleInstanceManager sender(unique_server_name());
    test::LogCapture capture(get_logger("SingleInstanceManager"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(sender.send_data_to_existing(launch_message("u", "")));
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_TRUE(capture.sink().contains("无法连接到现有实例"));
}

#ifndef _WIN32
TEST(SingleInstanceManager, NameLeftByACrashedPrimaryDoesNotBlockTheNextStart)
{
    const QString name = unique_server_name();
    const std::string path = (QDir::tempPath() + "/" + name).toStdString();
    // A bound socket file that nobody listens on, as a killed process leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);

    SingleInstanceManager next(name);
    EXPECT_TRUE(next.try_acquire());
    EXPECT_TRUE(next.is_primary());

    next.cleanup();
    SingleInstanceManager after_cleanup(name);
    EXPECT_TRUE(after_cleanup.try_acquire());
}
#endif

TEST(InstanceConnection, BytesBufferedBeforeSetUpAreDeliveredToTheOwner)
{
    QLocalServer server;
    const QString name = unique_server_name();
    ASSERT_TRUE(server.listen(name));
    const InstanceMessage message = launch_message("http://127.0.0.1/a.m3u8", "t");
    const QByteArray bytes = framed(serialize_instance_message(message));
    std::future<QByteArray> reply = raw_client(name, bytes);

    ASSERT_TRUE(server.waitForNewConnection(3000));
    QLocalSocket* socket = server.nextPendingConnection();
    ASSERT_NE(socket, nullptr);
    // The whole frame sits in the socket's buffer before the connection is set up.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            socket->waitForReadyRead(10);
            return socket->bytesAvailable() >= bytes.size();
        },
        3000));

    std::vector<InstanceMessage> got;
    auto* connection = new InstanceConnection(socket, get_logger("SingleInstanceManager"));
    QObject::connect(connection, &InstanceConnection::message_received,
                     [&](const InstanceMessage& m) { got.push_back(m); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !got.empty(); }, 3000));
    EXPECT_EQ(got[0], message);
    EXPECT_EQ(reply.get(), QByteArray("OK"));
}
