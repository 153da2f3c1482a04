// The core's picture arithmetic every display and the capture tool share: the 4:3 fit in both
// roundings, the area weights against the areas they stand for, and sRGB's transfer.
#include <climits>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/picture.h"

namespace frame {
void PrintTo(const rect& r, std::ostream* os) {
    *os << r.w << "x" << r.h << " at " << r.x << "," << r.y;
}
} // namespace frame

namespace {

using frame::rect;
using frame::rounding;

TEST(picture, TheFitIsTheLargestCentred4To3InEitherRounding) {
    struct fitcase {
        int w, h;
        rect nearest, down;
    };
    const fitcase cases[] = {
        {640, 480, {0, 0, 640, 480}, {0, 0, 640, 480}},        // exactly 4:3
        {1366, 767, {171, 0, 1023, 767}, {172, 0, 1022, 767}}, // 1022.67 across
        {641, 481, {0, 0, 641, 481}, {0, 0, 641, 480}},        // 480.75 down
        {100, 1000, {0, 462, 100, 75}, {0, 462, 100, 75}},
        {1, 1, {0, 0, 1, 1}, {}}, // 0.75 rounds to 1, or to nothing
        {2, 1, {0, 0, 1, 1}, {0, 0, 1, 1}},
        {0, 5, {}, {}},
        {5, -1, {}, {}},
        // 3 x INT_MAX / 4 = 1610612735.25: no overflow on the way.
        {INT_MAX,
         INT_MAX,
         {0, 268435456, INT_MAX, 1610612735},
         {0, 268435456, INT_MAX, 1610612735}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const rect n = frame::fit43(c.w, c.h), d = frame::fit43(c.w, c.h, rounding::down);
        EXPECT_EQ(n, c.nearest);
        EXPECT_EQ(d, c.down);
        for (const rect& r : {n, d}) {
            if (r.w == 0) continue;
            EXPECT_TRUE(r.w == c.w || r.h == c.h) << "one side spans the area";
            EXPECT_LE(std::abs(3 * int64_t{r.w} - 4 * int64_t{r.h}), 4);
        }
    }
}

// Output i of an average of src pixels onto dst covers [i * src, (i + 1) * src) in units where a
// source pixel is dst long: each source pixel's shares over all outputs make up its whole length.
TEST(picture, AreaWeightsCoverEverySourcePixelOnceAndSumToSrcPerOutput) {
    const std::pair<int, int> cases[] = {{320, 67}, {200, 100}, {320, 320}, {200, 1024},
                                         {320, 7},  {200, 1},   {5, 3},     {320, 0}};
    for (auto [src, dst] : cases) {
        SCOPED_TRACE(std::to_string(src) + " onto " + std::to_string(dst));
        frame::areaweights a;
        a.build(src, dst);
        ASSERT_EQ(a.size(), static_cast<size_t>(dst));
        std::vector<long> length(static_cast<size_t>(src), 0);
        for (size_t i = 0; i < a.size(); ++i) {
            long sum = 0;
            int last = -1;
            for (const auto& s : a.of(i)) {
                EXPECT_GT(s.from, last) << "in source order";
                last = s.from;
                EXPECT_GT(s.weight, 0);
                sum += s.weight;
                length[s.from] += s.weight;
            }
            EXPECT_EQ(sum, src) << "output " << i;
        }
        if (dst == 0) continue;
        for (int x = 0; x < src; ++x)
            EXPECT_EQ(length[x], dst) << "source " << x;
    }
}

TEST(picture, SrgbLightAndBackAreInverseAndMeetTheStandardsPoints) {
    EXPECT_EQ(frame::srgblight(0), 0);
    EXPECT_DOUBLE_EQ(frame::srgblight(1), 1);
    EXPECT_NEAR(frame::srgblight(0.5), 0.2140, 1e-4);      // mid-grey's light
    EXPECT_NEAR(frame::srgblight(0.04045), 0.00313, 1e-5); // where the two pieces meet
    for (int c = 0; c < 256; ++c)
        EXPECT_NEAR(frame::srgbencoded(frame::srgblight(c / 255.0)) * 255, c, 1e-9) << c;
}

} // namespace
