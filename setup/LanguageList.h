// The list view both front ends draw: its selected row and the first row it shows.
#pragma once

#include <cstdint>

namespace setup
{

class LanguageList
{
public:
	// -1 when no row is selected.
	int32_t selectedRow() const { return _selectedRow; }
	void selectRow(int32_t row) { _selectedRow = row; }
	// Moves the selection by delta rows within count rows; from no selection
	// either direction selects the first row.
	void moveSelection(int32_t delta, int32_t count);

	int32_t firstVisibleRow() const { return _firstVisibleRow; }
	// Scrolls by delta rows, keeping visibleRows of count rows filled where it can.
	void scroll(int32_t delta, int32_t visibleRows, int32_t count);
	// Scrolls as little as needed to show the selected row.
	void scrollToSelection(int32_t visibleRows, int32_t count);

private:
	int32_t _selectedRow = -1;
	int32_t _firstVisibleRow = 0;
};

} // namespace setup
