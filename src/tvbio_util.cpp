/*
 * Turns a library result code into a notification id, and a notification id into the Chinese text
 * for the user. The two functions meet only in the id: the first does arithmetic on the code's low
 * byte, the second looks through the tables. Formatted or copied texts share one buffer per
 * thread, so a later call on the same thread can overwrite an earlier answer, while the fixed
 * texts are returned straight from their table.
 */
#include "tvbio_util.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace {

struct FixedText {
    int id;
    const char* text;
};

const FixedText kFixedTexts[] = {
    {1005, "成功"},           {1006, "未知错误"},         {1007, "参数错误"},
    {1008, "通信错误"},       {1009, "权限错误"},         {1010, "文件未找到"},
    {1011, "加载第三方库失败"}, {1012, "初始化第三方库失败"}, {1013, "缓冲区过小"},
    {1014, "内存不足"},       {1015, "设备连接失败"},     {1016, "互斥量错误"},
    {1017, "不支持的操作"},   {1018, "指令无效"},         {1019, "传入数据无效"},
    {1020, "设备返回数据无效"}, {1021, "注册失败"},       {1022, "设备枚举失败"},
    {1023, "设备名称过长"},   {1024, "设备名称解析失败"}, {1025, "设备类型无效"},
    {1026, "输入缓冲区不足"}, {1027, "固件类型不支持"},   {1028, "磁盘格式化失败"},
    {1029, "函数未实现"},     {1030, "密码操作错误"},     {1031, "操作超时"},
    {1033, "设备忙"},         {1034, "函数无效"},         {1035, "验证指纹失败"},
    {1043, "存储已满"},       {1044, "传感器错误"},       {1045, "存储错误"},
    {1046, "PIN码验证失败"},  {1047, "操作取消"},         {1048, "权限错误"},
    {1049, "PIN码已死锁"},    {1050, "设备状态错误"},     {1091, "正在打开设备"},
};

struct PressText {
    int id;
    const char* enrollFormat;
    const char* plain;
};

const PressText kPressTexts[] = {
    {1032, "%zd%%\n请按压传感器", "请按压传感器"},
    {1036, "%zd%%\n按压过短，请稳定放置手指", "按压过短，请稳定放置手指"},
    {1037, "%zd%%\n图像不全，请按压传感器中心区域", "图像不全，请按压传感器中心区域"},
    {1093, "%zd%%\n图像不全，请按压传感器中心区域", "图像不全，请按压传感器中心区域"},
    {1038, "%zd%%\n按压过短，请再次按压", "按压过短，请再次按压"},
    {1039, "%zd%%\n图像不佳，请清洁手指或传感器", "图像不佳，请清洁手指或传感器"},
    {1040, "%zd%%\n图像重复过多，请平移手指以更换采集区域", "图像重复过多，请平移手指以更换采集区域"},
    {1042, "%zd%%\n图像重复过多，请平移手指以更换采集区域", "图像重复过多，请平移手指以更换采集区域"},
};

// A good press gets one of three encouragements, chosen at random.
const char* const kGoodPressFormats[] = {
    "%zd%%\n很好，请继续放下和抬起手指",
    "%zd%%\n很好，每次触摸时移动一下你的手指",
    "%zd%%\n很好，请继续录入",
};

thread_local char t_textBuffer[512];

// The hook's own generator: the process-wide rand() state is left alone.
unsigned nextChoice() {
    // Seeded from the clock at the thread's first use and kept per thread, so concurrent callers
    // need no lock.
    thread_local std::minstd_rand generator(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count()));
    // The 3 must match the number of entries in kGoodPressFormats, which is indexed with the
    // result.
    return static_cast<unsigned>(generator() % 3);
}

// The formats are the fixed texts of the tables above, each with one "%zd".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
const char* fill(const char* format, uint64_t progress) {
    // The cast gives "%zd" the signed type it expects. Progress 45 yields "45%", a line break and
    // the press text.
    std::snprintf(t_textBuffer, sizeof(t_textBuffer), format, static_cast<ssize_t>(progress));
    return t_textBuffer;
}
#pragma GCC diagnostic pop

const char* plain(const char* text) {
    std::snprintf(t_textBuffer, sizeof(t_textBuffer), "%s", text);
    return t_textBuffer;
}

}  // namespace

int TVBio_Util_GetNotifyIdFromCOSRet(COSRet code) {
    if (code == COSRET_OK) return 1005;
    // Only 0x80000000 to 0x800000FF get past this line; success was handled above.
    if ((code & 0xFFFFFF00u) != 0x80000000u) return 1006;
    uint32_t n = code & 0xFFu;
    if (n >= 0x01 && n <= 0x08) return 1005 + static_cast<int>(n);
    if (n == 0x09) return 6;
    if (n >= 0x0A && n <= 0x19) return 1005 + static_cast<int>(n);
    if (n == 0x1A) return 4;
    if (n >= 0x1B && n <= 0x24) return 1005 + static_cast<int>(n);
    // The offset grows by one here because 1042 belongs to 0x5F below: 0x24 still gives 1041, but
    // 0x25 gives 1043.
    if (n >= 0x25 && n <= 0x54) return 1006 + static_cast<int>(n);
    if (n == 0x55) return 1092;
    if (n == 0x5E) return 1093;
    if (n == 0x5F) return 1042;
    return 1006;
}

const char* TVBio_Util_GetNotifyText(int id, bool enrolling, uint64_t progress) {
    // The mapping's results 4 and 6 end here with null.
    if (id < 1005 || id > 1093) return nullptr;
    for (const auto& press : kPressTexts)
        if (press.id == id) return enrolling ? fill(press.enrollFormat, progress) : plain(press.plain);
    if (id == 1041 || id == 1092)
        return enrolling ? fill(kGoodPressFormats[nextChoice()], progress) : plain("请按压传感器");
    for (const auto& fixed : kFixedTexts)
        if (fixed.id == id) return fixed.text;
    // This inverts the 1006 offset of the mapping: 1051 reads index 0x2C, the name of 0x8000002D,
    // and 1090 reads index 0x53, the name of 0x80000054.
    if (id >= 1051 && id <= 1090) {
        // "BIO_" and the name of the code 0x8000002D + (id - 1051).
        std::snprintf(t_textBuffer, sizeof(t_textBuffer), "BIO_%s", g_COSRetNames[0x2D - 1 + (id - 1051)]);
        return t_textBuffer;
    }
    return nullptr;
}
