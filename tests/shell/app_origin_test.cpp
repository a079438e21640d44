/*
 * Runs one table of addresses through classify_uri, which decides whether a link opens inside the
 * app, is handed to the system or is refused. Schemes outside the table's app and external ones
 * are refused, as is text with no scheme at all.
 */
#include "shell/app_origin.h"

#include <gtest/gtest.h>

using quorvane::shell::classify_uri;
using quorvane::shell::UriAction;

TEST(AppOrigin, AddressesAreOpenedInTheAppExternallyOrNotAtAll) {
  // The app's host must match as a whole, ignoring case: "APP" opens in the app, while "apps" is
  // refused. A query or fragment does not change the answer, but leaving out the two slashes does.
  const struct {
    const char* uri;
    UriAction action;
  } cases[] = {
      {"quorvane://app/index.html", UriAction::OpenInApp},
      {"quorvane://app/index.html?popout=spreadsheet", UriAction::OpenInApp},
      {"quorvane://app", UriAction::OpenInApp},
      {"quorvane://app#top", UriAction::OpenInApp},
      {"QUORVANE://APP/index.html", UriAction::OpenInApp},
      {"quorvane://apps/index.html", UriAction::Refuse},
      {"quorvane://evil.example/index.html", UriAction::Refuse},
      {"quorvane:app/index.html", UriAction::Refuse},
      {"https://example.com/page", UriAction::OpenExternally},
      {"HTTP://127.0.0.1:8095/team", UriAction::OpenExternally},
      {"mailto:someone@example.com", UriAction::OpenExternally},
      {"tel:+15550100", UriAction::OpenExternally},
      {"file:///etc/passwd", UriAction::Refuse},
      {"javascript:alert(1)", UriAction::Refuse},
      {"data:text/html,<p>x</p>", UriAction::Refuse},
      {"blob:quorvane://app/5d1c", UriAction::Refuse},
      {"about:blank", UriAction::Refuse},
      {"", UriAction::Refuse},
      {"//example.com", UriAction::Refuse},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(classify_uri(entry.uri), entry.action) << entry.uri;
  }
}
