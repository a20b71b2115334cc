/*
 * Keeps format options in a hash map from key text to value text. Statements live in memory from
 * the system allocator, so creating one pairs placement new with an explicit destructor call and
 * Free. Lookups go by text, not by string object, and the entry under the empty key serves as the
 * default for keys that are not found.
 */
#include "tarvo/formatstatement.h"

#include <cstring>
#include <new>

#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

// A null string reads as empty text, so hash and comparison treat a null key and an empty key as
// one.
const char* KeyText(const CStringRef& key)
{
	return key.Get() ? cstringInterfaceTable.GetCharPointer(key.Get())._text : "";
}

// A new empty statement, or null after the stop.
FormatStatement* AllocateStatement()
{
	void* memory = systemMethodTable.Alloc(Int(sizeof(FormatStatement)), TARVO_SOURCE_LOCATION);
	if (!memory)
	{
		ReportErrorStop(CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), TARVO_SOURCE_LOCATION);
		return nullptr;
	}
	return new (memory) FormatStatement();
}

void FreeStatement(FormatStatement* statement)
{
	if (!statement)
		return;
	statement->~FormatStatement();
	systemMethodTable.Free(statement);
}

} // namespace

// The byte is made unsigned first, so characters above 127 hash alike whether char is signed or
// not. "ab" gives 97 * 31 + 98 = 3105.
UInt FormatKeyHash::Hash(const char* text)
{
	UInt h = 0;
	if (text)
		for (const char* c = text; *c; ++c)
			h = h * 31 + UInt(static_cast<unsigned char>(*c));
	return h;
}

UInt FormatKeyHash::Hash(const CStringRef& key)
{
	return Hash(KeyText(key));
}

Bool FormatKeyEqual::Equal(const CStringRef& a, const char* text)
{
	const char* own = KeyText(a);
	return own == text || strcmp(own, text ? text : "") == 0;
}

Bool FormatKeyEqual::Equal(const CStringRef& a, const CStringRef& b)
{
	return Equal(a, KeyText(b));
}

void FormatStatement::Create(FormatStatement*& out)
{
	out = AllocateStatement();
}

void FormatStatement::Free(FormatStatement*& statement)
{
	FreeStatement(statement);
	statement = nullptr;
}

FormatStatement*& FormatStatement::CopyFrom(FormatStatement*& dst, const FormatStatement* src)
{
	// Must come before the old dst is freed, since src would be freed with it.
	if (dst == src)
		return dst;
	FreeStatement(dst);
	dst = nullptr;
	if (!src)
		return dst;
	dst = AllocateStatement();
	if (!dst)
		return dst;
	for (auto& node : const_cast<Map&>(src->_map))
	{
		Bool created = false;
		const Map::InsertResult inserted = dst->_map.FindOrInsert(CStringRef(node.GetKey().Get()), created);
		if (!inserted._node)
		{
			// The error stays with the thread; the copy keeps the options made so far.
			static_cast<void>(CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY));
			break;
		}
		// The entry takes a reference to the value string, not a copy of its text.
		inserted._node->GetValue() = node.GetValue();
	}
	return dst;
}

CString*& FormatStatement::Get(CString*& out, const FormatStatement* statement, const char* key)
{
	CString* found = nullptr;
	if (statement)
	{
		const Map::Node* node = statement->_map.Find(key ? key : "");
		if (!node)
			node = statement->_map.Find("");
		if (node)
			found = node->GetValue().Get();
	}
	// The new reference is added before the old one is released: out may already hold the found
	// string, and its last reference.
	if (found)
		AddReference(found);
	CString* const old = out;
	out = found;
	if (old)
		ReleaseCStringRef(old);
	return out;
}

ErrorMarker FormatStatement::Set(FormatStatement* statement, const char* key, CString* value)
{
	if (!statement)
		return nullptr;
	// The key is complete before the map is touched, so a failure up to here leaves the statement
	// as it was.
	CStringRef keyString;
	CString* const made = MakeCStringWritable(keyString.GetSlot(), true);
	if (!made)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	if (ErrorMarker error = cstringInterfaceTable.SetChars(made, key, -1))
		return error;
	// Not read afterwards: a new entry and an existing one both take the value below.
	Bool created = false;
	const Map::InsertResult inserted = statement->_map.FindOrInsert(std::move(keyString), created);
	if (!inserted._node)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	inserted._node->GetValue() = CStringRef(value);
	return nullptr;
}

} // namespace tarvo
