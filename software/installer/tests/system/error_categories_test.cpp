#include <gtest/gtest.h>

#include <cerrno>

#include "engine/NetCategory.h"
#include "engine/ZipCategory.h"
#include "system/PinnerCategory.h"
#include "system/WindowsCategory.h"

// Each category is one process-wide object with the agreed name.
TEST(ErrorCategories, AreSingletonsWithTheirNames) {
  EXPECT_EQ(&net_category(), &net_category());
  EXPECT_STREQ(net_category().name(), "download");
  EXPECT_STREQ(windows_category().name(), "windows");
  EXPECT_STREQ(zip_category().name(), "zip");
  EXPECT_STREQ(pinner_category().name(), "taskbar pinner");
  EXPECT_NE(NetError(404), WindowsError(404));
}

struct MessageCase {
  const std::error_category& (*category)();
  int code;
  const char* message;
};

// The messages services and users see, value by value.
TEST(ErrorCategories, MessagesMatchTheTables) {
  const MessageCase cases[] = {
      {net_category, 1, "Downloaded size does not match the online file size."},
      {net_category, 2, "Unknown online file size."},
      {net_category, 3, "Downloaded file hash does not match the release manifest."},
      {net_category, 87, "Invalid download url."},
      {net_category, 400, "Bad Request"},
      {net_category, 404, "Not Found"},
      {net_category, 418, "I'm a teapot"},
      {net_category, 420, ""},
      {net_category, 451, "Unavailable For Legal Reasons"},
      {net_category, 504, "Gateway Time-out"},
      {net_category, 509, ""},
      {net_category, 511, "Network Authentication Required"},
      {net_category, 12002, "The operation timed out"},
      {net_category, 12007, "The server name or address could not be resolved"},
      {net_category, 12029, "A connection with the server could not be established"},
      {net_category, 12100, "Unknown WinInet error: 12100"},
      {net_category, 99999, "Unknown error: 99999"},
      {net_category, 0, "Unknown error: 0"},
      {zip_category, 1, "Archive extraction failed."},
      {zip_category, 2, "Write archive failed."},
      {zip_category, 7, "Unknown error: 7"},
      {pinner_category, 1, "COM initialization failed."},
      {pinner_category, 2, "Cannot create COM instance."},
      {pinner_category, 3, "Pinning failed."},
      {pinner_category, 4, "Unpinning failed."},
      {pinner_category, 5, "Cannot create temporary shortcut."},
      {pinner_category, -1, "Unknown error: -1"},
      {windows_category, ENOENT, "No such file or directory"},
      {windows_category, 12031, "The connection with the server was reset"},
      {windows_category, 0, ""},
      {windows_category, 4000, ""},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(c.category().message(c.code), c.message) << c.category().name() << " " << c.code;
  }
}

// A platform text never ends in a line break.
TEST(ErrorCategories, WindowsTextsAreTrimmed) {
  for (int code = 1; code < 134; ++code) {
    const std::string text = windows_category().message(code);
    if (!text.empty()) {
      EXPECT_NE(text.back(), '\n') << code;
    }
  }
}
