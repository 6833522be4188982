// The receive ring without threads: positions across the wrap, the listeners' offsets, the room
// that a reading listener keeps, and the reader's pause with its two levels.

#include "serial/receive_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Writes `text` where the reader would, in as many spans as the wrap needs.
void receive(ReceiveRing& ring, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        const std::span<unsigned char> free = ring.free_span();
        ASSERT_GT(free.size(), 0u) << "the ring is full";
        const size_t n = std::min(free.size(), text.size() - done);
        std::memcpy(free.data(), text.data() + done, n);
        ring.received(n);
        done += n;
    }
}

std::string read(ReceiveRing& ring, ListenerRead* reader, size_t n)
{
    std::string out(n, '\0');
    return ring.read(reader, out.data(), n) ? out : "(not enough)";
}

} // namespace

TEST(ReceiveRing, BytesComeOutInOrderAcrossTheWrap)
{
    ReceiveRing ring;
    receive(ring, std::string(ReceiveRing::kSize - 3, 'x'));
    ring.consume_to(ring.head());
    EXPECT_EQ(ring.free_span().size(), 3u); // up to the end of the storage first
    receive(ring, "LOADR\r\n>");
    EXPECT_EQ(ring.waiting(), 8u);
    EXPECT_EQ(read(ring, nullptr, 5), "LOADR");
    EXPECT_EQ(ring.take_byte(), '\r');
    EXPECT_EQ(read(ring, nullptr, 3), "(not enough)"); // and nothing taken
    EXPECT_EQ(read(ring, nullptr, 2), "\n>");
    EXPECT_EQ(ring.waiting(), 0u);
    ring.consume_to(0); // never backwards
    EXPECT_EQ(ring.tail(), ring.head());
}

// Every listener reads the same bytes from the notification's base; only the notification
// consumes, and only as far as the listener that took most.
TEST(ReceiveRing, ListenersReadAtTheirOwnOffsetsAndConsumeNothing)
{
    ReceiveRing ring;
    receive(ring, "ABCDEF");
    ring.dispatcher_read = {true, {}, ring.tail(), 0};
    EXPECT_EQ(read(ring, &ring.dispatcher_read, 4), "ABCD");
    ring.ui_read = {true, {}, ring.tail(), 0};
    EXPECT_EQ(read(ring, &ring.ui_read, 2), "AB");
    EXPECT_EQ(read(ring, &ring.ui_read, 5), "(not enough)");
    EXPECT_EQ(ring.waiting(), 6u);
    EXPECT_TRUE(ring.has_unnotified());
    ring.mark_notified();
    EXPECT_FALSE(ring.has_unnotified());
    ring.consume_to(ring.tail() + ring.dispatcher_read.taken);
    EXPECT_EQ(read(ring, nullptr, 2), "EF");
}

// A flush consumes what the interface thread's listener is still reading: the ring keeps those
// bytes until the listener is done, so the reader never writes over them.
TEST(ReceiveRing, AByteThatAListenerReadsIsNeverOverwritten)
{
    ReceiveRing ring;
    receive(ring, std::string(100, 'a'));
    ring.ui_read = {true, {}, ring.tail(), 0};
    ring.consume_to(ring.head());
    EXPECT_EQ(ring.room(), ReceiveRing::kSize - 100);
    receive(ring, std::string(ReceiveRing::kSize - 100, 'b'));
    EXPECT_EQ(ring.room(), 0u);
    EXPECT_TRUE(ring.free_span().empty());
    EXPECT_EQ(read(ring, &ring.ui_read, 100), std::string(100, 'a'));
    ring.ui_read.active = false;
    EXPECT_EQ(ring.room(), 100u);
}

TEST(ReceiveRing, TheReaderPausesAboveOneLevelAndGoesOnBelowTheOther)
{
    ReceiveRing ring;
    ring.set_fill_levels(7000, 400);
    receive(ring, std::string(7000, 'x'));
    EXPECT_FALSE(ring.update_pause());
    receive(ring, "x");
    EXPECT_TRUE(ring.update_pause());
    ring.consume_to(ring.tail() + 6601); // 400 wait: not yet below
    EXPECT_TRUE(ring.update_pause());
    ring.consume_to(ring.tail() + 1);
    EXPECT_FALSE(ring.update_pause());

    // Without flow control the levels are the ring's size: only a full ring pauses.
    ring.reset();
    ring.set_fill_levels(ReceiveRing::kSize, ReceiveRing::kSize);
    receive(ring, std::string(ReceiveRing::kSize - 1, 'x'));
    EXPECT_FALSE(ring.update_pause());
    receive(ring, "x");
    EXPECT_TRUE(ring.update_pause());
    EXPECT_EQ(ring.waiting(), ReceiveRing::kSize);
}
