// The chooser's window model: its texts, its list and the actions of its
// controls, which both front ends show and drive.
#pragma once

#include <cstdint>
#include <string>

#include "LanguageList.h"
#include "Setup.h"

namespace setup
{

class MainView
{
public:
	// init: builds the list and its preselection.
	MainView();

	// Sets the built-in texts of the preferred language and selects the preselected row.
	void awakeFromNib();
	void CancelClick();
	void SetupClick();
	// Takes the sender's selected row as the choice.
	void ChangeSelection(const setup::LanguageList& sender);
	LanguageEntries& LanguageList() const { return *_languageList; }
	int32_t numberOfRowsInTableView(const setup::LanguageList& tableView) const;
	const std::u16string& objectValueForRow(const setup::LanguageList& tableView, int32_t row) const;
	void performClose() {}

	// The window's own texts stay unless the preferred language has built-in ones.
	std::u16string SetupButton = u"Setup";
	std::u16string CancelButton = u"Cancel";
	std::u16string SetupText = u"Please select your language";
	setup::LanguageList LanguageTable;
	int32_t nDefaultSelection = -1;

private:
	LanguageEntries* _languageList;
};

} // namespace setup
