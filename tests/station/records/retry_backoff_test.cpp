// The record sender's waits before it tries the database again.

#include "station/records/retry_backoff.h"

#include <gtest/gtest.h>

#include <vector>

TEST(RetryBackoff, DoublesFromOneSecondToTenAndStartsOverAfterASuccess)
{
    RetryBackoff backoff;
    std::vector<int> waits;
    for (int attempt = 0; attempt < 6; ++attempt)
        waits.push_back(backoff.failed());
    EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 10000, 10000}));
    backoff.succeeded();
    EXPECT_EQ(backoff.failed(), 1000);
    EXPECT_EQ(backoff.failed(), 2000);
}
