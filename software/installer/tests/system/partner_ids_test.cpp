#include <gtest/gtest.h>

#include "system/PartnerIds.h"

// The identifiers the file name carries, as the distribution table lists them.
TEST(PartnerIds, FollowTheFileNameTable) {
  struct Case {
    const char* file_name;
    const char* partner;
    const char* campaign;
  };
  const Case cases[] = {
      {"Zelvon.exe", "", ""},
      {"Zelvon_1234.exe", "1234", ""},
      {"Zelvon_1234_56.exe", "1234", "56"},
      {"Zelvon__56.exe", "", "56"},
      {"Zelvon_1234__56.exe", "", "56"},
      {"Zelvon_1234_56 (1).exe", "1234", "56"},
      {"Zelvon_12a_5b.exe", "12", "5"},
      {"Zelvon_x_56.exe", "", "56"},
      {"Zelvon_1_2_3.exe", "", ""},
      {"Zelvon_77", "77", ""},           // no dot: the whole name is the stem
      {"a.b_9.exe", "9", ""},            // cut at the last dot only
      {"12_34", "34", ""},               // digits before the first underscore never count
      {"Zelvon_1_2.tar.exe", "1", "2"},  // stem "Zelvon_1_2.tar": campaign "2.tar" -> "2"
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PartnerIdFromFileName(c.file_name), c.partner) << c.file_name;
    EXPECT_EQ(CampaignIdFromFileName(c.file_name), c.campaign) << c.file_name;
  }
}

// The running executable's own name is what the public functions read.
TEST(PartnerIds, ReadTheRunningExecutableName) {
  EXPECT_EQ(GetOwnExecutableName(), "system_tests");
  EXPECT_EQ(GetPartnerId(), "");
  EXPECT_EQ(GetCampaignId(), "");
}
