#include "core/values/url.h"

#include <gtest/gtest.h>

namespace talvo {
namespace {

TEST(Url, ReadsEveryComponentAsWritten) {
  auto url = Url::parse("https://user:pa%20ss@talvo.pro:8443/api/runs/a%2Fb?x=1&y=2#part");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->user(), "user");
  EXPECT_EQ(url->password(), "pa%20ss");
  EXPECT_EQ(url->host(), "talvo.pro");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/api/runs/a%2Fb");
  EXPECT_EQ(url->query(), "x=1&y=2");
  EXPECT_EQ(url->fragment(), "part");
  EXPECT_EQ(url->text(), "https://user:pa%20ss@talvo.pro:8443/api/runs/a%2Fb?x=1&y=2#part");
}

TEST(Url, LeavesOutWhatTheAddressDoesNotSay) {
  auto url = Url::parse("HTTPS://talvo.pro");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_FALSE(url->user().has_value());
  EXPECT_FALSE(url->password().has_value());
  EXPECT_FALSE(url->port().has_value()) << "a default port must not look explicit";
  EXPECT_EQ(url->path(), "/");
  EXPECT_FALSE(url->query().has_value());
  EXPECT_FALSE(url->fragment().has_value());

  auto loopback = Url::parse("http://[::1]:8080/x");
  ASSERT_TRUE(loopback.has_value());
  EXPECT_EQ(loopback->host(), "[::1]");
  EXPECT_EQ(loopback->port(), 8080);
  auto explicitDefault = Url::parse("https://talvo.pro:443/");
  ASSERT_TRUE(explicitDefault.has_value());
  EXPECT_EQ(explicitDefault->port(), 443);
}

TEST(Url, RefusesWhatDoesNotParseAsAnAbsoluteAddress) {
  for (const char* text : {"", "talvo.pro/library/", "/library/", "https://", "https://tal vo.pro/",
                           "https://talvo.pro/a b", "https://talvo.pro/\n", "https://talvo.pro/\t", "http://[::1",
                           "https://talvo.pro:99999/", "https://talvo.pro:-1/", "file:///etc/passwd"}) {
    EXPECT_FALSE(Url::parse(text).has_value()) << text;
  }
}

// libcurl reads "h:/%37/x" with host "7" and writes "h://7/x", which it reads with host "0.0.0.7".
TEST(Url, RefusesAnAddressWhoseWrittenFormReadsDifferently) {
  EXPECT_FALSE(Url::parse("h:/%37/x").has_value());
  auto url = Url::parse("https://talvo.pro/%37/x");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(Url::parse(url->text())->text(), url->text());
}

}  // namespace
}  // namespace talvo
