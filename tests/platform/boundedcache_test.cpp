#include "platform/boundedcache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using plat::BoundedCache;
using plat::FileStamp;
using plat::StampedCache;

TEST(BoundedCache, FullCacheStartsAgainWithTheNewValue) {
    BoundedCache<int> cache(2);
    cache.Put("a", 1);
    cache.Put("b", 2);
    cache.Put("a", 10);  // a replacement takes no new room
    EXPECT_EQ(cache.Find("a"), 10);
    EXPECT_EQ(cache.Find("b"), 2);

    cache.Put("c", 3);
    EXPECT_FALSE(cache.Find("a"));
    EXPECT_FALSE(cache.Find("b"));
    EXPECT_EQ(cache.Find("c"), 3);

    cache.Erase("c");
    EXPECT_FALSE(cache.Find("c"));
}

TEST(BoundedCache, ByteBudget) {
    BoundedCache<std::string> cache(100, 10);
    cache.Put("a", "six", 6);
    cache.Put("b", "four", 4);
    EXPECT_EQ(cache.Find("a"), "six");

    // Over the budget with what is kept: everything else goes.
    cache.Put("c", "one", 1);
    EXPECT_FALSE(cache.Find("a"));
    EXPECT_FALSE(cache.Find("b"));
    EXPECT_EQ(cache.Find("c"), "one");

    // Larger than the whole budget: not kept, and the old value under its
    // name goes too.
    cache.Put("c", "eleven", 11);
    EXPECT_FALSE(cache.Find("c"));

    // Erasing gives its bytes back.
    cache.Put("d", "nine", 9);
    cache.Erase("d");
    cache.Put("e", "ten", 10);
    EXPECT_EQ(cache.Find("e"), "ten");
}

TEST(StampedCache, HandsOutAValueOnlyForItsOwnStamp) {
    StampedCache<std::string> cache(8);
    FileStamp first;
    first.ino = 1;
    first.size = 5;
    FileStamp changed = first;
    changed.mtim.tv_nsec = 1;

    cache.Put("f", first, std::make_shared<const std::string>("old"));
    ASSERT_NE(cache.Find("f", first), nullptr);
    EXPECT_EQ(*cache.Find("f", first), "old");
    EXPECT_EQ(cache.Find("f", changed), nullptr);

    cache.Put("f", changed, std::make_shared<const std::string>("new"));
    EXPECT_EQ(cache.Find("f", first), nullptr);
    EXPECT_EQ(*cache.Find("f", changed), "new");

    cache.Clear();
    EXPECT_EQ(cache.Find("f", changed), nullptr);
}

}  // namespace
