// The shared-memory stream from a client to its server: messages whole and in order
// across the wrap and the socket, a writer waiting for room, the ends of either side,
// and rings not to trust.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "com/rpc/ShmRing.h"
#include "com/rpc/Wire.h"

namespace {

using telvane::com::rpc::FrameReader;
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

// A message as the transport's frames are: a 32-bit length, then the bytes. The empty
// one wakes the server.
std::vector<BYTE> message(const std::vector<BYTE> &payload)
{
    std::vector<BYTE> m(sizeof(DWORD) + payload.size());
    const DWORD length = DWORD(payload.size());
    std::memcpy(m.data(), &length, sizeof length);
    std::copy(payload.begin(), payload.end(), m.begin() + sizeof length);
    return m;
}

std::unique_ptr<ShmRing> clientEnd(std::uint32_t capacity)
{
    return ShmRing::create(message({}), capacity);
}

// Payloads of every size up to a few times the ring's, each a different pattern.
std::vector<std::vector<BYTE>> payloads(std::size_t count, std::size_t maxSize)
{
    std::mt19937 gen(5);
    std::vector<std::vector<BYTE>> all(count);
    for (auto &p : all) {
        p.resize(1 + gen() % maxSize);
        for (auto &b : p)
            b = static_cast<BYTE>(gen());
    }
    return all;
}

// Every non-empty message the server end reads until the client is gone.
std::vector<std::vector<BYTE>> readAll(ShmRing &ring, int socket)
{
    FrameReader frames;
    frames.readFrom(&ring);
    std::vector<std::vector<BYTE>> got;
    const BYTE *frame = nullptr;
    std::size_t size = 0;
    while (frames.next(socket, 1u << 20, frame, size))
        if (size > sizeof(DWORD))
            got.emplace_back(frame + sizeof(DWORD), frame + size);
    return got;
}

// Messages far larger and far smaller than the ring, one at a time and several in one
// write, with pauses so that the server falls asleep: they arrive whole and in order,
// whether they went into the ring or woke the server on the socket.
TEST(ShmRingTest, MessagesArriveWholeAndInOrder)
{
    for (std::uint32_t capacity : {64u, 4096u, ShmRing::kCapacity}) {
        SocketPair sockets;
        auto client = clientEnd(capacity);
        ASSERT_TRUE(client);
        auto server = serverEnd(*client);
        ASSERT_TRUE(server);
        // A tiny ring moves a message in hundreds of pieces: fewer of them there.
        const auto sent = payloads(capacity < 4096 ? 300 : 3000, 3 * 4096);
        std::thread writer([&] {
            std::mt19937 gen(3);
            for (std::size_t i = 0; i < sent.size();) {
                std::vector<BYTE> batch;
                for (std::size_t n = 1 + gen() % 4; n > 0 && i < sent.size(); --n, ++i) {
                    auto m = message(sent[i]);
                    batch.insert(batch.end(), m.begin(), m.end());
                }
                ASSERT_TRUE(client->write(sockets.client, batch.data(), batch.size()));
                if (gen() % 8 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(gen() % 300));
            }
            sockets.closeClient();
        });
        auto got = readAll(*server, sockets.server);
        writer.join();
        ASSERT_EQ(got.size(), sent.size()) << "capacity " << capacity;
        EXPECT_TRUE(got == sent) << "capacity " << capacity;
    }
}

// A client that dies leaves what it wrote: the server reads it all, then the end.
TEST(ShmRingTest, WhatAGoneClientWroteIsStillRead)
{
    SocketPair sockets;
    auto client = clientEnd(4096);
    ASSERT_TRUE(client);
    auto server = serverEnd(*client);
    ASSERT_TRUE(server);
    const auto sent = payloads(3, 1000);
    for (const auto &p : sent) {
        auto m = message(p);
        ASSERT_TRUE(client->write(sockets.client, m.data(), m.size()));
    }
    client.reset();
    sockets.closeClient();
    EXPECT_TRUE(readAll(*server, sockets.server) == sent);
}

// A server that has gone while the ring is full: the writer gives up instead of waiting.
TEST(ShmRingTest, AWriterStopsWhenTheServerIsGone)
{
    SocketPair sockets;
    auto client = clientEnd(64);
    ASSERT_TRUE(client);
    auto m = message(payloads(1, 200)[0]);
    m.resize(std::max<std::size_t>(m.size(), 100));
    sockets.closeServer();
    EXPECT_FALSE(client->write(sockets.client, m.data(), m.size()));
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

    auto client = clientEnd(4096);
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
    EXPECT_EQ(server->read(sockets.server, buf, sizeof buf, false), 0u);
    munmap(map, 256 + 4096);

    EXPECT_FALSE(ShmRing::create({}, 100)) << "a capacity that is no power of two";
}

} // namespace
