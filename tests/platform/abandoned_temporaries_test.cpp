/*
 * Checks the sweep of leftover temporary files from atomic replacement. temporaryFileTarget reads
 * an entry name back to the target its template embeds, removeAbandonedTemporaries deletes old
 * temporaries whose target the given predicate accepts, and SweepSchedule decides when another
 * sweep is due. Each test that depends on time installs a ManualClock through ScopedClock, so file
 * ages and due times are measured against a fixed reading rather than the wall clock.
 */
#include "platform/abandoned_temporaries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "platform/internal/atomic_replace.h"
#include "tests/support/modification_date.h"
#include "tests/support/temporary_directory.h"

namespace ovra::platform {
namespace {

using testing::TemporaryDirectory;
namespace fs = std::filesystem;

// Fixed clock reading that every age here is measured against; each file's modification date is
// set to kNow minus its age.
constexpr Date kNow = 725'760'000;

// Predicate handed to the sweep: only temporaries whose embedded target is exactly "mix.json"
// count, so the profile temporary survives however old it is.
bool isStateFile(std::string_view target) { return target == "mix.json"; }

TEST(TemporaryFileTargetTest, ReadsBackWhatTheTemplateEmbedsAndNothingElse) {
  const std::string longName(300, 'n');
  EXPECT_EQ(internal::temporaryFileTarget(internal::temporaryFileTemplate("mix.json")), "mix.json");
  // A 300-character target is shortened in the template, so reading it back yields only its first
  // 200 characters.
  EXPECT_EQ(internal::temporaryFileTarget(internal::temporaryFileTemplate(longName)), longName.substr(0, 200));

  struct Case {
    const char* entry;
    std::optional<std::string_view> target;
  };
  const Case cases[] = {
      {".mix.json.tmp-aZ09xY", "mix.json"},
      {".profile-default.json.tmp-AAAAAA", "profile-default.json"},
      {"mix.json", std::nullopt},
      {"mix.json.tmp-aZ09xY", std::nullopt},   // not hidden
      {".mix.json.tmp-aZ09x", std::nullopt},   // five placeholders
      {".mix.json.tmp-aZ0_xY", std::nullopt},  // not what mkstemp fills in
      {".mix.json.tmp-aZ09xYZ", std::nullopt},
      {".tmp-aZ09xY", std::nullopt},  // no target at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(internal::temporaryFileTarget(c.entry), c.target);
  }
}

TEST(AbandonedTemporariesTest, RemovesOnlyOwnTemporariesOldEnough) {
  TemporaryDirectory directory;
  ManualClock clock(kNow);
  ScopedClock scopedClock(clock);
  struct Case {
    const char* name;
    double age;
    bool removed;
  };
  // The age bound is inclusive: exactly kAbandonedTemporaryAge is removed, half a second less is
  // kept, and a negative age dates the file after kNow.
  const Case cases[] = {
      {".mix.json.tmp-AAAAAA", kAbandonedTemporaryAge, true},
      {".mix.json.tmp-BBBBBB", kAbandonedTemporaryAge * 40, true},
      {".mix.json.tmp-CCCCCC", kAbandonedTemporaryAge - 0.5, false},             // a writer may still own it
      {".mix.json.tmp-DDDDDD", -60, false},                                      // dated ahead of the clock
      {"mix.json", kAbandonedTemporaryAge * 40, false},                          // the mailbox file itself
      {".profile-default.json.tmp-EEEEEE", kAbandonedTemporaryAge * 40, false},  // another writer's kind
      {".mix.json.tmp-FFFFF", kAbandonedTemporaryAge * 40, false},               // not our pattern
      {"mix.json.tmp-GGGGGG", kAbandonedTemporaryAge * 40, false},
  };
  for (const auto& c : cases) {
    testing::writeFile(directory / c.name, "{}");
    testing::setModificationDate(directory / c.name, kNow - c.age);
  }
  // A directory by a temporary's name is never removed.
  fs::create_directory(directory / ".mix.json.tmp-HHHHHH");
  testing::setModificationDate(directory / ".mix.json.tmp-HHHHHH", kNow - kAbandonedTemporaryAge * 40);

  // Only AAAAAA and BBBBBB go, so the count is 2; the directory, wrong patterns, foreign target
  // and young files stay.
  EXPECT_EQ(removeAbandonedTemporaries(directory.path(), isStateFile), 2u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(directory / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::is_directory(directory / ".mix.json.tmp-HHHHHH"));
}

TEST(AbandonedTemporariesTest, AMissingDirectoryRemovesNothing) {
  TemporaryDirectory directory;
  // A directory that does not exist yields zero removals rather than an error.
  EXPECT_EQ(removeAbandonedTemporaries(directory / "missing", isStateFile), 0u);
}

TEST(SweepScheduleTest, DueFirstThenOncePerAbandonmentAge) {
  ManualClock clock(kNow);
  ScopedClock scopedClock(clock);
  SweepSchedule schedule;
  // The first call after construction is due at once; the next is due only after a full
  // kAbandonedTemporaryAge, so advancing by the age minus 0.5 is not enough until the last 0.5
  // follows.
  EXPECT_TRUE(schedule.due());
  EXPECT_FALSE(schedule.due());
  clock.advance(kAbandonedTemporaryAge - 0.5);
  EXPECT_FALSE(schedule.due());
  clock.advance(0.5);
  EXPECT_TRUE(schedule.due());
  // A clock set back waits for the time it had reached.
  clock.advance(-3600);
  EXPECT_FALSE(schedule.due());
}

}  // namespace
}  // namespace ovra::platform
