/*
 * Checks the SQL files built into the program without needing a database. The versions must be
 * numbered without gaps and sorted by name, their fragments joined in order, and the additions
 * must follow the same pattern with three digits. A version may be empty, an addition may not.
 */
#include "internal/migrations/migrations.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(CarriedMigrations, OneFilePerVersionInNameOrder) {
  const migrations::Image& image = migrations::Carried();
  // Adding a version means raising this count as well.
  ASSERT_EQ(image.size(), 164u);
  for (size_t i = 0; i < image.size(); ++i) {
    char prefix[32];
    // The prefix comes from the position, so index 0 must be 000001_. A gap or a duplicate number
    // makes a following name miss its prefix.
    std::snprintf(prefix, sizeof prefix, "%06zu_", i + 1);
    const migrations::File& f = image[i];
    EXPECT_FALSE(f.is_dir);
    EXPECT_TRUE(f.name.starts_with(prefix)) << f.name;
    EXPECT_TRUE(f.name.ends_with(".sql")) << f.name;
    if (i > 0) {
      EXPECT_LT(image[i - 1].name, f.name);
    }
  }
}

TEST(CarriedMigrations, FragmentsJoinedInFileNameOrder) {
  const migrations::File& init = migrations::Carried().front();
  EXPECT_EQ(init.name, "000001_init.sql");
  // Each fragment is announced by a comment line with its path, so comparing the two positions
  // shows the order of joining.
  const size_t foundation = init.content.find("-- 000001_init/s01_foundation.sql\n");
  const size_t identity = init.content.find("-- 000001_init/s02_identity.sql\n");
  ASSERT_NE(foundation, std::string::npos);
  ASSERT_NE(identity, std::string::npos);
  EXPECT_LT(foundation, identity);
  EXPECT_NE(init.content.find("CREATE TABLE document_number_sequences"), std::string::npos);
  EXPECT_NE(init.content.find("CREATE TABLE users"), std::string::npos);
}

TEST(CarriedMigrations, VersionWithoutFragmentsIsEmpty) {
  // Index 13 is version 14. The empty file keeps its place so that later numbers still match their
  // positions.
  const migrations::File& f = migrations::Carried().at(13);
  EXPECT_EQ(f.name, "000014_schema_update.sql");
  EXPECT_TRUE(f.content.empty());
}

// The additions: NNN_name.sql numbered 001 upwards without gaps, in name
// order, none empty; beside them the list of what the routes read.
TEST(CarriedMigrations, AdditionsNumberedInNameOrder) {
  const migrations::Image& adds = migrations::Additions();
  ASSERT_FALSE(adds.empty());
  for (size_t i = 0; i < adds.size(); ++i) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%03zu_", i + 1);
    EXPECT_TRUE(adds[i].name.starts_with(prefix)) << adds[i].name;
    EXPECT_TRUE(adds[i].name.ends_with(".sql")) << adds[i].name;
    EXPECT_FALSE(adds[i].content.empty()) << adds[i].name;
  }
  // The line breaks on both sides make this match a whole line, not part of a longer name.
  EXPECT_NE(migrations::Required().find("\ndelivery_orders.do_number_folded\n"), std::string::npos);
}

}  // namespace
