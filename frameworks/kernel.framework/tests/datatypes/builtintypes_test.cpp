// The built-in records and their operation sets: layout and flags in
// registration order, hashes, equality and order, texts, serialisation,
// resource tags, creation, reference release and the value-owning types.
#include <bit>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <tuple>

#include "datatypes/builtintypesfixture.h"
#include "datatypes/recordingserializer.h"
#include "datatypedoubles.h"
#include "implementation/strings/unicodetables.h"
#include "interfaceobject.h"
#include "tarvo/bytesvalue.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/countedblock.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/datatypelib.h"
#include "tarvo/parametrictype.h"
#include "tarvo/system.h"
#include "tarvo/textresult.h"
#include "tarvo/timevalue.h"
#include "tarvo/universaldatetime.h"

namespace tarvo::testing
{
namespace
{

// Checks the built-in type records mostly through their own operation slots: a test finds a record
// by index, enum or name and calls `_operations` with that record and raw pointers to values. The
// value's C++ type must therefore have the layout of the record, as the compiler cannot check it.
// Errors raised on the way are read from `made`, which a test clears before the call it examines,
// and allocations go through the counting `_allocator`, which can be told to fail. Tests that
// replace global state, such as system methods, the time zone or the Unicode setting, save it
// first and put it back.
class BuiltinTypesTest : public BuiltinTypesFixture
{
protected:
	// A new CString of the text; the statement takes it over.
	static CString* MakeCText(const char* text)
	{
		// Callers hand the result straight to FormatStatement::Set and don't free it themselves.
		CString* s = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
		EXPECT_EQ(cstringInterfaceTable.SetChars(s, text, Int(strlen(text))), nullptr);
		return s;
	}
};

TEST_F(BuiltinTypesTest, RecordsInRegistrationOrderWithTheirLayoutAndFlags)
{
	struct Row
	{
		const char* _name;
		Int _size;
		Int _alignment;
		UInt _flags;
	};
	constexpr UInt I = 0x7ac000000000000, F = 0x7b4000000000000, P = 0x280000000000010;
	// The position of a row is the index given to GetBuiltinDataType, so a new type has to be
	// entered at its registration index; anywhere else it shifts the rows behind it and they fail
	// too.
	const Row rows[BUILTIN_TYPE_COUNT] = {{"tarvo.Utf16Char", 2, 2, I}, {"tarvo.Utf32Char", 4, 4, I}, {"tarvo.IDENT_VOID", 1, 1, 0x320000000000000},
		{"tarvo.Id", 16, 8, 0}, {"tarvo.InternedId", 8, 8, 0x720000000000000}, {"tarvo.Data", 16, 8, 0x8}, {"tarvo.ConstDataPtr", 16, 8, P},
		{"tarvo.DataPtr", 16, 8, P}, {"tarvo.MoveDataPtr", 16, 8, P}, {"tarvo.ForwardingDataPtr", 24, 8, P}, {"tarvo.Char", 1, 1, I},
		{"tarvo.UChar", 1, 1, I}, {"tarvo.Int16", 2, 2, I}, {"tarvo.Int32", 4, 4, I}, {"tarvo.Int64", 8, 8, I}, {"tarvo.Int", 8, 8, I},
		{"tarvo.UInt16", 2, 2, I}, {"tarvo.UInt32", 4, 4, I}, {"tarvo.UInt64", 8, 8, I}, {"tarvo.UInt", 8, 8, I}, {"tarvo.Float32", 4, 4, F},
		{"tarvo.Float64", 8, 8, F}, {"tarvo.Float", 8, 8, F}, {"tarvo.TimeValue", 8, 8, 0x120000000000000},
		{"tarvo.BytesValue", 8, 8, 0x120000000000000}, {"tarvo.Bool", 1, 1, I}, {"tarvo.DelegateBase", 64, 8, 0},
		{"tarvo.UniversalDateTime", 8, 8, 0x320000000000000}, {"tarvo.SourceLocation", 24, 8, 0x300000000000000},
		{"tarvo.Member", 24, 8, 0x40000}, {"tarvo.UnitType", 1, 1, 0x320000000000000}};
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
	{
		const DataType* record = GetBuiltinDataType(i);
		SCOPED_TRACE(rows[i]._name);
		EXPECT_STREQ(record->GetId().GetCString(), rows[i]._name);
		// EXPECT_STREQ above compares only characters. Comparing the words as well ties the record
		// to the same literal representation that Id makes from the table's name.
		EXPECT_EQ(record->GetId().GetWord(), Id(rows[i]._name).GetWord()) << "a literal name, not a heap copy";
		EXPECT_EQ(record->_size, rows[i]._size);
		EXPECT_EQ(record->_alignment, rows[i]._alignment);
		EXPECT_EQ(record->_flags, rows[i]._flags);
		EXPECT_EQ(record->_underlying, nullptr);
		EXPECT_EQ(record->_conversions._count, 0);
	}
}

TEST_F(BuiltinTypesTest, FixedRecordsAndTheirOddSizes)
{
	struct Row
	{
		FIXEDTYPE _which;
		const char* _name;
		Int _size;
		Int _alignment;
		UInt _flags;
	};
	// These records are looked up by enum value, so unlike the table of built-in types the order
	// of the rows doesn't matter. Size and alignment are independent here: "GenericArithmetic" has
	// size 1 with alignment 0.
	const Row rows[] = {{FIXEDTYPE::DATATYPE, "tarvo.DataType", 8, 8, 0x7a4000000000000}, {FIXEDTYPE::VOID, "void", 0, 0, 0x20000000000001},
		{FIXEDTYPE::NULLPTR, "std::nullptr_t", 8, 8, 0x20000000000000}, {FIXEDTYPE::GENERIC, "Generic", 0, 0, 0x20000000000002},
		{FIXEDTYPE::GENERIC_ARITHMETIC, "GenericArithmetic", 1, 0, 0x20000000000004},
		{FIXEDTYPE::PARAMETRIC_TYPE, "tarvo.ParametricType", 8, 8, 0x420000000000000}};
	for (const Row& row : rows)
	{
		const DataType* record = GetFixedDataType(row._which);
		EXPECT_STREQ(record->GetId().GetCString(), row._name);
		EXPECT_EQ(record->_size, row._size) << row._name;
		EXPECT_EQ(record->_alignment, row._alignment) << row._name;
		EXPECT_EQ(record->_flags, row._flags) << row._name;
	}
	// The record type is what the core registers data types as.
	EXPECT_EQ(GetDeclaredType(dataTypeDataType), GetFixedDataType(FIXEDTYPE::DATATYPE));
}

TEST_F(BuiltinTypesTest, AliasesAreOwnRecordsWithTheSameOperations)
{
	const std::pair<const char*, const char*> aliases[] = {{"tarvo.Int", "tarvo.Int64"}, {"tarvo.UInt", "tarvo.UInt64"}, {"tarvo.Float", "tarvo.Float64"}};
	for (const auto& [alias, original] : aliases)
	{
		const DataType* a = Type(alias);
		const DataType* o = Type(original);
		EXPECT_NE(a, o);
		EXPECT_EQ(a->_size, o->_size);
		// The whole operation set is compared as bytes, so a slot that differs in only one
		// function is enough to fail.
		EXPECT_EQ(memcmp(&a->_operations, &o->_operations, sizeof(DataTypeOperations)), 0) << alias;
		// Equal size and equal operations don't make two types match: "tarvo.Int" and
		// "tarvo.Int64" stay distinct for DataTypesMatch, so code that expects one must not be
		// handed the other's record.
		EXPECT_FALSE(DataTypesMatch(a, o)) << alias;
	}
}

// Takes the value by copy so that a literal can be passed and still has an address for the slot.
// Callers with plain numbers spell out T, because a bare -1 would be deduced as a four-byte int
// while the "tarvo.Int16" record describes two bytes.
template <typename T>
UInt Hash(const DataType* type, T value)
{
	return type->_operations.GetHashCode(type, &value);
}

TEST_F(BuiltinTypesTest, HashesMixTheValueBits)
{
	EXPECT_EQ(Hash<Int16>(Type("tarvo.Int16"), -1), 4059098911u);
	EXPECT_EQ(Hash<Int16>(Type("tarvo.Int16"), -1), 0xF1F0EF1Fu);
	// The same sixteen bits as Int16 -1 above, but zero-extended: 65535 gives 61936, whereas -1 is
	// widened with its sign first and gives 4059098911.
	EXPECT_EQ(Hash<UInt16>(Type("tarvo.UInt16"), 65535), 61936u);
	EXPECT_EQ(Hash<UInt16>(Type("tarvo.Utf16Char"), 65535), 61936u);
	EXPECT_EQ(Hash<UChar>(Type("tarvo.UChar"), 255), 241u);
	EXPECT_NE(Hash<Char>(Type("tarvo.Char"), Char(-1)), 241u) << "signed characters are widened with their sign";
	EXPECT_EQ(Hash<Int32>(Type("tarvo.Int32"), 1000000), 1026074u);
	EXPECT_EQ(Hash<Int32>(Type("tarvo.Int32"), 1), 1u);
	// At 64 bits the upper half takes part as well, so -1 gives a different value here than the
	// Int16 -1 did. The alias "tarvo.Int" has to follow, as it shares the operations.
	EXPECT_EQ(Hash<Int>(Type("tarvo.Int64"), -1), 0xF1F0EF1F0E0F10E0u);
	EXPECT_EQ(Hash<Int>(Type("tarvo.Int"), -1), 0xF1F0EF1F0E0F10E0u);
	EXPECT_EQ(Hash<UInt8>(Type("tarvo.Bool"), 1), 1u);
	EXPECT_EQ(Hash<UInt8>(Type("tarvo.Bool"), 0), 0u);
	EXPECT_EQ(Hash<Float64>(Type("tarvo.Float64"), 1.0), 0x3C7324C9327324C9u);
	EXPECT_EQ(Hash<Float64>(Type("tarvo.Float64"), 0.0), 0u);
	// 0.0 and -0.0 differ in the sign bit alone. The hash is taken over the bits and not over the
	// numeric value, so the two results differ.
	EXPECT_EQ(Hash<Float64>(Type("tarvo.Float64"), -0.0), 0x8908989089089890u);
	// The expected value is built from the 32-bit pattern of 1.0f, which shows that a Float32 is
	// hashed at its own width and isn't converted to Float64 first.
	EXPECT_EQ(Hash<Float32>(Type("tarvo.Float32"), 1.0f), MixHashBits(std::bit_cast<UInt32>(1.0f)));
}

TEST_F(BuiltinTypesTest, IdHashIsItsWordForLiteralsAndHeapCopies)
{
	const DataType* type = Type("tarvo.Id");
	Id heap;
	// The second argument asks for an own copy of the text, which IsCounted confirms. Without that
	// check the comparisons below could be running literal against literal.
	ASSERT_TRUE(heap.Init("tarvo.Int32", true));
	EXPECT_TRUE(heap.IsCounted());
	EXPECT_EQ(Hash(type, Id("tarvo.Int32")), 0x00B33FEC3244059Eu);
	EXPECT_EQ(type->_operations.GetHashCode(type, &heap), 0x00B33FEC3244059Eu);
	EXPECT_EQ(Hash(type, Id()), 0u);
	EXPECT_TRUE(type->_operations.IsEqual(type, &heap, &heap, 0));
	const Id literal("tarvo.Int32");
	// Both modes must give the same answer: a literal and a heap copy of one name are equal, and
	// two different names are not.
	for (Int32 mode : {0, 1})
	{
		EXPECT_TRUE(type->_operations.IsEqual(type, &literal, &heap, mode)) << mode;
		EXPECT_FALSE(type->_operations.IsEqual(type, &literal, &GetBuiltinDataType(0)->GetId(), mode)) << mode;
	}
	EXPECT_EQ(type->_operations.Compare(type, &literal, &heap), 0);
	// An empty Id sorts before a named one, and swapping the arguments has to flip the sign.
	const Id empty;
	EXPECT_EQ(type->_operations.Compare(type, &empty, &literal), -1);
	EXPECT_EQ(type->_operations.Compare(type, &literal, &empty), 1);
}

// Both operands share one T, so mixed literals such as 0xffff and 1 need it spelled out. The
// result is the slot's raw Int32, which lets callers check the exact values -1, 0 and 1.
template <typename T>
Int32 Order(const char* name, T a, T b)
{
	const DataType* type = BuiltinTypesFixture::Type(name);
	return type->_operations.Compare(type, &a, &b);
}

template <typename T>
Bool Equal(const char* name, T a, T b)
{
	const DataType* type = BuiltinTypesFixture::Type(name);
	return type->_operations.IsEqual(type, &a, &b, 0);
}

TEST_F(BuiltinTypesTest, EqualityAndOrderOfPlainValues)
{
	EXPECT_TRUE(Equal("tarvo.Float64", 0.0, -0.0));
	EXPECT_EQ(Order("tarvo.Float64", 0.0, -0.0), 0);
	// A NaN is neither less nor greater than 1.0, so Compare answers 0. A result of 0 therefore
	// doesn't imply equality for floating-point values; IsEqual has to be asked for that.
	EXPECT_EQ(Order("tarvo.Float64", std::nan(""), 1.0), 0);
	// IEEE equality: a NaN equals nothing, though it is not ordered.
	EXPECT_FALSE(Equal("tarvo.Float64", std::nan(""), std::nan("")));
	EXPECT_FALSE(Equal("tarvo.Float32", std::nanf(""), 1.0f));
	EXPECT_EQ(Order("tarvo.Float64", 1.0, 2.0), -1);
	// The next rows fix the signedness of the comparison. 0xffff as UInt16 is 65535 and sorts
	// after 1, while the same bits as Int16 are -1 and sort before it. Instants compare unsigned
	// and byte counts signed.
	EXPECT_EQ(Order<UInt16>("tarvo.UInt16", 0xffff, 1), 1);
	EXPECT_EQ(Order<Int16>("tarvo.Int16", -1, 1), -1);
	EXPECT_EQ(Order<UChar>("tarvo.UChar", 0xff, 1), 1);
	EXPECT_EQ(Order<Char>("tarvo.Char", Char(-1), 1), -1);
	EXPECT_EQ(Order<UInt>("tarvo.UniversalDateTime", ~UInt(0), 1), 1);
	EXPECT_EQ(Order<Int>("tarvo.BytesValue", -1, 1), -1);
	// Any nonzero byte prints as "true", yet 2 and 1 are unequal here, since equality looks at the
	// stored byte and not at the truth value.
	EXPECT_FALSE(Equal<UInt8>("tarvo.Bool", 2, 1)) << "byte equality";
	const DataType* a = Type("tarvo.Int32");
	const DataType* b = Type("tarvo.Float64");
	// The value of a "tarvo.DataType" is a record pointer and is ordered by address. Where the
	// records lie isn't fixed, so the expected sign is worked out at run time.
	EXPECT_EQ(Order<const DataType*>("tarvo.DataType", a, b), reinterpret_cast<UInt>(a) < reinterpret_cast<UInt>(b) ? -1 : 1);
}

TEST_F(BuiltinTypesTest, SourceLocationsOrderOnlyWhenBothWordsAgree)
{
	// Two neighbouring elements of one array give two file pointers whose order the language
	// guarantees, &files[0] below &files[1]. Separate string literals would have no dependable
	// order.
	static const char files[2] = {};
	const SourceLocation lowFileHighLine{&files[0], 90, nullptr};
	const SourceLocation highFileLowLine{&files[1], 10, nullptr};
	const SourceLocation highBoth{&files[1], 95, nullptr};
	EXPECT_EQ(Order("tarvo.SourceLocation", lowFileHighLine, highFileLowLine), 0);
	EXPECT_EQ(Order("tarvo.SourceLocation", highFileLowLine, lowFileHighLine), 0);
	EXPECT_EQ(Order("tarvo.SourceLocation", lowFileHighLine, highBoth), -1);
	EXPECT_EQ(Order("tarvo.SourceLocation", highBoth, lowFileHighLine), 1);
	// The third field takes no part in equality: "other" against null still compares equal, while
	// a line that is off by one does not.
	EXPECT_TRUE(Equal("tarvo.SourceLocation", lowFileHighLine, SourceLocation{&files[0], 90, "other"}));
	EXPECT_FALSE(Equal("tarvo.SourceLocation", lowFileHighLine, SourceLocation{&files[0], 91, nullptr}));
}

TEST_F(BuiltinTypesTest, DataOrdersEmptyFirstThenByTypeName)
{
	const DataType* type = Type("tarvo.Data");
	Data empty, integer, floating;
	const Int32 i = 7;
	const Float64 f = 1.0;
	ASSERT_EQ(integer.Set(Type("tarvo.Int32"), &i), nullptr);
	ASSERT_EQ(floating.Set(Type("tarvo.Float64"), &f), nullptr);
	EXPECT_EQ(type->_operations.Compare(type, &empty, &integer), -1);
	EXPECT_EQ(type->_operations.Compare(type, &integer, &empty), 1);
	EXPECT_EQ(type->_operations.Compare(type, &empty, &empty), 0);
	EXPECT_EQ(type->_operations.Compare(type, &floating, &integer), -1) << "\"tarvo.Float64\" before \"tarvo.Int32\"";
	EXPECT_EQ(type->_operations.Compare(type, &integer, &floating), 1);
	EXPECT_FALSE(type->_operations.IsEqual(type, &integer, &floating, 0));
	EXPECT_FALSE(type->_operations.IsEqual(type, &integer, &empty, 0));
	EXPECT_TRUE(type->_operations.IsEqual(type, &empty, &empty, 0));
	Data copy;
	// Copies through the record's slot into an empty Data, after which the copy must equal its
	// source and hash like the Int32 it holds: 7 gives 7.
	ASSERT_EQ(type->_operations.CopyFrom(type, &copy, &integer, 1), nullptr);
	EXPECT_TRUE(type->_operations.IsEqual(type, &copy, &integer, 1));
	EXPECT_EQ(type->_operations.GetHashCode(type, &copy), 7u);
	EXPECT_EQ(type->_operations.GetHashCode(type, &empty), 0u);
}

TEST_F(BuiltinTypesTest, TextsOfTheValues)
{
	const UInt8 yes = 1, odd = 7, no = 0;
	EXPECT_EQ(Text(Type("tarvo.Bool"), &yes), "true");
	EXPECT_EQ(Text(Type("tarvo.Bool"), &odd), "true");
	EXPECT_EQ(Text(Type("tarvo.Bool"), &no), "false");
	const Char a = 65;
	EXPECT_EQ(Text(Type("tarvo.Char"), &a), "A");
	FormatStatement* statement = nullptr;
	// A statement without entries already changes the result: with none the Char 65 prints as the
	// letter "A", with an empty one as the number "65".
	FormatStatement::Create(statement);
	ASSERT_NE(statement, nullptr);
	EXPECT_EQ(Text(Type("tarvo.Char"), &a, &statement), "65");
	FormatStatement::Free(statement);
	const Int32 minus = -12;
	EXPECT_EQ(Text(Type("tarvo.Int32"), &minus), "-12");
	const UInt16 unit = 0xffff;
	EXPECT_EQ(Text(Type("tarvo.Utf16Char"), &unit), "65535");
	const Float64 half = 0.5;
	EXPECT_EQ(Text(Type("tarvo.Float64"), &half), "0.5");
	const Data empty;
	EXPECT_EQ(Text(Type("tarvo.Data"), &empty), "nulldata");
	const DataType* none = nullptr;
	const DataType* int32 = Type("tarvo.Int32");
	EXPECT_EQ(Text(Type("tarvo.DataType"), &none), "nullptr");
	EXPECT_EQ(Text(Type("tarvo.DataType"), &int32), "tarvo.Int32");
	const UInt8 byte = 0;
	EXPECT_EQ(Text(Type("tarvo.IDENT_VOID"), &byte), "IDENT_VOID");
	EXPECT_EQ(Text(Type("tarvo.UnitType"), &byte), "");
	// Types without a value print their name and must not read through the value pointer, which is
	// null here.
	EXPECT_EQ(Text(Type("void"), nullptr), "void");
	EXPECT_EQ(Text(Type("Generic"), nullptr), "Generic");
	EXPECT_EQ(Text(Type("GenericArithmetic"), nullptr), "Generic");
	const UInt null = 0;
	EXPECT_EQ(Text(Type("std::nullptr_t"), &null), "std::nullptr_t");
	const Member member{int32, Id("x")};
	EXPECT_EQ(Text(Type("tarvo.Member"), &member), "tarvo.Int32 x");
	const Id id("tarvo.Name");
	EXPECT_EQ(Text(Type("tarvo.Id"), &id), "tarvo.Name");
	// A data pointer prints what it points at, using the type stored beside the address, so this
	// one gives the text of the Int32 -12. DataPtr holds a mutable address, hence the const_cast.
	const DataPtr pointer{int32, const_cast<Int32*>(&minus)};
	EXPECT_EQ(Text(Type("tarvo.DataPtr"), &pointer), "-12");
	// A known type doesn't help when the address is null: the text is "nulldata", as for an empty
	// Data. A DataPtr can be passed to the "tarvo.ConstDataPtr" record because the code treats
	// both as a 16-byte pair of type and address.
	const DataPtr unset{int32, nullptr};
	EXPECT_EQ(Text(Type("tarvo.ConstDataPtr"), &unset), "nulldata");
}

TEST_F(BuiltinTypesTest, CalendarInstantsPrintAsUtc)
{
	const DataType* type = Type("tarvo.UniversalDateTime");
	// 1700000000 seconds are 19675 full days and 80000 seconds; the days lead to 2023-11-14 and
	// the rest is 22 h 13 min 20 s.
	const UInt epoch = 0, later = 1700000000;
	EXPECT_EQ(Text(type, &epoch), "1970-01-01 00:00:00");
	EXPECT_EQ(Text(type, &later), "2023-11-14 22:13:20");
	FormatStatement* statement = nullptr;
	FormatStatement::Create(statement);
	ASSERT_NE(statement, nullptr);
	ASSERT_EQ(FormatStatement::Set(statement, "Format", MakeCText("%Y")), nullptr);
	EXPECT_EQ(Text(type, &epoch, &statement), "1970");
	// The letters have no percent sign, so each would be copied as it is and the text would be 100
	// characters long. Setting the key again also replaces the "%Y" from above.
	ASSERT_EQ(FormatStatement::Set(statement, "Format", MakeCText(std::string(100, 'Y').c_str())), nullptr);
	EXPECT_EQ(Text(type, &epoch, &statement), "") << "a format longer than any text";
	FormatStatement::Free(statement);
}

// The instant's own text, through the '@' formatting as a placeholder prints it.
String*& InstantText(String*& out, const void* value, const FormatStatement* const* statement)
{
	return UniversalDateTime::ToString(out, *static_cast<const UniversalDateTime*>(value), statement);
}

TEST_F(BuiltinTypesTest, CalendarInstantsThroughTheFormatText)
{
	const UniversalDateTime epoch = UniversalDateTime::FromUnixTimestamp(0);
	// An entry without a key, "@{%Y}", works like "Format:%Y". Only the first colon separates the
	// key, so "%H:%M:%S" keeps its own colons. Characters outside ASCII and the text around the
	// placeholder come through unchanged.
	const std::pair<std::u32string, std::u32string> rows[] = {{U"@", U"1970-01-01 00:00:00"}, {U"@{Format:%Y}", U"1970"},
		{U"@{Format:%H:%M:%S}", U"00:00:00"}, {U"@{%Y}", U"1970"}, {U"@{Format:%Y\u5e74}", U"1970\u5e74"},
		{U"<@{Format:%d.%m.}>", U"<01.01.>"}};
	for (const auto& [format, expected] : rows)
	{
		// FormatString works in place: `text` carries the format in and the finished text out, so
		// there is just one string to release.
		String* text = Make(format);
		const void* values[] = {&epoch};
		const ToStringFunction functions[] = {&InstantText};
		stringConversionTable.FormatString(text, 1, values, functions);
		ASSERT_NE(text, nullptr);
		EXPECT_EQ(Chars(text), expected);
		Release(text);
	}
}

TEST_F(BuiltinTypesTest, UtcTextsOfInstants)
{
	struct Row
	{
		Int seconds;
		const char* format;
		const char* text;
	};
	// 951782400 is day 11016, the leap day of 2000, and -1 is the second before the epoch. The
	// largest timestamp has no printable date and gives an empty text. In the last row each "%Y"
	// grows into four digits, so the result is twice as long as the format and doesn't fit.
	const Row rows[] = {
		{0, nullptr, "1970-01-01 00:00:00"},
		{951782400, nullptr, "2000-02-29 00:00:00"},
		{-1, nullptr, "1969-12-31 23:59:59"},
		{0, "%x %X", "01/01/70 00:00:00"},
		{0, "%a %A %j", "Thu Thursday 001"},
		{1700000000, "%Y-%m-%dT%H:%M:%SZ", "2023-11-14T22:13:20Z"},
		{9223372036854775807, nullptr, ""},
		{0, "%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y", ""},
	};
	// The C library texts are UTC whatever the zone.
	const char* const savedZone = getenv("TZ");
	// The pointer from getenv may become invalid once setenv changes the variable, so the old zone
	// is copied first.
	const std::string zone = savedZone ? savedZone : "";
	setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
	// The C library keeps the zone it has read; tzset makes it take the new one. With a zone west
	// of UTC in force, a conversion to local time would show up as a wrong hour.
	tzset();
	for (const Row& row : rows)
	{
		String* out = nullptr;
		UniversalDateTime::FormatUtc(out, UniversalDateTime::FromUnixTimestamp(row.seconds), row.format);
		EXPECT_EQ(Take(out), row.text) << row.seconds << " " << (row.format ? row.format : "<default>");
	}
	// A variable that was unset has to be removed again, since an empty TZ is not the same as
	// none. The loop above uses only EXPECT, so a failing row can't leave the function before the
	// zone is restored.
	if (savedZone)
		setenv("TZ", zone.c_str(), 1);
	else
		unsetenv("TZ");
	tzset();
}

TEST_F(BuiltinTypesTest, TimestampsRoundTripAndTheClocksRead)
{
	// The extremes of Int are included, so the conversion there and back must not lose a value at
	// either end of the range.
	for (const Int seconds : {Int(0), Int(-1), Int(1700000000), std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max()})
		EXPECT_EQ(UniversalDateTime::GetUnixTimestamp(UniversalDateTime::FromUnixTimestamp(seconds)), seconds);
	// The reading is bracketed by two calls of time(), which allows the second to change in
	// between without failing the test.
	const Int before = Int(time(nullptr));
	const Int now = GetUnixTime();
	EXPECT_GE(now, before);
	EXPECT_LE(now, Int(time(nullptr)));

	const auto saved = systemMethodTable.GetHostTime;
	// A fixed host time makes the result exact: 1234.5 has an exact binary form, so it can be
	// compared with EXPECT_EQ. The old function goes back into the table at the end.
	systemMethodTable.GetHostTime = [] { return 1234.5; };
	TimeValue value{7};
	EXPECT_EQ(&TimeValue::SetToCurrentTime(value), &value);
	EXPECT_EQ(value._value, 1234.5);
	systemMethodTable.GetHostTime = saved;
}

// Bytes the C library makes that are not UTF-8 come out one character per byte.
TEST_F(BuiltinTypesTest, SystemTextsThatAreNotUtf8AreReadByteForByte)
{
	String* out = nullptr;
	// 0xE4 would open a three-byte UTF-8 sequence, but "r" can't continue it. The text is
	// therefore read byte by byte and 0xE4 becomes U+00E4.
	SetStringFromSystemText(out, "M\xE4r");
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(Chars(out), U"M\u00e4r");
	// This is well-formed UTF-8: the bytes E5 B9 B4 carry the bits of U+5E74 and must come out as
	// one character, not three.
	SetStringFromSystemText(out, "1970\xE5\xB9\xB4");
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(Chars(out), U"1970\u5e74");
	SetStringFromSystemText(out, "");
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(Chars(out), U"");
	Release(out);
}

// The "timer" units are matched after lower-casing, so the case tables are loaded (ASCII only).
class TimeValueTextTest : public BuiltinTypesTest
{
protected:
	TimeValueTextTest() : _savedLoad(g_loadUnicodeTable)
	{
		// Cleared before InitUnicodeTable so that the call already sees the setting; the
		// destructor frees the table before it restores the flag.
		g_loadUnicodeTable = false;
		EXPECT_EQ(InitUnicodeTable(), nullptr);
	}

