/*
 * Checks the layout of the engine's identification text and logo by fixed pieces and offsets,
 * leaving the compiler and date free to differ between builds.
 */
#include <gtest/gtest.h>

#include <string>

#include "frontend/misc.h"

TEST(EngineInfo, Layout) {
    std::string uci = engine_info(true);
    EXPECT_EQ(uci.rfind("Vorel 1.40a \nid author ", 0), 0u);
    // Name, version and blank fill indexes 0 to 11 and the newline is at 12, so searching from 13
    // proves there is no second one.
    EXPECT_EQ(uci.find('\n', 13), std::string::npos);

    std::string banner = engine_info(false);
    EXPECT_EQ(banner.rfind("Vorel 1.40a  by ", 0), 0u);
    EXPECT_NE(banner.find("\n\nCompiled by "), std::string::npos);
    EXPECT_NE(banner.find("\n__VERSION__ macro expands to: "), std::string::npos);
    size_t date = banner.find("\nBuild date/time    : ");
    ASSERT_NE(date, std::string::npos);
    // yyyy-Mmm-dd hh:mm:ss then the closing end of line
    std::string stamp = banner.substr(date + 22);
    // 11 characters of date, a blank, 8 of time and the newline make 21; asserting it first keeps
    // the indexes below in range.
    ASSERT_EQ(stamp.size(), 21u) << stamp;
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[8], '-');
    EXPECT_EQ(stamp[11], ' ');
    EXPECT_EQ(stamp.back(), '\n');
}

TEST(EngineInfo, Logo) {
    std::string logo = engine_logo();
    int lines = 1;
    for (char c : logo) lines += c == '\n';
    EXPECT_EQ(lines, 5);
    EXPECT_NE(logo.find("\n\t  "), std::string::npos);
}
