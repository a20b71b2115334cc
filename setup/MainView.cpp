/*
 * Connects the window's controls to the chooser functions, and holds the texts and preselected row
 * they produce.
 */
#include "MainView.h"

#include "sys_linux/preferredlanguage.h"

namespace setup
{

// nDefaultSelection is declared before _languageList, so its -1 is set before FillLanguageList
// writes to it; swapping the members would lose the preselection.
MainView::MainView()
	: _languageList(FillLanguageList(FindPreferredLanguage(), &nDefaultSelection))
{
}

void MainView::awakeFromNib()
{
	std::u16string prompt;
	std::u16string confirm;
	std::u16string cancel;
	if (GetGUIStrings(FindPreferredLanguage(), &prompt, &confirm, &cancel))
	{
		SetupText = std::move(prompt);
		SetupButton = std::move(confirm);
		CancelButton = std::move(cancel);
	}
	if (nDefaultSelection >= 0)
	{
		LanguageTable.selectRow(nDefaultSelection);
		// Cleared so that a second call leaves the current selection alone.
		nDefaultSelection = -1;
	}
}

void MainView::CancelClick()
{
	CancelButtonPressed();
}

void MainView::SetupClick()
{
	SetupButtonPressed();
}

void MainView::ChangeSelection(const setup::LanguageList& sender)
{
	setup::ChangeSelection(sender.selectedRow());
}

int32_t MainView::numberOfRowsInTableView(const setup::LanguageList&) const
{
	return int32_t(_languageList->size());
}

const std::u16string& MainView::objectValueForRow(const setup::LanguageList&, int32_t row) const
{
	// The row is not checked; it must be below numberOfRowsInTableView.
	return (*_languageList)[size_t(row)];
}

} // namespace setup
