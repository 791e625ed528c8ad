// The shared-memory byte stream from a client to its server: bytes in order across the
// wrap, a writer waiting for room, the ends of either side, and rings not to trust.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "com/rpc/ShmRing.h"

namespace {

using telvane::com::rpc::ShmRing;

// The two ends of a connection's socket, closed at the end unless taken.
struct SocketPair {
    int client = -1;
    int server = -1;
    SocketPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            client = fds[0];
            server = fds[1];
        }
    }
    ~SocketPair()
    {
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }
    void closeClient()
    {
        close(client);
        client = -1;
    }
    void closeServer()
    {
        close(server);
        server = -1;
    }
};

// The server's end of `ring`, through a descriptor of its own as the server gets it.
std::unique_ptr<ShmRing> serverEnd(const ShmRing &ring)
{
    return ShmRing::attach(fcntl(ring.fd(), F_DUPFD_CLOEXEC, 0));
}

std::vector<BYTE> pattern(std::size_t n)
{
    std::vector<BYTE> bytes(n);
    std::mt19937 gen(5);
    for (auto &b : bytes)
        b = static_cast<BYTE>(gen());
    return bytes;
}

// Everything `reader` gets until the stream ends.
std::vector<BYTE> readAll(ShmRing &reader, int socket, std::size_t chunk)
{
    std::vector<BYTE> got;
    std::vector<BYTE> buf(chunk);
    std::mt19937 gen(11);
    for (;;) {
        std::size_t want = 1 + gen() % chunk;
        std::size_t k = reader.read(socket, buf.data(), want);
        if (k == 0)
            return got;
        EXPECT_LE(k, want);
        got.insert(got.end(), buf.begin(), buf.begin() + std::ptrdiff_t(k));
    }
}

// A ring far smaller than what goes through: it wraps and fills many times, the writer
// waits for room, and the reader sleeps and is woken, in pieces of every size.
TEST(ShmRingTest, BytesArriveInOrderThroughASmallRing)
{
    for (std::uint32_t capacity : {64u, 4096u}) {
        SocketPair sockets;
        auto client = ShmRing::create(capacity);
        ASSERT_TRUE(client);
        auto server = serverEnd(*client);
        ASSERT_TRUE(server);
        const std::vector<BYTE> sent = pattern(300 * 1000);
        std::thread writer([&] {
            std::mt19937 gen(3);
            std::size_t at = 0;
            while (at < sent.size()) {
                std::size_t n = std::min<std::size_t>(1 + gen() % 700, sent.size() - at);
                ASSERT_TRUE(client->write(sockets.client, sent.data() + at, n));
                at += n;
                // Now and then a pause, so the reader finds the ring empty and sleeps.
                if (gen() % 50 == 0)
                    std::this_thread::yield();
            }
            sockets.closeClient();
        });
        std::vector<BYTE> got = readAll(*server, sockets.server, 512);
        writer.join();
        EXPECT_EQ(got, sent) << "capacity " << capacity;
    }
}

// A client that dies leaves what it wrote: the server reads it all, then the end.
TEST(ShmRingTest, WhatAGoneClientWroteIsStillRead)
{
    SocketPair sockets;
    auto client = ShmRing::create(4096);
    ASSERT_TRUE(client);
    auto server = serverEnd(*client);
    ASSERT_TRUE(server);
    const std::vector<BYTE> sent = pattern(3000);
    ASSERT_TRUE(client->write(sockets.client, sent.data(), sent.size()));
    client.reset();
    sockets.closeClient();
    EXPECT_EQ(readAll(*server, sockets.server, 4096), sent);
}

// A server that has gone while the ring is full: the writer gives up instead of waiting.
TEST(ShmRingTest, AWriterStopsWhenTheServerIsGone)
{
    SocketPair sockets;
    auto client = ShmRing::create(64);
    ASSERT_TRUE(client);
    const std::vector<BYTE> sent = pattern(200);
    sockets.closeServer();
    EXPECT_FALSE(client->write(sockets.client, sent.data(), sent.size()));
}

// What the server refuses to map or read: a memory file that could shrink under it, a
// plain file, a header that is not a ring's, and a client that moves its head too far.
TEST(ShmRingTest, RingsNotToTrustAreRefused)
{
    int unsealed = memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_GE(unsealed, 0);
    ASSERT_EQ(ftruncate(unsealed, 256 + 4096), 0);
    EXPECT_FALSE(ShmRing::attach(unsealed));

    char path[] = "/tmp/shmringXXXXXX";
    int plain = mkstemp(path);
    ASSERT_GE(plain, 0);
    unlink(path);
    ASSERT_EQ(ftruncate(plain, 256 + 4096), 0);
    EXPECT_FALSE(ShmRing::attach(plain));

    auto client = ShmRing::create(4096);
    ASSERT_TRUE(client);
    void *map = mmap(nullptr, 256 + 4096, PROT_READ | PROT_WRITE, MAP_SHARED, client->fd(), 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *words = static_cast<std::uint32_t *>(map);
    words[1] = 4000; // capacity, no power of two
    EXPECT_FALSE(serverEnd(*client));
    words[1] = 4096;
    auto server = serverEnd(*client);
    ASSERT_TRUE(server);
    words[16] = 4096 * 3; // head, past anything the ring can hold
    SocketPair sockets;
    BYTE buf[16];
    EXPECT_EQ(server->read(sockets.server, buf, sizeof buf), 0u);
    munmap(map, 256 + 4096);

    EXPECT_FALSE(ShmRing::create(100)) << "a capacity that is no power of two";
}

} // namespace
