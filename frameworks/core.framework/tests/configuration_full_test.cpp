// The program's own table, filled to its end: a separate program, because the
// declarations cannot be taken back.
#include <gtest/gtest.h>

#include <deque>

#include "tarvo/configuration.h"

namespace tarvo
{
namespace
{

TEST(GlobalConfigurationTableTest, The257thDeclarationIsNotRecorded)
{
	std::deque<Bool> fillers;
	while (configurationTable.GetCount() < ConfigurationTable::CAPACITY)
	{
		fillers.push_back(false);
		fillers.back() = DeclareConfigBool("g_filler", &fillers.back(), false, 0, "");
	}
	Bool flag = false;
	Int count = 0;
	String* text = nullptr;
	EXPECT_TRUE(DeclareConfigBool("g_late", &flag, true, 1, "late"));
	EXPECT_TRUE(flag);
	EXPECT_EQ(DeclareConfigInt("g_lateCount", &count, 5, 0, 10, 1, "late"), 5);
	EXPECT_EQ(count, 5);
	EXPECT_TRUE(DeclareConfigString("g_lateText", &text, "late", 1, "late"));
	EXPECT_EQ(text, nullptr);
	EXPECT_EQ(configurationTable.GetCount(), ConfigurationTable::CAPACITY);
	for (Int i = 0; i < configurationTable.GetCount(); ++i)
		EXPECT_STRNE(configurationTable.GetEntry(i)._name, "g_late");
}

} // namespace
} // namespace tarvo
