// The CString record: the empty state, setting text, copies and borrowed literals.
#include <string>

#include "strings/stringfixture.h"

namespace tarvo::testing
{
namespace
{

using CStringObject = StringFixture;

// The reference added here belongs to the caller, so a test that uses this helper ends with
// ReleaseCStringRef.
CString* NewCString()
{
	CString* s = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(s);
	return s;
}

TEST_F(CStringObject, ANewCStringIsEmptyAndPointsAtItself)
{
	CString* s = NewCString();
	EXPECT_EQ(s->_storedCount, 0);
	EXPECT_EQ(s->_capacity, 0);
	// An empty record has no null text: _text points at the record itself, and GetCharPointer
	// still gives a readable "" of length 0.
	EXPECT_EQ(static_cast<void*>(s->_text), static_cast<void*>(s));
	const CharPointer text = cstringInterfaceTable.GetCharPointer(s);
	ASSERT_NE(text._text, nullptr);
	EXPECT_STREQ(text._text, "");
	EXPECT_EQ(text._length, 0);
	EXPECT_EQ(cstringInterfaceTable.GetLength(s), 0);
	ReleaseCStringRef(s);
}

TEST_F(CStringObject, SetCharsStoresTheBytesAndAZeroByte)
{
	CString* s = NewCString();
	// A count of -1 measures the text up to its zero byte. _storedCount includes that byte, so
	// "ab" gives 3. With an explicit count the zero inside "x\0y" is kept: 4 bytes are stored, and
	// GetLength gives 3.
	EXPECT_EQ(cstringInterfaceTable.SetChars(s, "ab", -1), nullptr);
	EXPECT_EQ(s->_storedCount, 3);
	EXPECT_EQ(s->_text[2], 0);
	EXPECT_EQ(std::string(cstringInterfaceTable.GetCharPointer(s)._text), "ab");
	EXPECT_EQ(cstringInterfaceTable.SetChars(s, "x\0y", 3), nullptr);
	EXPECT_EQ(s->_storedCount, 4);
	EXPECT_EQ(std::string(s->_text, 4), std::string("x\0y\0", 4));
	EXPECT_EQ(cstringInterfaceTable.GetLength(s), 3);
	// Null clears the text whatever the count says, and "" stores nothing, not even a lone zero
	// byte.
	EXPECT_EQ(cstringInterfaceTable.SetChars(s, nullptr, 5), nullptr);
	EXPECT_EQ(s->_storedCount, 0);
	EXPECT_EQ(cstringInterfaceTable.SetChars(s, "", -1), nullptr);
	EXPECT_EQ(s->_storedCount, 0);
	_allocator.FailNextAllocations(1);
	EXPECT_NE(cstringInterfaceTable.SetChars(s, "a text longer than before", -1), nullptr);
	EXPECT_EQ(s->_storedCount, 0);
	ReleaseCStringRef(s);
}

TEST_F(CStringObject, ClonesOwnTheirBytesAndAFailedCloneIsNull)
{
	static const char text[] = "literal";
	CString* literal = cstringInterfaceTable.GetLiteral(text, 7);
	CString* clone = cstringInterfaceTable.Clone(TARVO_SOURCE_LOCATION, literal);
	ASSERT_NE(clone, nullptr);
	EXPECT_NE(clone->_text, literal->_text);
	EXPECT_EQ(clone->_storedCount, 8);
	EXPECT_STREQ(clone->_text, "literal");
	cstringInterfaceTable.Free(clone);

	// One allocation is let through, so the failure strikes a later step, when part of the clone
	// already exists.
	_allocator.FailAllocationsAfter(1);
	EXPECT_EQ(cstringInterfaceTable.Clone(TARVO_SOURCE_LOCATION, literal), nullptr);
	_allocator.StopFailing();
	CString* holder = literal;
	AddReference(holder);
	_allocator.FailAllocationsAfter(1);
	// On failure the holder must still point at the literal with its reference, as
	// ReleaseCStringRef below gives that one back.
	EXPECT_EQ(MakeCStringWritable(&holder, false), nullptr);
	EXPECT_EQ(holder, literal);
	_allocator.StopFailing();
	ReleaseCStringRef(holder);
}

// Setting a borrowed literal's copy and freeing the caches never free the program's text.
TEST_F(CStringObject, BorrowedTextIsNeverFreed)
{
	static const char text[] = "borrowed";
	ASSERT_NE(cstringInterfaceTable.GetLiteral(text, 8), nullptr);
	// Counted after GetLiteral, so that only the frees of FreeStringInterfaces enter the
	// difference.
	const Int frees = _allocator.GetFreeCount();
	FreeStringInterfaces();
	// Both bucket arrays, the entry and the CString object; not the text.
	EXPECT_EQ(_allocator.GetFreeCount() - frees, 4);
	EXPECT_STREQ(text, "borrowed");
}

} // namespace
} // namespace tarvo::testing
