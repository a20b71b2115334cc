// The CString object: creation, copies, setting the text and its C pointer.
#include <cstring>

#include "implementation/kernelmodule.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Char EMPTY_C_TEXT[1] = {0};

Bool IsBorrowed(const CString* s)
{
	return s->_capacity == CString::BORROWED || s->_capacity == CString::BORROWED_TOO;
}

void MakeEmpty(CString* s)
{
	s->_text = reinterpret_cast<Char*>(s);
	s->_storedCount = 0;
	s->_capacity = 0;
}

void DestroyCString(void* object)
{
	auto* s = static_cast<CString*>(object);
	if (s->_capacity > 0 && !IsBorrowed(s))
		systemMethodTable.Free(s->_text);
	MakeEmpty(s);
}

// Storage of at least `stored` bytes, the stored bytes kept; false when out of memory.
Bool EnsureStorage(CString* s, Int stored)
{
	if (s->_capacity >= stored && !IsBorrowed(s))
		return true;
	const Bool owned = s->_capacity > 0 && !IsBorrowed(s);
	void* block = owned ? systemMethodTable.Realloc(s->_text, stored, TARVO_SOURCE_LOCATION)
						: systemMethodTable.Alloc(stored, TARVO_SOURCE_LOCATION);
	if (!block)
		return false;
	if (!owned && s->_storedCount > 0)
		memcpy(block, s->_text, size_t(s->_storedCount < stored ? s->_storedCount : stored));
	s->_text = static_cast<Char*>(block);
	s->_capacity = stored;
	return true;
}

} // namespace

void FreeCString(CString* s)
{
	systemMethodTable.FreeObject(s, &DestroyCString);
}

Int GetCStringLength(const CString* s)
{
	return s && s->_storedCount > 0 ? s->_storedCount - 1 : 0;
}

CString* CreateCString(const SourceLocation* location)
{
	auto* s = static_cast<CString*>(systemMethodTable.Alloc(Int(sizeof(CString)), location));
	if (s)
		MakeEmpty(s);
	return s;
}

// A copy that cannot hold the text is freed: an empty copy would pass for the original.
CString* CloneCString(const SourceLocation* location, const CString* source)
{
	CString* s = CreateCString(location);
	if (!s || source->_storedCount == 0)
		return s;
	void* block = systemMethodTable.Alloc(source->_storedCount, TARVO_SOURCE_LOCATION);
	if (!block)
	{
		// The error stays with the thread; the null copy tells the caller.
		static_cast<void>(CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY));
		systemMethodTable.Free(s);
		return nullptr;
	}
	memcpy(block, source->_text, size_t(source->_storedCount));
	s->_text = static_cast<Char*>(block);
	s->_storedCount = source->_storedCount;
	s->_capacity = source->_storedCount;
	return s;
}

ErrorMarker SetCStringChars(CString* s, const Char* text, Int length)
{
	s->_storedCount = 0;
	length = xstring::TextLength(text, length);
	if (length == 0)
		return nullptr;
	if (!EnsureStorage(s, length + 1))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	memcpy(s->_text, text, size_t(length));
	s->_text[length] = 0;
	s->_storedCount = length + 1;
	return nullptr;
}

CharPointer GetCStringCharPointer(const CString* s)
{
	if (!s || s->_storedCount <= 1)
		return {EMPTY_C_TEXT, 0};
	return {s->_text, s->_storedCount - 1};
}

} // namespace tarvo
