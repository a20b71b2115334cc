/*
 * Keeps a list's selection and scroll position within its row count.
 */
#include "LanguageList.h"

#include <algorithm>

namespace setup
{

void LanguageList::moveSelection(int32_t delta, int32_t count)
{
	if (count <= 0)
		return;
	_selectedRow = _selectedRow < 0 ? 0 : std::clamp(_selectedRow + delta, 0, count - 1);
}

void LanguageList::scroll(int32_t delta, int32_t visibleRows, int32_t count)
{
	// Ten rows with four visible allow a first row up to 6; a list shorter than the view stays at
	// 0.
	const int32_t last = std::max(0, count - std::max(1, visibleRows));
	_firstVisibleRow = std::clamp(_firstVisibleRow + delta, 0, last);
}

void LanguageList::scrollToSelection(int32_t visibleRows, int32_t count)
{
	visibleRows = std::max(1, visibleRows);
	if (_selectedRow < 0)
		return;
	if (_selectedRow < _firstVisibleRow)
		_firstVisibleRow = _selectedRow;
	else if (_selectedRow >= _firstVisibleRow + visibleRows)
		_firstVisibleRow = _selectedRow - visibleRows + 1;
	// A zero delta only clamps the position, for instance after the list has shrunk.
	scroll(0, visibleRows, count);
}

} // namespace setup