	~TimeValueTextTest() override
	{
		FreeUnicodeTable();
		g_loadUnicodeTable = _savedLoad;
	}

	// The record's text of the seconds; key null: no statement.
	static std::string TimeText(Float64 seconds, const char* key = nullptr, const char* option = "")
	{
		// Stays null without a key, and then Text gets no statement at all, which is a different
		// case from an empty one. The seconds can stand for a TimeValue because its only described
		// member is a Float64 at offset 0.
		FormatStatement* statement = nullptr;
		if (key)
		{
			FormatStatement::Create(statement);
			EXPECT_EQ(FormatStatement::Set(statement, key, MakeCText(option)), nullptr);
		}
		const std::string text = Text(Type("tarvo.TimeValue"), &seconds, key ? &statement : nullptr);
		if (statement)
			FormatStatement::Free(statement);
		return text;
	}

private:
	Bool _savedLoad;
};

TEST_F(TimeValueTextTest, AutomaticAndRequestedUnits)
{
	struct Row
	{
		Float64 seconds;
		const char* option;
		const char* text;
	};
	// Without an option the unit follows the magnitude and stops at ms, so 2.0 gives "2000.0 ms".
	// The number behind the dot sets the decimals. "ps" is the reciprocal, 1 / 0.5 = 2.0, with 0
	// kept at 0. "m_s" rounds to whole seconds before it splits, so 119.99 becomes 120 and prints
	// "2:00", while 59.49 stays at "0:59". It ignores decimals, doesn't fold minutes into hours
	// (3725 is 62 * 60 + 5) and keeps the sign when the minutes are 0.
	const Row rows[] = {
		{0.0015, nullptr, "1.5 ms"},
		{2.0, nullptr, "2000.0 ms"},
		{0.0000025, nullptr, "2.5 us"},
		{0.0, nullptr, "0.0 ns"},
		{-0.0015, nullptr, "-1.5 ms"},
		{-0.0000025, nullptr, "-2.5 us"},
		{0.0000000005, nullptr, "0.5 ns"},
		{0.0015, ".3", "1.500 ms"},
		{2.0, "s", "2.0 s"},
		{2.0, "s.3", "2.000 s"},
		{2.0, "S", "2.0 s"},
		{2.0, "MS", "2000.0 ms"},
		{0.5, "us", "500000.0 us"},
		{2.0, "Ns.0", "2000000000 ns"},
		{0.5, "ps", "2.0 per second"},
		{0.0, "ps", "0.0 per second"},
		{90.0, "min", "1.5 min"},
		{90.0, "MIN.2", "1.50 min"},
		{125.0, "m_s", "2:05 min"},
		{59.0, "m_s.3", "0:59 min"},
		{3725.0, "M_S", "62:05 min"},
		{119.99, "m_s", "2:00 min"},
		{59.5, "m_s", "1:00 min"},
		{59.49, "m_s", "0:59 min"},
		{-30.0, "m_s", "-0:30 min"},
		{-125.0, "m_s", "-2:05 min"},
		{TIMEVALUE_INFINITE, nullptr, "<<infinite>>"},
		{TIMEVALUE_INFINITE, "s", "<<infinite>>"},
	};
	for (const Row& row : rows)
		EXPECT_EQ(TimeText(row.seconds, row.option ? "timer" : nullptr, row.option ? row.option : ""), row.text)
			<< row.seconds << " " << (row.option ? row.option : "<none>");
	EXPECT_EQ(TimeText(2.0, "", "s"), "2.0 s") << "an entry without a key serves too";
	EXPECT_EQ(TimeText(2.0, "float", "s"), "2000.0 ms") << "another key's entry is not the option";
}

// Near the largest double a scaled value is half of it, never infinity.
TEST_F(TimeValueTextTest, ScalingSaturatesAtHalfTheLargestDouble)
{
	const std::string half = "89884656743115785"; // the leading digits of half the largest double
	// Each product would pass the largest double, about 1.8e308: 1e308 s times 1000 for ms, 1e306
	// times 1e9 for ns, -1e303 times 1e6 for us. The sign has to survive the limit. Negative
	// infinity takes this path too and has no text of its own like "<<infinite>>".
	for (const auto& [seconds, option, prefix, unit] : {std::tuple{TIMEVALUE_MINUSINFINITE, "", "-" + half, " ms"},
			 std::tuple{1e308, "", half, " ms"}, std::tuple{1e306, "ns", half, " ns"}, std::tuple{-1e303, "us", "-" + half, " us"}})
	{
		const std::string text = TimeText(seconds, "timer", option);
		// Only the leading digits and the unit are compared; the digits between them are left
		// open.
		EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
		EXPECT_EQ(text.substr(text.size() - strlen(unit)), unit) << text;
		EXPECT_EQ(text.find("inf"), std::string::npos) << text;
	}
}

// A refused allocation leaves no text or a shorter one, never a wrong one, and
// prints nothing; a date without text leaves its error with the thread.
TEST_F(TimeValueTextTest, DateTextsUnderFailingAllocations)
{
	const UniversalDateTime epoch{};
	const TimeValue span{125};
	FormatStatement* statement = nullptr;
	// The statement is built while allocations still succeed, so the failures below hit only the
	// making of the texts.
	FormatStatement::Create(statement);
	ASSERT_EQ(FormatStatement::Set(statement, "timer", MakeCText("m_s")), nullptr);
	Int incomplete = 0;
	// Each round lets one more allocation succeed before the failures begin, which moves the
	// failing point through the code step by step.
	for (Int successes = 0; successes < 30; ++successes)
	{
		String* instant = nullptr;
		String* time = nullptr;
		// The baseline is taken in every round because the counters keep growing; a missing date
		// text must raise one of them.
		const Int handedOver = _handOver->_moves + _handOver->_copies;
		const std::string output = Capture([&] {
			_allocator.FailAllocationsAfter(successes);
			UniversalDateTime::ToString(instant, epoch, nullptr);
			_allocator.StopFailing();
			// The limit is set anew for the second text, since the first has already used up some
			// of the permitted allocations.
			_allocator.FailAllocationsAfter(successes);
			TimeValue::ToString(time, span, &statement);
			_allocator.StopFailing();
		});
		EXPECT_EQ(output, "");
		const std::string instantText = Take(instant);
		const std::string timeText = Take(time);
		EXPECT_TRUE(instantText == "<null>" || instantText == "1970-01-01 00:00:00") << instantText;
		// A span is put together in pieces, so it may stop early, for example at "2:05", but what
		// is there must be a beginning of "2:05 min". The date above is all or nothing.
		EXPECT_TRUE(timeText == "<null>" || std::string("2:05 min").starts_with(timeText)) << timeText;
		if (instantText == "<null>")
		{
			EXPECT_GT(_handOver->_moves + _handOver->_copies, handedOver) << successes;
		}
		incomplete += instantText == "<null>" || timeText != "2:05 min";
	}
	// Shows that the failures really reached the texts; otherwise the loop would pass without
	// having tested anything.
	EXPECT_GT(incomplete, 0);
	FormatStatement::Free(statement);
}

TEST_F(BuiltinTypesTest, SourceLocationTextIsBaseNameAndLine)
{
	const DataType* type = Type("tarvo.SourceLocation");
	// Both slash and backslash end a directory. EXTENDED is a flag bit stored within the line word
	// and must be masked out, so 3 | EXTENDED prints 3. A file named "unknown" or null gives no
	// text, even with a line number.
	const SourceLocation rows[] = {{"/x/y/file.cpp", 42, nullptr}, {"c:\\src\\win.cpp", 7, nullptr}, {"plain.cpp", 3 | SourceLocation::EXTENDED, nullptr},
		{"unknown", 5, nullptr}, {nullptr, 5, nullptr}};
	const char* expected[] = {"file.cpp(42)", "win.cpp(7)", "plain.cpp(3)", "", ""};
	for (size_t i = 0; i < std::size(rows); ++i)
		EXPECT_EQ(Text(type, &rows[i]), expected[i]) << i;
}

TEST_F(BuiltinTypesTest, AddressTextsOfForwardingPointersAndDelegates)
{
	// Eight words are 64 bytes, enough for a DelegateBase, the larger of the two types. The text
	// is the address of the value itself, padded to 16 upper-case hex digits, and not anything
	// stored in it.
	const UInt words[8] = {};
	char expected[32];
	snprintf(expected, sizeof(expected), "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<UInt>(words)));
	EXPECT_EQ(Text(Type("tarvo.ForwardingDataPtr"), words), expected);
	EXPECT_EQ(Text(Type("tarvo.DelegateBase"), words), expected);
}

TEST_F(BuiltinTypesTest, TypesWithoutOrderStopAtTheCompareLocation)
{
	const UInt words[8] = {};
	const char* const compare = "compare(";
	struct Row
	{
		const char* _type;
		int _slot;
	};
	// The slot numbers choose the operation in the lambda below: 8 is IsEqual, 9 Compare and 10
	// GetHashCode.
	const Row rows[] = {{"tarvo.ForwardingDataPtr", 8}, {"tarvo.ForwardingDataPtr", 9}, {"tarvo.ForwardingDataPtr", 10}, {"tarvo.DelegateBase", 8},
		{"tarvo.DelegateBase", 9}, {"tarvo.DelegateBase", 10}, {"tarvo.Member", 9}, {"tarvo.IDENT_VOID", 9}};
	for (const Row& row : rows)
	{
		const DataType* type = Type(row._type);
		// 99 is a value none of the rows expects, so a call that leaves the result untouched is
		// noticed.
		Int result = 99;
		const std::string output = Capture([&] {
			if (row._slot == 8)
				result = type->_operations.IsEqual(type, words, words, 0);
			else if (row._slot == 9)
				result = type->_operations.Compare(type, words, words);
			else
				result = Int(type->_operations.GetHashCode(type, words));
		});
		// Compare answers -2, which lies outside the usual -1, 0 and 1, so a caller can tell a
		// missing order from a real one; the other two fall back to 0. Even the hash reports a
		// location in compare.
		EXPECT_EQ(result, row._slot == 9 ? -2 : 0) << row._type << " " << row._slot;
		EXPECT_EQ(output.rfind("CRITICAL: Stop [", 0), 0u) << output;
		EXPECT_NE(output.find(compare), std::string::npos) << output;
	}
	EXPECT_EQ(Order<UInt8>("tarvo.UnitType", 0, 0), 0);
}

// The core's own DescribeIO of each value and its record's slot declare the same member.
TEST_F(BuiltinTypesTest, DescribeIODeclaresTheMembersOfTimeAndByteValues)
{
	RecordingSerializer serializer;
	auto* stream = static_cast<DataSerializer*>(serializer._object.Get());
	const std::tuple<const char*, const char*, const char*, ErrorMarker (*)(DataSerializer*)> rows[] = {
		{"tarvo.TimeValue", "_value", "tarvo.Float64", &TimeValue::DescribeIO},
		{"tarvo.BytesValue", "_value", "tarvo.Int64", &BytesValue::DescribeIO},
		{"tarvo.UniversalDateTime", "timestamp", "tarvo.UInt64", &UniversalDateTime::DescribeIO}};
	// The members are declared through the core's declared types. Binding these to the built-in
	// records lets the check below compare record pointers instead of names.
	datatypetest::DeclarationBinder float64(declaredFloat64Type, const_cast<DataType*>(Type("tarvo.Float64")));
	datatypetest::DeclarationBinder int64(declaredInt64Type, const_cast<DataType*>(Type("tarvo.Int64")));
	datatypetest::DeclarationBinder uint64(declaredUInt64Type, const_cast<DataType*>(Type("tarvo.UInt64")));
	for (const auto& [name, member, memberType, describe] : rows)
	{
		RecordingSerializer::elements.clear();
		const DataType* type = Type(name);
		EXPECT_EQ(describe(stream), nullptr) << name;
		EXPECT_EQ(type->_operations.DescribeIO(type, stream), nullptr) << name;
		// One element comes from the direct call and one from the record's slot. The list is
		// static, so it is cleared for each type to keep the count at two.
		ASSERT_EQ(RecordingSerializer::elements.size(), 2u) << name;
		for (const auto& element : RecordingSerializer::elements)
		{
			EXPECT_EQ(element._name, member);
			EXPECT_EQ(element._type, Type(memberType)) << name;
			EXPECT_EQ(element._offset, 0);
		}
	}
}

TEST_F(BuiltinTypesTest, DescribeIOOfTheOtherTypes)
{
	RecordingSerializer serializer;
	RecordingSerializer::elements.clear();
	auto* stream = static_cast<DataSerializer*>(serializer._object.Get());
	for (const char* name : {"tarvo.Utf16Char", "tarvo.Utf32Char", "tarvo.ConstDataPtr", "tarvo.DataPtr", "tarvo.MoveDataPtr", "tarvo.ForwardingDataPtr",
			 "tarvo.DelegateBase", "tarvo.SourceLocation", "tarvo.Member", "tarvo.UnitType", "tarvo.ParametricType"})
	{
		// Cleared for each type so that exactly one error belongs to the call below.
		made.clear();
		const DataType* type = Type(name);
		EXPECT_NE(type->_operations.DescribeIO(type, stream), nullptr) << name;
		ASSERT_EQ(made.size(), 1u) << name;
		EXPECT_EQ(made[0]._kind, TEXTERROR::FUNCTION_NOT_IMPLEMENTED) << name;
	}
	EXPECT_EQ(made[0]._file, "frameworks/core.framework/source/tarvo/datatypefunctions");
	// These succeed without declaring a member, which the empty element list at the end confirms.
	// It also covers the failing types above, as the list isn't cleared in between.
	for (const char* name : {"tarvo.Char", "tarvo.UChar", "tarvo.Int16", "tarvo.Int32", "tarvo.Int64", "tarvo.Int", "tarvo.UInt16", "tarvo.UInt32",
			 "tarvo.UInt64", "tarvo.UInt", "tarvo.Float32", "tarvo.Float64", "tarvo.Float", "tarvo.Bool", "tarvo.Id", "tarvo.Data", "tarvo.IDENT_VOID",
			 "tarvo.InternedId", "tarvo.DataType", "void"})
	{
		const DataType* type = Type(name);
		EXPECT_EQ(type->_operations.DescribeIO(type, stream), nullptr) << name;
	}
	EXPECT_TRUE(RecordingSerializer::elements.empty());
}

TEST_F(BuiltinTypesTest, NoBuiltinParsesResourceTags)
{
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
	{
		made.clear();
		const DataType* type = GetBuiltinDataType(i);
		EXPECT_NE(type->_operations.ParseResourceTag(type, nullptr), nullptr);
		ASSERT_EQ(made.size(), 1u);
		EXPECT_EQ(made[0]._kind, TEXTERROR::FUNCTION_NOT_IMPLEMENTED) << type->GetId().GetCString();
		EXPECT_EQ(made[0]._file, "frameworks/core.framework/source/tarvo/datatypefunctions");
	}
}

TEST_F(BuiltinTypesTest, CreateAllocatesAtTheFunctionsAndFailsAtTheResult)
{
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
	{
		const DataType* type = GetBuiltinDataType(i);
		SCOPED_TRACE(type->GetId().GetCString());
		const CreatedValue created = type->_operations.Create(type);
		// A successful Create sets only the value and a failed one only the error, so callers can
		// test either.
		ASSERT_EQ(created._error, nullptr);
		ASSERT_NE(created._value, nullptr);
		EXPECT_STREQ(_allocator.GetLastLocation()->_file, "frameworks/core.framework/source/tarvo/datatypefunctions");
		if (type != Type("tarvo.IDENT_VOID") && type != Type("tarvo.UnitType"))
			type->_operations.Destruct(type, created._value, 1);
		// Free gives back the block alone and runs no destructor, which is why Destruct has to
		// come before it.
		systemMethodTable.Free(created._value);
		made.clear();
		// Only the next allocation is refused, so the same Create fails now and later types in the
		// loop are not affected.
		_allocator.FailNextAllocations(1);
		const CreatedValue failed = type->_operations.Create(type);
		EXPECT_EQ(failed._value, nullptr);
		EXPECT_NE(failed._error, nullptr);
		ASSERT_EQ(made.size(), 1u);
		EXPECT_EQ(made[0]._kind, TEXTERROR::OUT_OF_MEMORY);
		EXPECT_EQ(made[0]._file, "frameworks/core.framework/source/tarvo/utilities/resultbase");
	}
}

// Counts which free the last reference takes, forwarding to the counting table.
class FreeRecorder
{
public:
	// The function table takes plain function pointers, so the lambdas can't capture and reach the
	// recorder through the static `current`. Only one recorder may therefore be active at a time.
	// The destructor restores the whole table, including entries that aren't replaced here.
	FreeRecorder() : _saved(systemMethodTable)
	{
		current = this;
		systemMethodTable.Free = [](void* block) {
			++current->_plain;
			current->_saved.Free(block);
		};
		systemMethodTable.FreeObject = [](void* block, void (*destructor)(void*)) -> Int {
			++current->_withDestructor;
			return current->_saved.FreeObject(block, destructor);
		};
	}
	~FreeRecorder() { systemMethodTable = _saved; }

	static inline FreeRecorder* current = nullptr;
	SystemMethodTable _saved;
	Int _plain = 0;
	Int _withDestructor = 0;
};

TEST_F(BuiltinTypesTest, RemoveReferenceFreesPlainValuesPlainlyAndTheOthersWithTheirDestructor)
{
	for (Int i = 0; i < BUILTIN_TYPE_COUNT + FIXED_TYPE_COUNT; ++i)
	{
		// One index runs over both groups: the built-in records come first, and the rest, less
		// BUILTIN_TYPE_COUNT, is the FIXEDTYPE value.
		const DataType* type = i < BUILTIN_TYPE_COUNT ? GetBuiltinDataType(i) : GetFixedDataType(FIXEDTYPE(i - BUILTIN_TYPE_COUNT));
		if (type->Has(VALUEKIND::GENERIC | VALUEKIND::GENERIC_ARITHMETIC | VALUEKIND::VOID))
			continue;
		SCOPED_TRACE(type->GetId().GetCString());
		const CreatedValue created = type->_operations.Create(type);
		ASSERT_EQ(created._error, nullptr);
		// A fresh block's count is 0: one more reference keeps it through one release.
		type->_operations.AddReference(type, created._value);
		type->_operations.AddReference(type, created._value);
		// Installed after Create and the added references, so it counts only what the two releases
		// free; it is removed again at the end of each pass.
		FreeRecorder recorder;
		type->_operations.RemoveReference(type, created._value);
		EXPECT_EQ(recorder._plain + recorder._withDestructor, 0) << "one reference is left";
		type->_operations.RemoveReference(type, created._value);
		// Numbers, characters, Bool and "tarvo.DataType" carry the scalar bit.
		const Bool plain = type->Has(VALUEKIND::SCALAR) || type == Type("std::nullptr_t");
		// A scalar has nothing to tear down and goes through Free; the others must go through
		// FreeObject, or whatever their value owns would leak.
		EXPECT_EQ(recorder._withDestructor, plain ? 0 : 1);
		if (plain)
		{
			EXPECT_EQ(recorder._plain, 1);
		}
	}
}

TEST_F(BuiltinTypesTest, RemoveReferenceRunsTheOneValueDestructor)
{
	const DataType* type = Type("tarvo.Id");
	CreatedValue created = type->_operations.Create(type);
	ASSERT_EQ(created._error, nullptr);
	ASSERT_TRUE(static_cast<Id*>(created._value)->Init("a heap name", true));
	// Counted while the Id's block and its heap name both exist, so `live - 2` is the level from
	// before this test's values. The Data below has to return to that same level.
	const Int live = _allocator.GetLiveBlockCount();
	// A value fresh from Create goes with a single release; no AddReference is needed first.
	type->_operations.RemoveReference(type, created._value);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 2) << "the value's block and its name";

	const DataType* dataType = Type("tarvo.Data");
	created = dataType->_operations.Create(dataType);
	const Int32 value = 3;
	ASSERT_EQ(static_cast<Data*>(created._value)->Set(Type("tarvo.Int32"), &value), nullptr);
	// Replaces the Int32 by a 24-byte location, which is larger than the 16-byte Data and
	// therefore lives in a block of its own. The release must free that block as well as the
	// Data's.
	ASSERT_EQ(static_cast<Data*>(created._value)->Set(Type("tarvo.SourceLocation"), TARVO_SOURCE_LOCATION), nullptr);
	dataType->_operations.RemoveReference(dataType, created._value);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 2) << "the boxed location went with the Data";
}

} // namespace
} // namespace tarvo::testing
