// The values a document reader has read whose helpers want 'vali' once the
// whole document is in, in the order they finished. Values in temporaries
// must not wait (they are gone by then), and values in arrays that grow move
// with the storage; objects of classes are held, so that a reference read
// again cannot free them first.
#pragma once

#include "implementation/documents/dataformat_utility.h"
#include "tarvo/basearray.h"

namespace tarvo
{

class ReaderValidations
{
public:
	ReaderValidations() = default;
	ReaderValidations(const ReaderValidations&) = delete;
	ReaderValidations& operator=(const ReaderValidations&) = delete;
	~ReaderValidations() { Release(); }

	Int GetCount() const { return _entries.GetCount(); }
	// A held object gets a reference of its own until Release.
	[[nodiscard]] ErrorMarker Append(void* object, MemberDescription* description, Bool held);
	// Values waiting since mark, other than held objects, would be left behind in temporaries.
	[[nodiscard]] ErrorMarker CheckNoneSince(Int mark) const;
	// Entries from index from whose values lay in [begin, end) follow them by distance.
	void Move(Int from, const char* begin, const char* end, Int distance);
	// 'vali' for every entry in order; the first error ends the run.
	[[nodiscard]] ErrorMarker Run();
	void Release();

private:
	struct Entry
	{
		void* _object;
		MemberDescription* _description;
		Bool _held;
	};
	BaseArray<Entry> _entries;
};

} // namespace tarvo
