// Ids to and from Strings and CStrings.
#include "tarvo/baseref.h"
#include "tarvo/id.h"
#include "tarvo/streamconversion.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

namespace
{

// Replaces out by a new object set from the Id's text; null when either step fails.
template <typename T, typename MAKE, typename SET, typename RELEASE>
T*& SetFromId(T*& out, MAKE makeWritable, SET set, RELEASE release)
{
	T* made = nullptr;
	if (makeWritable(&made) && set(made))
	{
		release(made);
		made = nullptr;
	}
	T* const old = out;
	out = made;
	if (old)
		release(old);
	return out;
}

} // namespace

Bool Id::InitFromCString(const CString* text)
{
	if (!text)
		text = GetDefaultCString();
	return Init(text ? cstringInterfaceTable.GetCharPointer(text)._text : nullptr, true);
}

String*& Id::ToString(String*& out, const Id& id)
{
	return SetFromId(
		out, [](String** slot) { return MakeStringWritable(slot, true); },
		[&id](String* s) { return stringInterfaceTable.SetChars(s, id.GetCString(), id.GetLength(), GetUtf8Decoder()) != nullptr; },
		[](String* s) { ReleaseStringRef(s); });
}

CString*& Id::ToCString(CString*& out, const Id& id)
{
	return SetFromId(
		out, [](CString** slot) { return MakeCStringWritable(slot, true); },
		[&id](CString* s) { return cstringInterfaceTable.SetChars(s, id.GetCString(), id.GetLength()) != nullptr; }, &ReleaseCStringRef);
}

} // namespace tarvo
