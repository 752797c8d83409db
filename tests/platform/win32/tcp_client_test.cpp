// The layer's TCP client against a listener of the test on 127.0.0.1: a whole exchange up to the
// peer's close, a refused connection, and names that do or do not resolve.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/win32/win32.h"

namespace {

// A listener on 127.0.0.1 and a free port number.
int Listen(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one. getsockname then reads the
    // choice back for the caller, who also owns the returned descriptor.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 1);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

TEST(TcpClient, SendsReceivesUntilThePeerCloses) {
    int port = 0;
    const int listener = Listen(&port);
    std::string request;
    const std::string reply(1500, 'v');  // more than one receive's worth
    // The listener already accepts connections before this thread starts, so the client may
    // connect before accept is reached.
    std::thread server([&] {
        const int client = accept(listener, nullptr, nullptr);
        char buffer[64] = {};
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got > 0) request.assign(buffer, size_t(got));
        send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(client);
    });
    uint32_t address = 0;
    ASSERT_TRUE(win32::TcpClient::Resolve("127.0.0.1", &address));
    EXPECT_EQ(address, 0x7F000001u);
    win32::TcpClient client;
    ASSERT_TRUE(client.Create());
    ASSERT_TRUE(client.Connect(address, uint16_t(port)));
    ASSERT_TRUE(client.Send("GET /x\r\n\r\n", 10));
    std::string got;
    char chunk[512];
    // Declared outside the loop because the last result matters: 0 means the peer closed in an
    // orderly way, -1 an error. The 1500 bytes need at least three receives of 512.
    int n = 0;
    while ((n = client.Receive(chunk, sizeof chunk)) > 0) got.append(chunk, size_t(n));
    // The thread writes request, so it must have ended before the test reads it.
    server.join();
    close(listener);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, reply);
    EXPECT_EQ(request, "GET /x\r\n\r\n");
    client.Close();
    EXPECT_FALSE(client.IsOpen());
    // A closed client answers -1, which a caller can tell apart from the peer's close.
    EXPECT_EQ(client.Receive(chunk, sizeof chunk), -1);
}

TEST(TcpClient, RefusedConnectionsAndUnknownNames) {
    int port = 0;
    // Binding and closing at once yields a port number that was free a moment ago, so the
    // connection should be refused.
    close(Listen(&port));  // nothing listens there any more
    win32::TcpClient client;
    ASSERT_TRUE(client.Create());
    EXPECT_FALSE(client.Connect(0x7F000001u, uint16_t(port)));

    struct Case {
        const char* host;
        bool resolves;
    };
    // The .invalid domain is reserved and never resolves. An empty host must fail too, and not
    // stand for some default address.
    const Case cases[] = {{"localhost", true}, {"10.1.2.3", true}, {"", false}, {"korvalune-updates.invalid", false}};
    for (const Case& c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(win32::TcpClient::Resolve(c.host, &address), c.resolves) << c.host;
    }
    uint32_t address = 0;
    ASSERT_TRUE(win32::TcpClient::Resolve("10.1.2.3", &address));
    EXPECT_EQ(address, 0x0A010203u);
}

}  // namespace
