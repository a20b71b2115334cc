/*
 * Checks how the view carries a choice from the preselected row to the started host, and how the
 * list moves and scrolls by itself. Constructing a MainView fills the language list and finds the
 * row to preselect, awakeFromNib puts texts and selection into the controls, and ChangeSelection
 * copies the list's row to the global nSelection, which SetupClick then uses. Starts and ends are
 * recorded rather than carried out, so a test can go on after them.
 */
#include <gtest/gtest.h>

#include <string>

#include "MainView.h"
#include "setupfixture.h"

namespace setup::testing
{
namespace
{

class MainViewTest : public ChooserTest
{
protected:
	MainViewTest()
	{
		AddLanguage("lang0001de", "Deutsch");
		AddLanguage("lang0002us", "English");
		AddLanguage("lang0003fr", "Fran\\u00e7ais");
		InitAtFolder();
	}
};

TEST_F(MainViewTest, AwakeSetsBuiltInTextsThenSelectsThePreselectedRow)
{
	// The variable must be set before the view exists, because the constructor already picks the
	// row: fr_CA gives "fr", row 2.
	_environment.Set("LANG", "fr_CA.UTF-8");
	MainView view;
	EXPECT_EQ(view.nDefaultSelection, 2);
	EXPECT_EQ(nSelection, 2);
	EXPECT_EQ(view.LanguageTable.selectedRow(), -1);
	EXPECT_EQ(view.numberOfRowsInTableView(view.LanguageTable), 3);
	EXPECT_EQ(view.objectValueForRow(view.LanguageTable, 1), u"us - English");
	EXPECT_EQ(&view.LanguageList(), &*languagelist);
	view.awakeFromNib();
	EXPECT_EQ(view.SetupText, u"Veuillez s\u00e9lectionner votre langue");
	EXPECT_EQ(view.SetupButton, u"OK");
	EXPECT_EQ(view.CancelButton, u"Annuler");
	EXPECT_EQ(view.LanguageTable.selectedRow(), 2);
	// The default row is used up once the list has taken it over.
	EXPECT_EQ(view.nDefaultSelection, -1);
}

TEST_F(MainViewTest, WithoutBuiltInTextsTheWindowKeepsItsOwn)
{
	_environment.Set("LANG", "ja_JP.UTF-8");
	MainView view;
	view.awakeFromNib();
	EXPECT_EQ(view.SetupText, u"Please select your language");
	EXPECT_EQ(view.SetupButton, u"Setup");
	EXPECT_EQ(view.CancelButton, u"Cancel");
	// There is neither a ja row nor a built-in text for "ja", so the us row is chosen.
	EXPECT_EQ(view.LanguageTable.selectedRow(), 1);
}

TEST_F(MainViewTest, OnlyTheListsActionChangesTheChoiceAfterSetUp)
{
	_environment.Set("LANG", "de_DE.UTF-8");
	MainView view;
	view.awakeFromNib();
	// This moves the highlight alone; the choice stays at row 0 until the list's action runs.
	view.LanguageTable.moveSelection(1, view.numberOfRowsInTableView(view.LanguageTable));
	EXPECT_EQ(nSelection, 0);
	view.ChangeSelection(view.LanguageTable);
	EXPECT_EQ(nSelection, 1);
	view.SetupClick();
	ASSERT_EQ(g_processRecord._spawns.size(), 1u);
	EXPECT_EQ(g_processRecord._spawns[0]._argv.at(1), "-language=us");
	// Row -1 clears the choice, so the next click leaves the count at one start.
	view.LanguageTable.selectRow(-1);
	view.ChangeSelection(view.LanguageTable);
	view.SetupClick();
	EXPECT_EQ(g_processRecord._spawns.size(), 1u);
	view.CancelClick();
	EXPECT_EQ(g_processRecord._spawns.size(), 1u);
	// One end comes from the successful start and one from the cancel; the click without a choice
	// adds none.
	EXPECT_EQ(g_processRecord._ends, (std::vector<int>{0, 0}));
}

TEST(LanguageListTest, MovesTheSelectionWithinTheRows)
{
	struct Case
	{
		int32_t start;
		int32_t delta;
		int32_t count;
		int32_t expected;
	};
	// From no selection a step either way lands on row 0. Steps past an edge stop there, as 1 + 5
	// in 3 rows gives 2, and an empty list keeps -1.
	const Case cases[] = {
		{-1, 1, 3, 0}, {-1, -1, 3, 0}, {0, -1, 3, 0}, {0, 1, 3, 1}, {2, 1, 3, 2}, {-1, 1, 0, -1}, {1, 5, 3, 2},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << c.start << " " << c.delta << " " << c.count);
		LanguageList list;
		list.selectRow(c.start);
		list.moveSelection(c.delta, c.count);
		EXPECT_EQ(list.selectedRow(), c.expected);
	}
}

TEST(LanguageListTest, ScrollsToKeepTheSelectionVisible)
{
	LanguageList list;
	for (int32_t i = 0; i < 9; ++i)
		list.moveSelection(1, 20);
	list.scrollToSelection(4, 20);
	EXPECT_EQ(list.selectedRow(), 8);
	// Row 8 must be the last of 4 visible rows, so the first is 8 - 4 + 1 = 5. Selecting row 2,
	// above that, then makes row 2 the first.
	EXPECT_EQ(list.firstVisibleRow(), 5);
	list.selectRow(2);
	list.scrollToSelection(4, 20);
	EXPECT_EQ(list.firstVisibleRow(), 2);
	list.scroll(100, 4, 20);
	// The last full page of 20 rows starts at 20 - 4 = 16. When all rows fit, as 2 in 4 do, the
	// list stays at 0.
	EXPECT_EQ(list.firstVisibleRow(), 16);
	list.scroll(-100, 4, 20);
	EXPECT_EQ(list.firstVisibleRow(), 0);
	list.scroll(3, 4, 2);
	EXPECT_EQ(list.firstVisibleRow(), 0);
}

} // namespace
} // namespace setup::testing
