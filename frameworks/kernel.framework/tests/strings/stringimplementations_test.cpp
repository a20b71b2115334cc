// The registrations of XStringImpl, CStringImpl and UnicodeUtilsImpl: each
// record holds the very functions the string layer writes into the client
// tables, under the clients' hashes, and the string interfaces' start makes
// their empty default objects.
#include <string>

#include "implementation/strings/unicodetables.h"
#include "strings/stringfixture.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo::testing
{
namespace
{

// One row ties a registration record to the client binding and the fill function it must agree
// with. The typed tables are treated as flat arrays of MethodSlot so that they can be compared by
// index, which holds only while a table consists of nothing but method slots.
struct RecordCase
{
	const char* id;
	const char* key;
	const char* name;
	UInt32 flags;
	// A function rather than a reference, so the record is fetched when the test runs and not
	// while RECORDS is initialised.
	const InterfaceImplementation& (*record)();
	const InterfaceBinding* binding;
	// Gets a plain slot array and casts it back to the typed table; the array must have room for
	// slotCount slots.
	void (*fill)(MethodSlot* table);
	Int slotCount;
};

// Each id is the client's key followed by "#1".
const RecordCase RECORDS[] = {
	{"tarvo.StringInterface#1", "tarvo.StringInterface", "XStringImpl", 0x500000, &xstring::GetStringImplementationRecord, &stringInterfaceBinding,
		[](MethodSlot* table) { xstring::FillStringTable(*reinterpret_cast<StringInterfaceTable*>(table)); },
		Int(sizeof(StringInterfaceTable) / sizeof(MethodSlot))},
	{"tarvo.CStringInterface#1", "tarvo.CStringInterface", "CStringImpl", 0x500000, &xstring::GetCStringImplementationRecord,
		&cStringInterfaceBinding, [](MethodSlot* table) { xstring::FillCStringTable(*reinterpret_cast<CStringInterfaceTable*>(table)); },
		Int(sizeof(CStringInterfaceTable) / sizeof(MethodSlot))},
	{"tarvo.UnicodeUtils#1", "tarvo.UnicodeUtils", "UnicodeUtilsImpl", 0, &xstring::GetUnicodeUtilsImplementationRecord, &unicodeUtilsBinding,
		[](MethodSlot* table) { FillUnicodeUtilsTable(*reinterpret_cast<UnicodeUtilsTable*>(table)); },
		Int(sizeof(UnicodeUtilsTable) / sizeof(MethodSlot))},
};

TEST(StringImplementations, EachRecordMatchesItsClientTableSlotBySlot)
{
	for (const RecordCase& c : RECORDS)
	{
		SCOPED_TRACE(c.id);
		const InterfaceImplementation& record = c.record();
		EXPECT_EQ(std::string(record._id.GetCString(), size_t(record._id.GetLength())), c.id);
		EXPECT_EQ(record._kind, EntityBase::KIND::INTERFACE);
		EXPECT_STREQ(record._implementationName, c.name);
		EXPECT_STREQ(record._configurationKey, c.key);
		// The mask drops the low 20 bits, so only the flags above them are compared; 0x500000 is
		// bits 20 and 22.
		EXPECT_EQ(record.GetFlags() & 0xFFF00000u, c.flags);
		// These counts are asserted because the loop below indexes the record's functions, both
		// hash lists and the expected table with the same k.
		ASSERT_EQ(record._slotCount, c.slotCount);
		ASSERT_EQ(c.binding->_slotCount, c.slotCount);
		ASSERT_NE(c.binding->_methodHashes, nullptr);
		// Zeroed first, so a slot that the fill function skips stays null and cannot match the
		// non-null function required below.
		MethodSlot expected[64]{};
		// Must come before the fill, which would otherwise write past the array.
		ASSERT_LE(c.slotCount, Int(std::size(expected)));
		c.fill(expected);
		for (Int k = 0; k < c.slotCount; ++k)
		{
			EXPECT_NE(record._functions[k], nullptr) << k;
			EXPECT_EQ(record._functions[k], expected[k]) << k;
			// Only the low 32 bits of the hashes have to agree.
			EXPECT_EQ(UInt32(record._methodHashes[k]), UInt32(c.binding->_methodHashes[k])) << k;
		}
	}
}

TEST(StringImplementations, OnlyTheStringInterfacesHaveAStart)
{
	EXPECT_NE(xstring::GetStringImplementationRecord()._start, nullptr);
	EXPECT_NE(xstring::GetCStringImplementationRecord()._start, nullptr);
	// The Unicode utilities have no default object to make or free, so both callbacks are null.
	EXPECT_EQ(xstring::GetUnicodeUtilsImplementationRecord()._start, nullptr);
	EXPECT_EQ(xstring::GetUnicodeUtilsImplementationRecord()._stop, nullptr);
}

using StringImplementationStart = StringFixture;

TEST_F(StringImplementationStart, StartMakesTheEmptyDefaultsAndStopFreesThem)
{
	// Works on a copy, because the test and _stop write _startValue and the registered record must
	// stay as it is.
	InterfaceImplementation string = xstring::GetStringImplementationRecord();
	const InterfaceStart stringStart = string._start(&string);
	ASSERT_EQ(stringStart._error, nullptr);
	ASSERT_NE(stringStart._value, nullptr);
	// The start also makes its object the string layer's current default, not just its return
	// value.
	EXPECT_EQ(xstring::GetDefaultString(), stringStart._value);
	EXPECT_EQ(stringInterfaceTable.GetLength(static_cast<const String*>(stringStart._value)), 0);
	// Even the empty String has a character size; it starts with one-byte characters.
	EXPECT_EQ(stringInterfaceTable.GetCharacterSize(static_cast<const String*>(stringStart._value)), 1);

	InterfaceImplementation cstring = xstring::GetCStringImplementationRecord();
	const InterfaceStart cstringStart = cstring._start(&cstring);
	ASSERT_EQ(cstringStart._error, nullptr);
	ASSERT_NE(cstringStart._value, nullptr);
	EXPECT_EQ(cstringInterfaceTable.GetLength(static_cast<const CString*>(cstringStart._value)), 0);

	// The start only returns its object. The caller stores it in _startValue, where _stop looks
	// for what to free.
	string._startValue = stringStart._value;
	cstring._startValue = cstringStart._value;
	string._stop(&string);
	cstring._stop(&cstring);
	// The cleared value is what makes a second stop harmless.
	EXPECT_EQ(string._startValue, nullptr);
	EXPECT_EQ(cstring._startValue, nullptr);
	// Stopping twice frees nothing twice.
	string._stop(&string);
	cstring._stop(&cstring);
}

} // namespace
} // namespace tarvo::testing
