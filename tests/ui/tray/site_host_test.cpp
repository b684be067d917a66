// The host name shown in the "Visit" item and used for the site's address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/environment.h"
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

std::string Home(const char* site, size_t size = 64) {
  char address[64];
  return SiteHomeAddress(site, address, size) ? std::string(address) : "refused:" + std::string(address);
}

TEST(SiteHost, VisitOpensTheHomePageOfTheHostItsLabelNames) {
  EXPECT_EQ(Home("http://www.quorvanta.example"), "http://www.quorvanta.example/");
  EXPECT_EQ(Home("https://vpn.example:8443/base/path?x=1#top"), "http://vpn.example/");
  EXPECT_EQ(Home("http://user:pw@[::1]:8080/"), "http://[::1]/");
  EXPECT_EQ(Home("site.example/"), "http://site.example/");
  EXPECT_EQ(Home(""), "refused:");
  EXPECT_EQ(Home("https://:8443/"), "refused:");
  // Cut to the buffer it would be another site: nothing is opened.
  EXPECT_EQ(Home("http://abcdefghij.example/", 20), "refused:");
  std::string longHost = "http://" + std::string(300, 'a') + ".example/";
  EXPECT_EQ(Home(longHost.c_str()), "refused:");
}

TEST(SiteBase, ATrailingSlashIsDroppedSoNoAddressDoublesIt) {
  const std::pair<const char*, const char*> cases[] = {{"http://a.example/", "http://a.example"},
                                                       {"http://a.example/base//", "http://a.example/base"},
                                                       {"http://a.example", "http://a.example"},
                                                       {"http://", "http://"},  // nothing sane to trim to
                                                       {"/", "/"}};
  for (const auto& [given, expected] : cases) {
    setenv("QUORVANTA_SITE", given, 1);
    EXPECT_STREQ(platform::SiteBase(), expected) << given;
  }
  // Each thread trims into its own copy: another thread's call changes nothing here.
  setenv("QUORVANTA_SITE", "http://b.example/", 1);
  const char* mine = platform::SiteBase();
  std::string theirs;
  std::thread([&] { theirs = platform::SiteBase(); }).join();
  EXPECT_STREQ(mine, "http://b.example");
  EXPECT_EQ(theirs, "http://b.example");
  std::string huge = "http://" + std::string(2000, 'c') + "/";
  setenv("QUORVANTA_SITE", huge.c_str(), 1);
  EXPECT_EQ(std::string(platform::SiteBase()), huge);  // too long to copy: left as given
  unsetenv("QUORVANTA_SITE");
}

}  // namespace
