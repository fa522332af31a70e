/*
 * Pins down two lookups: a 32-bit return code to a notification id, and a notification id, with an
 * enroll flag and a percentage, to the text shown. The texts come back as plain pointers that the
 * tests never free, so the last test checks that calls on another thread leave an earlier text
 * intact. Ids without a text must give null.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "tvbio_util.h"

// In the rows up to 0x80000024 the id is 1005 plus the low byte (0x80000008 gives 1013), except
// for 0x80000009 and 0x8000001A. At 0x80000025 the offset becomes 1006 and at 0x80000055 1007,
// which steps over 1042 and 1091. Codes outside the mapping fall back to 1006.
TEST(NotifyIdFromCOSRet, BandsAndSpecialCases) {
    const struct {
        uint32_t code;
        int id;
    } rows[] = {
        {0, 1005},          {0x80000001, 1006}, {0x80000008, 1013}, {0x80000009, 6},
        {0x8000000A, 1015}, {0x80000019, 1030}, {0x8000001A, 4},    {0x8000001B, 1032},
        {0x80000024, 1041}, {0x80000025, 1043}, {0x80000029, 1047}, {0x80000054, 1090},
        {0x80000055, 1092}, {0x80000056, 1006}, {0x8000005D, 1006}, {0x8000005E, 1093},
        {0x8000005F, 1042}, {0x80000060, 1006}, {0x80000061, 1006}, {0x80000100, 1006},
        {7, 1006},
    };
    for (const auto& row : rows) EXPECT_EQ(row.id, TVBio_Util_GetNotifyIdFromCOSRet(row.code)) << std::hex << row.code;
    // 1014, 1031 and 1091 are never produced.
    std::set<int> produced;
    for (uint32_t n = 0; n <= 0x70; ++n) produced.insert(TVBio_Util_GetNotifyIdFromCOSRet(n ? 0x80000000 + n : 0));
    EXPECT_EQ(0u, produced.count(1014));
    EXPECT_EQ(0u, produced.count(1031));
    EXPECT_EQ(0u, produced.count(1091));
}

TEST(NotifyText, FixedAndGeneratedTexts) {
    const struct {
        int id;
        const char* text;
    } rows[] = {
        {1005, "成功"},
        {1008, "通信错误"},
        {1014, "内存不足"},
        {1031, "操作超时"},
        {1043, "存储已满"},
        {1050, "设备状态错误"},
        {1051, "BIO_DEV_RUN_COMMAND_FAIL"},
        {1072, "BIO_APP_MUTLIOPEN_ERROR"},
        {1090, "BIO_FILE_SIZE_OVERFLOW"},
        {1091, "正在打开设备"},
    };
    for (const auto& row : rows) {
        const char* text = TVBio_Util_GetNotifyText(row.id, false, 0);
        ASSERT_NE(nullptr, text) << row.id;
        EXPECT_STREQ(row.text, text) << row.id;
        // The enroll flag must not put a "40%" line before these texts.
        EXPECT_STREQ(row.text, TVBio_Util_GetNotifyText(row.id, true, 40)) << "not a press text: " << row.id;
    }
    for (int id : {4, 6, 300, 1004, 1094, 0, -1}) EXPECT_EQ(nullptr, TVBio_Util_GetNotifyText(id, false, 0)) << id;
}

TEST(NotifyText, PressTextsCarryTheEnrollProgress) {
    EXPECT_EQ(std::string("25%\n按压过短，请稳定放置手指"), TVBio_Util_GetNotifyText(1036, true, 25));
    EXPECT_EQ(std::string("按压过短，请稳定放置手指"), TVBio_Util_GetNotifyText(1036, false, 25));
    EXPECT_EQ(std::string("请按压传感器"), TVBio_Util_GetNotifyText(1041, false, 0));
    EXPECT_EQ(std::string("请按压传感器"), TVBio_Util_GetNotifyText(1092, false, 0));
    EXPECT_EQ(std::string("100%\n图像不全，请按压传感器中心区域"), TVBio_Util_GetNotifyText(1093, true, 100));
    EXPECT_EQ(std::string("0%\n图像重复过多，请平移手指以更换采集区域"), TVBio_Util_GetNotifyText(1042, true, 0));

    std::set<std::string> good;
    // The text varies between calls. The exact set comparison below needs each of the three to
    // turn up at least once, hence many calls.
    for (int i = 0; i < 200; ++i) good.insert(TVBio_Util_GetNotifyText(1041, true, 50));
    const std::set<std::string> expected = {"50%\n很好，请继续放下和抬起手指", "50%\n很好，每次触摸时移动一下你的手指",
                                            "50%\n很好，请继续录入"};
    EXPECT_EQ(expected, good);
}

TEST(NotifyText, ThreadsDoNotShareTheTextBuffer) {
    // The pointer is read only after the join, so a buffer shared between threads would show the
    // 99% text instead.
    const char* mine = TVBio_Util_GetNotifyText(1036, true, 10);
    std::thread other([] {
        for (int i = 0; i < 100; ++i) TVBio_Util_GetNotifyText(1039, true, 99);
    });
    other.join();
    EXPECT_EQ(std::string("10%\n按压过短，请稳定放置手指"), mine);
}
