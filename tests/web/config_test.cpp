// The settings file: every key, its defaults, and the errors of bad lines.

#include <gtest/gtest.h>

#include "web/config.h"

namespace kelvo::web {
namespace {

// Hands settings text to ParseConfig as string literals and checks the parsed fields, or the
// ConfigError raised when the text is refused. The second argument is the source name that
// messages such as "web.conf:2: ..." begin with. ParseListen and StoreAddress are then checked on
// the parsed result.
TEST(WebConfigTest, ReadsEveryKeyAndKeepsDefaultsForTheRest) {
  const Config defaults = ParseConfig("", "web.conf");
  EXPECT_EQ(defaults.listen, "127.0.0.1:8080");
  EXPECT_TRUE(defaults.secureCookie);
  EXPECT_EQ(defaults.sessionIdleMinutes, 30);
  EXPECT_EQ(defaults.sessionMaxHours, 12);
  EXPECT_EQ(defaults.headerTimeoutSeconds, 15);

  // The text also covers trimming: " listen = [::1]:9000 " must yield "[::1]:9000", and
  // trusted_proxy must lose the carriage return of its "\r\n" ending.
  const Config c = ParseConfig(
      "# the office\n\n listen = [::1]:9000 \narchive = postgresql://web@db/kelvo\n"
      "store = postgresql:///kelvo_web\nsecure_cookie = false\ntrusted_proxy = 127.0.0.1\r\n"
      "tls_cert = /etc/ssl/c.pem\ntls_key = /etc/ssl/k.pem\nsession_idle_minutes = 15\n"
      "session_max_hours = 8\nreport_tool = /opt/kelvo-report-pdf\nheader_timeout_seconds = 5\n",
      "web.conf");
  EXPECT_EQ(c.listen, "[::1]:9000");
  // The stored value keeps its brackets and ParseListen strips them; they separate the colons of
  // an IPv6 host from the port.
  EXPECT_EQ(ParseListen(c.listen).host, "::1");
  EXPECT_EQ(ParseListen(c.listen).port, 9000);
  EXPECT_EQ(c.archive, "postgresql://web@db/kelvo");
  EXPECT_EQ(c.StoreAddress(), "postgresql:///kelvo_web");
  EXPECT_FALSE(c.secureCookie);
  EXPECT_EQ(c.trustedProxy, "127.0.0.1");
  EXPECT_EQ(c.tlsCert, "/etc/ssl/c.pem");
  EXPECT_EQ(c.sessionIdleMinutes, 15);
  EXPECT_EQ(c.sessionMaxHours, 8);
  EXPECT_EQ(c.reportTool, "/opt/kelvo-report-pdf");
  EXPECT_EQ(c.headerTimeoutSeconds, 5);
  // Without a store setting, StoreAddress falls back to the archive's address.
  EXPECT_EQ(ParseConfig("archive = postgresql:///a\n", "f").StoreAddress(), "postgresql:///a");
}

TEST(WebConfigTest, RefusesBadLinesNamingTheLineAndNeverThePassword) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"colour = blue\n", "web.conf:1: unknown setting \"colour\""},
      {"\nlisten 8080\n", "web.conf:2: expected \"key = value\""},
      {"listen = 8080\n", "listen address \"8080\" is not ADDR:PORT"},
      {"listen = 127.0.0.1:70000\n", "listen address \"127.0.0.1:70000\" is not ADDR:PORT"},
      {"secure_cookie = maybe\n", "web.conf:1: bad value for secure_cookie"},
      {"session_idle_minutes = 0\n", "web.conf:1: bad value for session_idle_minutes"},
      {"session_max_hours = 12h\n", "web.conf:1: bad value for session_max_hours"},
      {"header_timeout_seconds = 0\n", "web.conf:1: bad value for header_timeout_seconds"},
      {"archive = /var/lib/kelvo/archive.sqlite\n",
       "web.conf:1: the archive must be a PostgreSQL address (postgresql://...)"},
      {"tls_cert = /c.pem\n", "web.conf: tls_cert and tls_key go together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseConfig(c.text, "web.conf");
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  try {
    ParseConfig("archive = postgresql://web:geheim@db/kelvo\n", "web.conf");
    ADD_FAILURE() << "a password in the address is refused";
  } catch (const ConfigError& error) {
    // Only the password's absence is checked here, so the message's wording stays free.
    EXPECT_EQ(std::string(error.what()).find("geheim"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace kelvo::web
