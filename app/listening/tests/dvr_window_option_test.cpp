/*
 * Checks the table behind DvrWindowOption against one expected row per option, then the lookups
 * that lead back from a file name or a duration to an option. A row's index must equal the
 * option's position in kDvrWindowOptions, so the order is fixed along with the values. The second
 * test covers keys that are close to a real entry but must not match.
 */
#include "listening/dvr_window_option.h"

#include <gtest/gtest.h>

namespace qv::listening {
namespace {

using namespace std::chrono_literals;

TEST(DvrWindowOptionTable, FilesSecondsAndLocalWindows) {
  struct Row {
    DvrWindowOption option;
    const char* file;
    int64_t seconds;
    // The local window stays between 60 and 10800 seconds: live is 0 but gets 60, and hours4 is
    // 14400 but gets 10800.
    int64_t localSeconds;
    uint32_t libraryMinutes;
  };
  const Row rows[] = {
      {DvrWindowOption::minutes30, "stream_30min.m3u8", 1800, 1800, 30},
      {DvrWindowOption::live, "stream_live.m3u8", 0, 60, 1},
      {DvrWindowOption::hours1, "stream_1hr.m3u8", 3600, 3600, 60},
      {DvrWindowOption::hours2, "stream_2hr.m3u8", 7200, 7200, 120},
      {DvrWindowOption::hours4, "stream_4hr.m3u8", 14400, 10800, 180},
      {DvrWindowOption::hours6, "stream_6hr.m3u8", 21600, 10800, 180},
      {DvrWindowOption::hours8, "stream_8hr.m3u8", 28800, 10800, 180},
      {DvrWindowOption::hours10, "stream_10hr.m3u8", 36000, 10800, 180},
      {DvrWindowOption::hours12, "stream_12hr.m3u8", 43200, 10800, 180},
  };
  // An ASSERT, because the loop below indexes kDvrWindowOptions by row and would read past its end
  // if the table were shorter.
  ASSERT_EQ(std::size(rows), kDvrWindowOptions.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.file);
    EXPECT_EQ(kDvrWindowOptions[i], r.option) << "enumeration order";
    EXPECT_EQ(playlistFile(r.option), r.file);
    EXPECT_EQ(windowSeconds(r.option), r.seconds);
    EXPECT_EQ(localDvrWindow(r.option).count(), r.localSeconds);
    EXPECT_EQ(localDvrWindowMinutes(r.option), r.libraryMinutes);
    EXPECT_EQ(dvrWindowOptionFromPlaylistFile(r.file), r.option);
    EXPECT_EQ(dvrWindowOptionFor(std::chrono::seconds(r.seconds)), r.option);
  }
}

TEST(DvrWindowOptionTable, LookUpsMissWhatNoOptionHas) {
  EXPECT_EQ(dvrWindowOptionFromPlaylistFile("stream_3hr.m3u8"), std::nullopt);
  EXPECT_EQ(dvrWindowOptionFromPlaylistFile("STREAM_2HR.m3u8"), std::nullopt) << "case matters";
  EXPECT_EQ(dvrWindowOptionFor(1800s + 1us), std::nullopt);
  EXPECT_EQ(dvrWindowOptionFor(1800s), DvrWindowOption::minutes30);
}

}  // namespace
}  // namespace qv::listening
