// The validations after a document that every document reader keeps.
#include "implementation/documents/readervalidations.h"

#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "tarvo/errorlocation.h"
#include "tarvo/objectbase.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

ErrorMarker ReaderValidations::Append(void* object, MemberDescription* description, Bool held)
{
	// The entry goes in before the reference is taken: if the append fails, no reference is left
	// that Release would not know of.
	if (!_entries.Append(Entry{object, description, held}))
		return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
	if (held)
		AddReference(object);
	return nullptr;
}

ErrorMarker ReaderValidations::CheckNoneSince(Int mark) const
{
	// The mark is an earlier GetCount, so entries that were already waiting then are not looked
	// at.
	for (Int i = mark; i < _entries.GetCount(); ++i)
		if (!_entries[i]._held)
			return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION,
				"Values with a validation helper cannot be set elements or map entries", {});
	return nullptr;
}

void ReaderValidations::Move(Int from, const char* begin, const char* end, Int distance)
{
	for (Int i = from; i < _entries.GetCount(); ++i)
	{
		char* object = static_cast<char*>(_entries[i]._object);
		// Held objects stay where they are when an array grows. With begin 1000, end 1100 and
		// distance 500, a value at 1040 moves to 1540, while one at 1100 stays.
		if (!_entries[i]._held && object >= begin && object < end)
			_entries[i]._object = object + distance;
	}
}

ErrorMarker ReaderValidations::Run()
{
	for (const Entry& entry : _entries)
		if (const ErrorMarker error = entry._description->ValidateValue(entry._object))
			return error;
	return nullptr;
}

void ReaderValidations::Release()
{
	for (const Entry& entry : _entries)
		if (entry._held)
			ReleaseObjectRef(entry._object);
	// Leaves the list empty, so the destructor's call after an explicit Release gives nothing back
	// twice.
	_entries.Free();
}

} // namespace tarvo
