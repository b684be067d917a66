// The host name shown in the "Visit" item and used for the site's address.
#include <gtest/gtest.h>

#include "ui/site_host.h"

namespace {

std::string Host(const char* site, size_t size = 64) {
  char host[64];
  SiteHostName(site, host, size);
  return host;
}

TEST(SiteHost, TakesTheHostOutOfTheAddressesUsersConfigure) {
  EXPECT_EQ(Host("http://www.quorvanta.example"), "www.quorvanta.example");
  EXPECT_EQ(Host("https://www.quorvanta.example/"), "www.quorvanta.example");
  EXPECT_EQ(Host("http://127.0.0.1:8080/base?x=1"), "127.0.0.1");
  EXPECT_EQ(Host("http://user:secret@site.example:81/"), "site.example");
  EXPECT_EQ(Host("http://[::1]:8080/"), "[::1]");
  EXPECT_EQ(Host("site.example/path"), "site.example");
  EXPECT_EQ(Host("http://site.example#top"), "site.example");
}

TEST(SiteHost, EmptyOrTooLongInputStaysWithinTheBuffer) {
  EXPECT_EQ(Host(""), "");
  EXPECT_EQ(Host("http://"), "");
  EXPECT_EQ(Host(nullptr), "");
  EXPECT_EQ(Host("http://abcdefghij.example/", 5), "abcd");
  char untouched[4] = "xyz";
  SiteHostName("http://a.example", untouched, 0);
  EXPECT_STREQ(untouched, "xyz");
}

}  // namespace
