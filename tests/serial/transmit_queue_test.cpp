// The transmit queue without threads: what fits, what a write takes, and what a flush or a
// refused write leaves for the writes under way.

#include "serial/transmit_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Queued = TransmitQueue::Queued;

Queued queue(TransmitQueue& tx, const std::string& text, size_t device_queued = 0)
{
    return tx.queue(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    device_queued);
}

std::string text_of(const std::vector<unsigned char>& chunk)
{
    return {chunk.begin(), chunk.end()};
}

IoResult done(size_t count)
{
    return {IoStatus::Done, count, 0};
}

} // namespace

// A block fits when it fits beside what waits here and in the device; otherwise none of it goes.
TEST(TransmitQueue, QueuesABlockWholeOrNotAtAll)
{
    TransmitQueue tx(10);
    EXPECT_EQ(queue(tx, "LOADR\r\n", 3), Queued::ok);
    EXPECT_EQ(tx.free_space(3), 0u);
    EXPECT_EQ(queue(tx, "x", 3), Queued::too_large);
    EXPECT_EQ(queue(tx, "x", 2), Queued::ok);
    EXPECT_EQ(tx.unwritten(), 8u);
    EXPECT_EQ(tx.free_space(20), 0u); // never below nothing
}

TEST(TransmitQueue, AWriteTakesFromTheFrontAndAPartialOneLeavesTheRest)
{
    TransmitQueue tx(4096);
    queue(tx, "LF 0x10000 1234 1a2b V1\r");
    std::vector<unsigned char> chunk;
    uint64_t epoch = tx.begin_write(chunk, 10);
    EXPECT_TRUE(tx.writing());
    EXPECT_EQ(text_of(chunk), "LF 0x10000");
    EXPECT_FALSE(tx.end_write(epoch, done(4)));
    EXPECT_FALSE(tx.writing());
    epoch = tx.begin_write(chunk, 100);
    EXPECT_EQ(text_of(chunk), "x10000 1234 1a2b V1\r");
    EXPECT_TRUE(tx.end_write(epoch, done(chunk.size()))); // all handed to the device
    EXPECT_EQ(tx.unwritten(), 0u);
}

// A flush during a write: the write's bytes are not removed a second time from what is queued
// after the flush.
TEST(TransmitQueue, AWriteThatAFlushOvertookRemovesNothing)
{
    TransmitQueue tx(4096);
    queue(tx, "old");
    std::vector<unsigned char> chunk;
    const uint64_t epoch = tx.begin_write(chunk, 100);
    tx.flush();
    queue(tx, "new");
    EXPECT_FALSE(tx.end_write(epoch, done(3)));
    EXPECT_EQ(tx.unwritten(), 3u);
    tx.begin_write(chunk, 100);
    EXPECT_EQ(text_of(chunk), "new");
}

// A refused write drops the queue; the failure is told once, to the next block or to whoever
// asks first. A device that went away changes nothing here: the port closes.
TEST(TransmitQueue, ARefusedWriteIsHeldUntilTakenOnce)
{
    TransmitQueue tx(4096);
    queue(tx, "header");
    queue(tx, "block");
    std::vector<unsigned char> chunk;
    uint64_t epoch = tx.begin_write(chunk, 100);
    EXPECT_FALSE(tx.end_write(epoch, {IoStatus::Failed, 0, 5}));
    EXPECT_EQ(tx.unwritten(), 0u);
    EXPECT_EQ(queue(tx, "next"), Queued::earlier_write_refused);
    EXPECT_EQ(tx.unwritten(), 0u);
    EXPECT_EQ(queue(tx, "next"), Queued::ok);
    EXPECT_FALSE(tx.take_failure());

    epoch = tx.begin_write(chunk, 100);
    EXPECT_FALSE(tx.end_write(epoch, {IoStatus::Failed, 0, 5}));
    EXPECT_TRUE(tx.take_failure());
    EXPECT_FALSE(tx.take_failure());

    queue(tx, "gone");
    epoch = tx.begin_write(chunk, 100);
    EXPECT_FALSE(tx.end_write(epoch, {IoStatus::Lost, 0, 5}));
    EXPECT_EQ(tx.unwritten(), 4u);
    EXPECT_FALSE(tx.take_failure());
    tx.reset();
    EXPECT_EQ(tx.unwritten(), 0u);
    EXPECT_FALSE(tx.writing());
}
